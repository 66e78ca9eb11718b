/*
 * Maps a command name to its handler in one fixed table and brings the handler's answer to the
 * caller's reply. A quick synchronous command runs at once on the calling thread; a slow one, or
 * one that arrives while the lane is busy, queues on the CommandLane; an asynchronous one goes to
 * the pool with a PendingReply. Synchronous answers thus keep the order of their calls, while
 * asynchronous ones may come at any time. Shell and pool are held by pointer, so both must outlive
 * the dispatcher and its tasks.
 */
#include "desktop/dispatch/dispatcher.hpp"

#include <array>
#include <utility>

#include "desktop/commands/app_commands.hpp"
#include "desktop/commands/conflict_commands.hpp"
#include "desktop/commands/connection_commands.hpp"
#include "desktop/commands/context_commands.hpp"
#include "desktop/commands/cloud_signin_commands.hpp"
#include "desktop/commands/github_commands.hpp"
#include "desktop/commands/plan_commands.hpp"
#include "desktop/commands/project_cloud_commands.hpp"
#include "desktop/commands/project_commands.hpp"
#include "desktop/commands/remote_preview_commands.hpp"
#include "desktop/commands/settings_commands.hpp"
#include "desktop/commands/shortcut_commands.hpp"
#include "desktop/commands/storage_async_commands.hpp"
#include "desktop/commands/sync_now_commands.hpp"
#include "desktop/commands/tray_commands.hpp"

