#pragma once

#include <chrono>
#include <future>
#include <string>
#include <string_view>

#include "core/service/core_service_container.hpp"
#include "desktop/bridge/answer.hpp"
#include "desktop/dispatch/dispatcher.hpp"

namespace quillset::testing {

// A shell that has no window: window calls succeed, pickers answer "cancelled",
// events are dropped.
class WindowlessShell final : public ShellControl {
public:
    Result<void> show_main_window() override { return {}; }
    Result<void> hide_main_window() override { return {}; }
    void quit() override {}
    void relaunch() override {}
    void pick_folder(std::string, std::optional<std::string>, PickAnswer answer) override { answer(std::nullopt); }
    void pick_file(std::string, std::optional<std::string>, PickAnswer answer) override { answer(std::nullopt); }
    void emit_event(std::string, std::string) override {}
};

// Runs commands by name with JSON argument text through the shell's
// dispatcher, as the page calls them: asynchronous ones on the shared pool.
class CommandRunner {
public:
    explicit CommandRunner(CoreServiceContainer service);

    // Waits for the answer; throws when none comes within a minute.
    bridge::Answer invoke(std::string_view name, std::string_view args_json = "{}");
    // Starts the call; the future holds its answer.
    std::future<bridge::Answer> start(std::string_view name, std::string_view args_json = "{}");

private:
    WindowlessShell shell_;
    Dispatcher dispatcher_;
};

}  // namespace quillset::testing
