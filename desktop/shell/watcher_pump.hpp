#pragma once

#include "core/service/core_service_container.hpp"
#include "desktop/dispatch/shell_control.hpp"

namespace quillset {

// Once a second, for the life of the process: flushes the file watcher and,
// when the flush queued at least one change, emits "context-changed" with the
// payload null. A failed flush is dropped; the next second follows.
void start_watcher_pump(CoreServiceContainer container, ShellControl& shell);

}  // namespace quillset
