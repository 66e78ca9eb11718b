#pragma once

#include <functional>
#include <string>

#include "desktop/bridge/arguments.hpp"
#include "desktop/dispatch/dispatcher.hpp"
#include "desktop/updater/updater.hpp"

namespace quillset {

// What an installation needs of the shell: events to the page, and the
// program's normal quit once the new program file is in place.
struct UpdaterShell {
    std::function<void(std::string event, std::string payload_json)> emit_event;
    std::function<void()> quit;
};

// The built-in "plugin:updater|check": no arguments; null, or the release.
// Blocks on the network: run it off the main thread.
void run_update_check(Updater& updater, const bridge::Arguments& args, const Reply& reply);

// The built-in "plugin:updater|download_and_install" {onEvent, rid}: the
// progress goes to the page as the bridge event named by `onEvent`, which the
// page subscribed to before the call. A failure is answered with its text; a
// successful installation quits the program and is never answered.
void run_download_and_install(Updater& updater, const UpdaterShell& shell, const bridge::Arguments& args,
                              const Reply& reply);

}  // namespace quillset
