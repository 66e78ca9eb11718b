#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/app/permissions.hpp"
#include "desktop/bridge/arguments.hpp"
#include "desktop/dispatch/dispatcher.hpp"
#include "desktop/updater/updater_commands.hpp"

namespace quillset {

// The one door of every page call. Calls from anything but the program's own
// pages are refused; "plugin:" keys run the shell's built-in commands only as
// the allow-list grants them; every other name goes to the application's
// dispatcher, which needs no entry.
class CommandGate {
public:
    using Handler = std::function<void(bridge::Arguments args, Reply reply)>;
    using ApplicationHandler = std::function<void(std::string_view command, bridge::Arguments args, Reply reply)>;

    CommandGate(const Permissions& permissions, ApplicationHandler application);

    // Serves a granted built-in key; a granted key nobody registered answers
    // "Command <key> not found".
    void register_builtin(std::string key, Handler handler);

    void handle(std::string_view command, const CallOrigin& origin, bridge::Arguments args, Reply reply) const;

private:
    const Permissions* permissions_;
    ApplicationHandler application_;
    std::map<std::string, Handler, std::less<>> builtins_;
};

// The event module's built-ins: the page keeps its own handlers, so the shell
// only acknowledges, answering each subscription with a fresh id.
void register_event_commands(CommandGate& gate);

// The updater's built-ins, check and download-and-install, run on the pool:
// both wait on the network.
void register_updater_commands(CommandGate& gate, std::shared_ptr<Updater> updater, UpdaterShell shell,
                               TaskPool& pool);

// The page's refusals (plain texts, as the shell's own errors are).
inline constexpr std::string_view kNotLocalRefusal = "The bridge serves only the program's own pages";
std::string builtin_refusal(std::string_view key);

}  // namespace quillset
