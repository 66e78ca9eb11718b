#pragma once

#include <future>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/service/core_service_container.hpp"
#include "desktop/bridge/answer.hpp"
#include "desktop/dispatch/dispatcher.hpp"

namespace quillset::testing {

// A shell without a window: window calls succeed, pickers answer "cancelled",
// events are dropped.
class WindowlessShell : public ShellControl {
public:
    Result<void> show_main_window() override { return {}; }
    Result<void> hide_main_window() override { return {}; }
    void quit() override {}
    void relaunch() override {}
    void pick_folder(std::string, std::optional<std::string>, PickAnswer answer) override { answer(std::nullopt); }
    void pick_file(std::string, std::optional<std::string>, PickAnswer answer) override { answer(std::nullopt); }
    void emit_event(std::string, std::string) override {}
};

// Calls commands of one container as the page does: by name, JSON
// arguments, asynchronous ones on the shared pool.
class CommandFrame {
public:
    explicit CommandFrame(const CoreServiceContainer& service);
    // The same with a shell of the test's own answering the window and picker calls.
    CommandFrame(const CoreServiceContainer& service, ShellControl& shell);

    // Starts the call; the future holds its one answer.
    std::future<bridge::Answer> start(std::string_view name, const nlohmann::json& args);
    // Waits for the answer; throws when none comes within a minute.
    bridge::Answer call(std::string_view name, const nlohmann::json& args);
    // The answer's JSON: the result, or the error value.
    nlohmann::json value(std::string_view name, const nlohmann::json& args);

private:
    WindowlessShell windowless_;
    Dispatcher dispatcher_;
};

}  // namespace quillset::testing
