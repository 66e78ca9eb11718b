#include "desktop/shell/watcher_pump.hpp"

#include <chrono>
#include <thread>


namespace quillset {

void start_watcher_pump(CoreServiceContainer container, ShellControl& shell) {
    std::thread([container = std::move(container), &shell] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            auto changes = container.flush_watcher_events();
            if (changes && !changes->empty()) shell.emit_event("context-changed", "null");
        }
    }).detach();
}

}  // namespace quillset
