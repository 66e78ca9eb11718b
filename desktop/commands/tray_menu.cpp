/*
 * Builds the tray menu as plain data from a state snapshot and acts on the item chosen from it.
 * Item ids link the two halves: build_menu gives them out, and handle_menu_event looks them up,
 * first in kTrayTasks and then among the window and quit items. An id without a match there does
 * nothing when chosen. Service work goes to the pool, while showing the window happens on the
 * calling thread.
 */
#include "desktop/commands/tray_menu.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "desktop/commands/app_commands.hpp"

namespace quillset::tray {

namespace {

constexpr std::size_t kProjectLines = 5;
constexpr std::uint64_t kQuarterHour = 900;
constexpr std::uint64_t kHour = 3600;

MenuItem item(std::string id, std::string label, bool enabled = true) {
    return MenuItem{MenuItem::Kind::Item, std::move(id), std::move(label), enabled, {}};
}

MenuItem separator() { return MenuItem{MenuItem::Kind::Separator, {}, {}, true, {}}; }

std::string project_suffix(const TrayProjectEntry& entry) {
    // The first match wins, so the order ranks the states: a paused project with a conflict and 3
    // pending changes reads Paused, and shows the 3 only once it is resumed and free of the
    // conflict.
    if (entry.is_paused) return "\u23F8 Paused";
    if (entry.state == TraySyncState::Conflict) return "! Conflict";
    if (entry.pending_changes_count > 0) return fmt::format("\u2191 {} pending", entry.pending_changes_count);
    return "\u2713 Synced";
}

// What a menu item asks of the tray action executor.
struct TrayTask {
    std::string_view item_id;
    std::string_view action;
    // Empty means that no duration is passed on, as for an open-ended pause.
    std::optional<std::uint64_t> duration_seconds;
};

constexpr std::array<TrayTask, 7> kTrayTasks{{
    {"sync_now", "sync_now", std::nullopt},
    {"sync_push", "sync_to_remote", std::nullopt},
    {"sync_pull", "sync_from_remote", std::nullopt},
    {"pause_15m", "pause_sync", kQuarterHour},
    {"pause_1h", "pause_sync", kHour},
    {"pause_indefinite", "pause_sync", std::nullopt},
    {"resume_sync", "resume_sync", std::nullopt},
}};

}  // namespace

TrayMenuState fallback_menu_state() {
    TrayMenuState state;
    state.status_label = "Quillset";
    return state;
}

std::vector<MenuItem> build_menu(const TrayMenuState& state) {
    std::vector<MenuItem> menu;
    menu.push_back(item("tray_header", "Quillset \u2022 " + state.status_label, false));
    menu.push_back(separator());
    // With 8 projects the first 5 are listed; with none, the separator after them is left out too,
    // so that two never meet.
    const std::size_t lines = std::min(state.projects.size(), kProjectLines);
    for (std::size_t i = 0; i < lines; ++i) {
        const TrayProjectEntry& entry = state.projects[i];
        menu.push_back(item("proj_" + entry.project_id,
                            fmt::format("  {} ({})", entry.project_name, project_suffix(entry)), false));
    }
    if (lines > 0) menu.push_back(separator());
    menu.push_back(item("sync_now", "Sync Now"));
    menu.push_back(item("sync_push", "Sync to Remote"));
    menu.push_back(item("sync_pull", "Sync from Remote"));
    menu.push_back(separator());
    menu.push_back(MenuItem{MenuItem::Kind::Submenu,
                            {},
                            "Pause Sync",
                            true,
                            {item("pause_15m", "15 minutes"), item("pause_1h", "1 hour"),
                             item("pause_indefinite", "Until resumed"), separator(),
                             item("resume_sync", "Resume Sync")}});
    menu.push_back(separator());
    menu.push_back(item("open_app", "Open Quillset"));
    menu.push_back(item("open_settings", "Settings"));
    menu.push_back(separator());
    menu.push_back(item("quit", "Quit"));
    return menu;
}

void handle_menu_event(const CoreServiceContainer& service, ShellControl& shell, TaskPool& pool,
                       std::string_view item_id) {
    for (const TrayTask& task : kTrayTasks) {
        if (task.item_id != item_id) continue;
        // The task is copied along with the container because this function may return before the
        // work runs. item_id isn't captured, as it is only a view of the caller's text.
        pool.submit([service = service.for_command(), task] {
            (void)service.execute_tray_action(task.action, std::nullopt, task.duration_seconds);
        });
        return;
    }
    if (item_id == "open_app") {
        (void)shell.show_main_window();
    } else if (item_id == "open_settings") {
        (void)shell.show_main_window();
        // The inner quotes make the payload a JSON string.
        shell.emit_event("navigate-view", "\"settings\"");
    } else if (item_id == "quit") {
        // Flushing first, in the same task, gives pending changes their chance before the app
        // ends; a failed flush doesn't stop the quit. shell is captured by reference and must
        // outlive the task.
        pool.submit([service, &shell] {
            (void)commands::flush_pending_changes(service);
            shell.quit();
        });
    }
}

}  // namespace quillset::tray
