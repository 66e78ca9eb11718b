#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <glib.h>

namespace quillset {

namespace main_thread_detail {

// A queued function, owned by its source and freed with it.
inline gpointer own(std::function<void()> function) { return new std::function<void()>(std::move(function)); }
inline gboolean run_once(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}
inline void release(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace main_thread_detail

// Runs the function on the GTK main thread: at once when called there,
// otherwise queued behind what was queued before it.
inline void on_main_thread(std::function<void()> function) {
    using namespace main_thread_detail;
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, own(std::move(function)), release);
}

// Runs the function on the GTK main thread at a later turn of its loop, even
// when called there, behind what was queued before it; the loop runs its other
// sources (input, drawing) in between.
inline void at_next_main_loop_turn(std::function<void()> function) {
    using namespace main_thread_detail;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, own(std::move(function)), release);
}

// Runs the function on the GTK main thread once `delay` has passed; the loop
// goes on meanwhile. Called on the main thread.
inline void on_main_thread_after(std::chrono::milliseconds delay, std::function<void()> function) {
    using namespace main_thread_detail;
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_once, own(std::move(function)),
                       release);
}

}  // namespace quillset
