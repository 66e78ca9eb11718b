#pragma once

#include <functional>
#include <memory>

#include <glib.h>

namespace quillset {

// Runs the function on the GTK main thread: at once when called there,
// otherwise queued behind what was queued before it.
inline void on_main_thread(std::function<void()> function) {
    auto* owned = new std::function<void()>(std::move(function));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs the function on the GTK main thread at a later turn of its loop, even
// when called there, behind what was queued before it; the loop runs its other
// sources (input, drawing) in between.
inline void at_next_main_loop_turn(std::function<void()> function) {
    auto* owned = new std::function<void()>(std::move(function));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quillset
