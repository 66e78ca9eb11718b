#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/common/task_pool.hpp"
#include "core/service/core_service_container.hpp"
#include "desktop/bridge/answer.hpp"
#include "desktop/bridge/arguments.hpp"
#include "desktop/dispatch/command_lane.hpp"
#include "desktop/dispatch/shell_control.hpp"

namespace quillset {

// Sends the one answer of a call; may be called from any thread.
using Reply = std::function<void(bridge::Answer)>;

// What a command reaches: the container, the shell and its arguments.
struct CommandCall {
    const CoreServiceContainer& service;
    ShellControl& shell;
    const bridge::Arguments& args;
    std::string_view name;
};

// The one answer of an asynchronous call. Answering twice is ignored; a call
// whose task ends without answering is answered with an INTERNAL_ERROR.
class PendingReply {
public:
    PendingReply(std::string command, Reply reply);
    PendingReply(PendingReply&&) noexcept = default;
    PendingReply& operator=(PendingReply&&) noexcept = default;
    ~PendingReply();

    void send(bridge::Answer answer);

private:
    std::string command_;
    Reply reply_;
};

using SyncHandler = bridge::Answer (*)(const CommandCall& call);
// Runs on a worker of the task pool; answers through `reply`, possibly later
// from another thread (the pickers answer from the main thread).
using AsyncHandler = void (*)(const CommandCall& call, PendingReply reply);

enum class CommandKind { Sync, Async };

// A command and its handler: `sync` for a synchronous one, `async` for an
// asynchronous one; the other stays null.
struct CommandEntry {
    std::string_view name;
    CommandKind kind;
    SyncHandler sync = nullptr;
    AsyncHandler async = nullptr;
    // A synchronous command that reads project folders or waits on long
    // database work: it runs off the caller's thread, still answered in order.
    bool off_caller_thread = false;
};

// Every command of the front end's contract with its handler, in one fixed table.
std::span<const CommandEntry> command_table();

// The shell's command handler. Copies share nothing but the container's shared state.
class Dispatcher {
public:
    Dispatcher(CoreServiceContainer service, ShellControl& shell, TaskPool& pool);

    // Looks the name up exactly. A synchronous command answers before this
    // returns, unless it runs off the caller's thread or one such is still
    // unanswered: then it answers from the window's thread after every
    // synchronous command called before it. An asynchronous one is started on
    // the pool. False for a name outside the table: the caller answers
    // "Command <name> not found".
    bool dispatch(std::string_view name, bridge::Arguments args, Reply reply) const;

    // The same, answering the not-found text itself.
    void handle(std::string_view name, bridge::Arguments args, Reply reply) const;

private:
    CoreServiceContainer service_;
    ShellControl* shell_;
    TaskPool* pool_;
    std::shared_ptr<CommandLane> lane_;
};

}  // namespace quillset
