#pragma once

#include <chrono>

#include "core/service/core_service_container.hpp"
#include "desktop/dispatch/shell_control.hpp"

namespace quillset {

// How long the pump lets a notification wait before it flushes, so that the
// burst of events one save makes is evaluated once.
inline constexpr std::chrono::seconds kWatcherPumpHold{1};

// For the life of the process: sleeps until the file watcher reports a
// notification, lets it wait `kWatcherPumpHold`, then flushes the watcher and,
// when the flush queued at least one change, emits "context-changed" with the
// payload null. Nothing wakes it while nothing arrives, and it takes the
// database lock only to flush. A failed flush is dropped. Without a watcher
// it has nothing to wait for and does not start.
void start_watcher_pump(CoreServiceContainer container, ShellControl& shell);

}  // namespace quillset
