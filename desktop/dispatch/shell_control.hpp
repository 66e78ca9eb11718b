#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/common/error.hpp"

namespace quillset {

// What commands ask of the desktop shell. The GTK shell implements it; tests
// of the commands use their own. Every operation may be called from any thread.
class ShellControl {
public:
    virtual ~ShellControl() = default;

    // The main window.
    virtual Result<void> show_main_window() = 0;
    virtual Result<void> hide_main_window() = 0;

    // Ends the event loop; the program exits with code 0.
    virtual void quit() = 0;
    // Starts the program again in place of this process; returns only on failure.
    virtual void relaunch() = 0;

    // Native pickers; the answer (a path, or none on cancel) arrives once, on any thread.
    using PickAnswer = std::function<void(std::optional<std::string>)>;
    virtual void pick_folder(std::string title, std::optional<std::string> start_folder, PickAnswer answer) = 0;
    virtual void pick_file(std::string title, std::optional<std::string> start_folder, PickAnswer answer) = 0;

    // Sends an event with a JSON payload to the page.
    virtual void emit_event(std::string name, std::string payload_json) = 0;

    // Runs the function on the thread that calls the commands and receives
    // their answers, behind what was handed to it before. Shells without
    // such a thread run it at once.
    virtual void on_caller_thread(std::function<void()> function) { function(); }
};

}  // namespace quillset