namespace quillset {

namespace {

constexpr CommandEntry sync(std::string_view name, SyncHandler handler) {
    // The last flag is false: the handler runs on the calling thread and holds it up until it
    // returns, unless the lane is busy and the command has to queue.
    return {name, CommandKind::Sync, handler, nullptr, false};
}
// Synchronous, run off the caller's thread: it reads project folders or may wait long on the database.
constexpr CommandEntry sync_off_thread(std::string_view name, SyncHandler handler) {
    // The kind stays Sync and only the flag differs, so the handler still returns its answer and
    // the answer keeps its place in the order; just the work moves to the lane.
    return {name, CommandKind::Sync, handler, nullptr, true};
}
// An asynchronous handler answers through its PendingReply. The flag stays false because
// dispatch() looks at it for synchronous entries only.
constexpr CommandEntry async(std::string_view name, AsyncHandler handler) {
    return {name, CommandKind::Async, nullptr, handler, false};
}

// Every command has its handler. Kept in name order for the reader; the
// lookup compares whole names.
constexpr auto kCommands = std::to_array<CommandEntry>({
    async("apply_remote_preview_to_disk", commands::apply_remote_preview_to_disk),
    async("authenticate_dropbox_token", commands::authenticate_dropbox_token),
    async("authenticate_github_pat", commands::authenticate_github_pat),
    async("authenticate_google_drive_token", commands::authenticate_google_drive_token),
    sync_off_thread("bind_local_folder", commands::bind_local_folder),
    sync_off_thread("check_database_integrity", commands::check_database_integrity),
    sync("clear_pending_change", commands::clear_pending_change),
    sync("clear_reconciliation_decisions", commands::clear_reconciliation_decisions),
    sync("clear_shortcut_setting", commands::clear_shortcut_setting),
    sync("clear_sync_activities", commands::clear_sync_activities),
    async("complete_dropbox_oauth", commands::complete_dropbox_oauth),
    async("complete_google_drive_oauth", commands::complete_google_drive_oauth),
    async("connect_icloud_drive", commands::connect_icloud_drive),
    sync_off_thread("copy_context_folder", commands::copy_context_folder),
    sync_off_thread("copy_context_resource", commands::copy_context_resource),
    sync_off_thread("create_database_backup", commands::create_database_backup),
    async("create_github_context_repository", commands::create_github_context_repository),
    sync_off_thread("delete_project_context_file", commands::delete_project_context_file),
    sync_off_thread("detect_context_presets", commands::detect_context_presets),
    sync("disconnect_github", commands::disconnect_github),
    sync("disconnect_storage_connection", commands::disconnect_storage_connection),
    async("discover_remote_context", commands::discover_remote_context),
    async("discover_remote_workspaces", commands::discover_remote_workspaces),
    sync_off_thread("evaluate_file_change", commands::evaluate_file_change),
    async("execute_project_restore", commands::execute_project_restore),
    async("execute_shortcut_action", commands::execute_shortcut_action),
    async("execute_tray_action", commands::execute_tray_action),
    sync("export_diagnostics_json", commands::export_diagnostics_json),
    async("flush_on_exit", commands::flush_on_exit),
    sync_off_thread("flush_watcher_events", commands::flush_watcher_events),
    sync_off_thread("generate_sync_plan_for_project", commands::generate_sync_plan_for_project),
    sync("get_active_storage_connection", commands::get_active_storage_connection),
    sync("get_agent_context_destinations", commands::get_agent_context_destinations),
    sync("get_app_config", commands::get_app_config),
    sync("get_app_info", commands::get_app_info),
    sync_off_thread("get_canonical_sync_state", commands::get_canonical_sync_state),
    async("get_conflict_diff", commands::get_conflict_diff),
    sync_off_thread("get_context_insight", commands::get_context_insight),
    sync("get_database_status", commands::get_database_status),
    sync("get_diagnostics_bundle", commands::get_diagnostics_bundle),
    async("get_dropbox_connection_health", commands::get_dropbox_connection_health),
    async("get_github_connection_health", commands::get_github_connection_health),
    async("get_google_drive_connection_health", commands::get_google_drive_connection_health),
    async("get_icloud_connection_health", commands::get_icloud_connection_health),
    sync("get_icloud_platform_status", commands::get_icloud_platform_status),
    sync("get_network_state", commands::get_network_state),
    sync("get_onboarding_version", commands::get_onboarding_version),
    sync("get_project", commands::get_project),
    sync_off_thread("get_project_context_insight", commands::get_project_context_insight),
    sync("get_project_ingest_policy", commands::get_project_ingest_policy),
    sync_off_thread("get_project_sync_status", commands::get_project_sync_status),
    sync("get_provider_capabilities", commands::get_provider_capabilities),
    sync("get_provider_config_statuses", commands::get_provider_config_statuses),
    sync("get_provider_diagnostics", commands::get_provider_diagnostics),
    sync("get_system_diagnostics", commands::get_system_diagnostics),
    sync("get_tray_menu_state", commands::get_tray_menu_state),
    sync("get_update_environment", commands::get_update_environment),
    sync("get_user_settings", commands::get_user_settings),
    sync("get_watcher_health", commands::get_watcher_health),
    sync("hide_main_window", commands::hide_main_window),
    async("ingest_remote_preview_only", commands::ingest_remote_preview_only),
    sync("initiate_dropbox_oauth", commands::initiate_dropbox_oauth),
    sync("initiate_google_drive_oauth", commands::initiate_google_drive_oauth),
    sync("list_all_pending_changes", commands::list_all_pending_changes),
    async("list_github_repositories", commands::list_github_repositories),
    sync("list_pending_changes", commands::list_pending_changes),
    sync("list_projects", commands::list_projects),
    sync("list_reconciliation_decisions", commands::list_reconciliation_decisions),
    sync("list_shortcut_settings", commands::list_shortcut_settings),
    sync("list_storage_connections", commands::list_storage_connections),
    sync("list_sync_activities", commands::list_sync_activities),
    sync("open_external_url", commands::open_external_url),
    sync("pause_project_sync", commands::pause_project_sync),
    async("pick_project_directory", commands::pick_project_directory),
    async("pick_project_file", commands::pick_project_file),
    async("poll_github_device_flow", commands::poll_github_device_flow),
    async("preview_project_restore", commands::preview_project_restore),
    async("preview_project_sync", commands::preview_project_sync),
    sync_off_thread("preview_sync_plan", commands::preview_sync_plan),
    async("probe_github_repository", commands::probe_github_repository),
    async("quit_app", commands::quit_app),
    sync_off_thread("read_context_file", commands::read_context_file),
    async("read_project_context_file", commands::read_project_context_file),
    async("rebuild_project_from_cloud_manifest", commands::rebuild_project_from_cloud_manifest),
    sync_off_thread("register_project", commands::register_project),
    async("relaunch_app", commands::relaunch_app),
    sync_off_thread("relink_project", commands::relink_project),
    sync("remove_project", commands::remove_project),
    sync("reset_shortcut_settings_to_defaults", commands::reset_shortcut_settings_to_defaults),
    async("resolve_project_conflict", commands::resolve_project_conflict),
    async("resolve_reconciliation_items", commands::resolve_reconciliation_items),
    sync("resume_project_sync", commands::resume_project_sync),
    sync("reveal_in_file_manager", commands::reveal_in_file_manager),
    sync("revoke_reconciliation_decision", commands::revoke_reconciliation_decision),
    sync_off_thread("scan_path_context", commands::scan_path_context),
    sync_off_thread("scan_project_context", commands::scan_project_context),
    sync_off_thread("scan_projects", commands::scan_projects),
    sync("select_github_repository", commands::select_github_repository),
    sync("set_global_ingest_policy", commands::set_global_ingest_policy),
    sync("set_network_state", commands::set_network_state),
    sync("set_onboarding_version", commands::set_onboarding_version),
    sync("set_project_ingest_policy", commands::set_project_ingest_policy),
    sync("set_project_sync_enabled", commands::set_project_sync_enabled),
    sync("set_project_sync_policy", commands::set_project_sync_policy),
    sync("show_main_window", commands::show_main_window),
    async("start_dropbox_oauth_flow", commands::start_dropbox_oauth_flow),
    async("start_github_device_flow", commands::start_github_device_flow),
    async("start_google_drive_oauth_flow", commands::start_google_drive_oauth_flow),
    async("switch_storage_provider", commands::switch_storage_provider),
    async("sync_project_from_remote", commands::sync_project_from_remote),
    async("sync_project_to_remote", commands::sync_project_to_remote),
    async("trigger_immediate_sync", commands::trigger_immediate_sync),
    sync("untrack_context_path", commands::untrack_context_path),
    sync("update_shortcut_setting", commands::update_shortcut_setting),
    sync("update_user_settings", commands::update_user_settings),
    sync_off_thread("validate_context_path", commands::validate_context_path),
    sync("validate_shortcut_binding", commands::validate_shortcut_binding),
    async("write_project_context_file", commands::write_project_context_file),
});

// Compares entry by entry, so a row out of name order is still found, and of two rows with the
// same name the first would win. The pointer refers to the static table and stays valid for the
// whole run, which lets queued tasks keep it.
const CommandEntry* find_command(std::string_view name) {
    for (const CommandEntry& entry : kCommands) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

}  // namespace

// A view of the static table, with no copy made.
std::span<const CommandEntry> command_table() { return kCommands; }

// Keeps its own copy of the command's name, for the error the destructor may have to send.
PendingReply::PendingReply(std::string command, Reply reply) : command_(std::move(command)), reply_(std::move(reply)) {}

// The backstop for a handler that drops its reply without calling send(), which would otherwise
// leave the caller waiting. Once send() has run, reply_ is empty and nothing happens here. A
// quit_app handler that never answered would give "Command quit_app ended without an answer".
PendingReply::~PendingReply() {
    if (reply_) {
        send(bridge::Answer::error(into_ipc_error(
            AppError(ErrorCode::InternalError, fmt::format("Command {} ended without an answer", command_)))));
    }
}

void PendingReply::send(bridge::Answer answer) {
    // A second send() is ignored, so the caller gets the first answer only.
    if (!reply_) return;
    // Empties reply_ before the call, so that neither a send() from inside the reply nor the
    // destructor can answer again.
    auto reply = std::exchange(reply_, nullptr);
    reply(std::move(answer));
}

// The lane is shared because queued work holds on to it: an answer still on its way can mark
// itself done even after the dispatcher is gone. It gets the same pool as the asynchronous
// commands.
Dispatcher::Dispatcher(CoreServiceContainer service, ShellControl& shell, TaskPool& pool)
    : service_(std::move(service)), shell_(&shell), pool_(&pool), lane_(std::make_shared<CommandLane>(pool)) {}

// Returns false only for an unknown name, and then before args or reply has been used, so the
// caller can still answer. True means the command has been run or handed on, not that it succeeded
// or has answered yet.
bool Dispatcher::dispatch(std::string_view name, bridge::Arguments args, Reply reply) const {
    const CommandEntry* entry = find_command(name);
    if (!entry) return false;
    // Each command runs on a copy of its own: its GitHub calls share one minute of rate-limit waits.
    if (entry->kind == CommandKind::Sync && !entry->off_caller_thread && !lane_->busy()) {
        // Reached only with an idle lane, so no earlier synchronous answer can still be pending.
        // With scan_projects queued, a later get_app_info skips this branch and waits its turn
        // behind it.
        const CoreServiceContainer service = service_.for_command();
        const CommandCall call{service, *shell_, args, entry->name};
        reply(entry->sync(call));
        return true;
    }
    if (entry->kind == CommandKind::Sync) {
        // Each answer is handed over on the caller's thread, where the next
        // synchronous call can only be answered after it.
        lane_->queue([service = service_.for_command(), shell = shell_, args = std::move(args), entry, reply = std::move(reply),
                      lane = lane_]() mutable {
            // The name is taken from the entry, not from the `name` parameter, which is only a
            // view and may be gone by the time a worker gets here.
            const CommandCall call{service, *shell, args, entry->name};
            // entry->sync(call) runs while the capture is built, so the work is done here on the
            // worker and only the finished answer travels to the caller's thread. Moving the call
            // into the body would bring the slow work back to that thread.
            shell->on_caller_thread([reply = std::move(reply), answer = entry->sync(call), lane]() mutable {
                reply(std::move(answer));
                // Comes after the reply, so that a synchronous command dispatched from inside the
                // reply still finds the lane busy and queues instead of running within it.
                lane->answered();
            });
        });
        return true;
    }
    // Asynchronous commands skip the lane and its order. The reply is wrapped before the submit,
    // so even a task destroyed unrun would answer through PendingReply's destructor.
    pool_->submit([service = service_.for_command(), shell = shell_, args = std::move(args), entry,
                   pending = PendingReply(std::string(entry->name), std::move(reply))]() mutable {
        const CommandCall call{service, *shell, args, entry->name};
        // Ownership of the reply passes to the handler, which may answer before it returns or keep
        // the reply and answer later.
        entry->async(call, std::move(pending));
    });
    return true;
}

void Dispatcher::handle(std::string_view name, bridge::Arguments args, Reply reply) const {
    // args may be moved because the not-found answer needs the name alone; reply is passed as a
    // copy, since it is still needed here when dispatch() returns false.
    if (!dispatch(name, std::move(args), reply)) reply(bridge::Answer::error(bridge::command_not_found(name)));
}

}  // namespace quillset
