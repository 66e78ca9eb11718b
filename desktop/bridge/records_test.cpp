// test-label: bridge-records
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/domain/canonical_sync.hpp"
#include "core/domain/context_file.hpp"
#include "core/domain/cross_context.hpp"
#include "core/domain/insight.hpp"
#include "core/domain/presets.hpp"
#include "core/domain/shortcut.hpp"
#include "core/domain/project.hpp"
#include "core/platform/folder_walk.hpp"
#include "core/provider/github/user_repositories.hpp"
#include "core/domain/sync_state.hpp"
#include "core/service/app_info.hpp"
#include "core/service/conflict_resolution.hpp"
#include "core/service/diagnostics_service.hpp"
#include "core/service/pause_service.hpp"
#include "core/service/provider_service.hpp"
#include "core/service/restore/restore_service.hpp"
#include "core/service/storage_switch.hpp"
#include "core/sync/line_diff.hpp"
#include "core/sync/restore_comparison.hpp"
#include "core/sync/scan_records.hpp"
#include "core/sync/sync_plan.hpp"
#include "desktop/bridge/answer.hpp"

// Each case names only the fields it sets; the others keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quillset::bridge {
namespace {

// The golden files are written by hand from the bridge's record tables; each
// holds a list of the record's cases, compact, on one line.
std::string golden(const std::string& name) {
    std::ifstream file(std::filesystem::path(QUILLSET_BRIDGE_GOLDEN_DIR) / name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    std::string content = text.str();
    if (content.ends_with('\n')) content.pop_back();
    return content;
}

Timestamp at(std::string_view text) { return Timestamp::parse_rfc3339(text).value(); }

// Quote, backslash, line feed, U+0001 and a character outside ASCII.
const std::string kAwkwardText = "Notes \"draft\"\\\n\x01 é";

template <typename T>
void expect_golden(const std::vector<T>& cases, const std::string& file) {
    const Answer answer = respond(Result<std::vector<T>>(cases));
    ASSERT_FALSE(answer.is_error()) << answer.text();
    EXPECT_EQ(answer.body(), golden(file));
}

TEST(BridgeRecords, Project) {
    Project full{.id = "p1",
                 .name = kAwkwardText,
                 .canonical_identity = "github.com/owner/repo",
                 .local_path = "/home/user/repo",
                 .storage_connection_id = "c1",
                 .sync_policy = SyncPolicy::interval(900),
                 .sync_enabled = false,
                 .paused_until = Timestamp::max_value(),
                 .remote_ingest_policy = RemoteIngestPolicy::AppPreviewOnly,
                 .created_at = at("2026-01-02T03:04:05.250Z"),
                 .updated_at = at("2026-01-02T03:04:05.000002Z")};
    Project bare{.id = "p2",
                 .sync_policy = SyncPolicy::manual(),
                 .created_at = at("2026-01-02T03:04:05Z"),
                 .updated_at = at("2026-01-02T03:04:05.000001500Z")};
    Project immediate = bare;
    immediate.id = "p3";
    immediate.sync_policy = SyncPolicy::immediate();
    immediate.updated_at = at("2026-01-02T03:04:05.123456789Z");
    expect_golden(std::vector<Project>{full, bare, immediate}, "project.json");
}

TEST(BridgeRecords, StorageConnection) {
    StorageConnection full{.id = "c1",
                           .provider_type = ProviderType::GoogleDrive,
                           .account_name = "user@example.com",
                           .destination_path = kAwkwardText,
                           .is_active = true,
                           .created_at = at("2026-01-02T03:04:05Z"),
                           .updated_at = at("2026-01-02T03:04:05.250Z")};
    StorageConnection bare{.id = "c2",
                           .provider_type = ProviderType::ICloudDrive,
                           .is_active = false,
                           .created_at = at("2026-01-02T03:04:05.000002Z"),
                           .updated_at = at("2026-01-02T03:04:05.123456789Z")};
    expect_golden(std::vector<StorageConnection>{full, bare}, "storage_connection.json");
    EXPECT_EQ(bare.to_json_text().value(), respond(Result<StorageConnection>(bare)).body());
}

TEST(BridgeRecords, PendingChange) {
    PendingChange modify{.id = "q1",
                         .project_id = "p1",
                         .relative_path = "docs/a \"b\".md",
                         .change_type = ChangeType::Modify,
                         .content_hash = std::string(64, 'a'),
                         .detected_at = at("2026-01-02T03:04:05.250Z"),
                         .retry_count = 4294967295U,
                         .status = PendingStatus::Processing};
    PendingChange remove{.id = "q2",
                         .project_id = "p1",
                         .relative_path = "AGENTS.md",
                         .change_type = ChangeType::Delete,
                         .detected_at = at("2026-01-02T03:04:05Z"),
                         .retry_count = 0,
                         .status = PendingStatus::Failed};
    expect_golden(std::vector<PendingChange>{modify, remove}, "pending_change.json");
}

TEST(BridgeRecords, SyncActivity) {
    SyncActivity full{.id = "s1",
                      .project_id = "p1",
                      .status = SyncActivityStatus::AlreadySyncing,
                      .summary = kAwkwardText,
                      .details_json = R"({"files":["a.md"],"n":1})",
                      .created_at = at("2026-01-02T03:04:05.123456789Z")};
    SyncActivity bare{.id = "s2",
                      .status = SyncActivityStatus::InProgress,
                      .summary = "Sync started",
                      .created_at = at("2026-01-02T03:04:05Z")};
    expect_golden(std::vector<SyncActivity>{full, bare}, "sync_activity.json");
}

TEST(BridgeRecords, ReconciliationDecision) {
    ReconciliationDecision full{.id = "r1",
                                .project_id = "p1",
                                .storage_connection_id = "c1",
                                .remote_destination = "owner/repo",
                                .relative_path = "rules/a.md",
                                .decision_type = ReconciliationDecisionType::ApplyMoveOrRename,
                                .base_hash = "b",
                                .local_hash = "l",
                                .remote_hash = "r",
                                .remote_version_id = "v7",
                                .created_at = at("2026-01-02T03:04:05.250Z"),
                                .updated_at = at("2026-01-02T03:04:05.000002Z"),
                                .is_active = false};
    ReconciliationDecision bare{.id = "r2",
                                .project_id = "p1",
                                .relative_path = "AGENTS.md",
                                .decision_type = ReconciliationDecisionType::KeepRemoteOnly,
                                .created_at = at("2026-01-02T03:04:05Z"),
                                .updated_at = at("2026-01-02T03:04:05.123456789Z"),
                                .is_active = true};
    expect_golden(std::vector<ReconciliationDecision>{full, bare}, "reconciliation_decision.json");
}

TEST(BridgeRecords, CanonicalSyncState) {
    CanonicalSyncItem full{.project_id = "p1",
                           .relative_path = "notes/team.md",
                           .resource_type = ContextResourceType::custom("Team \"notes\""),
                           .local_hash = "l",
                           .base_hash = "b",
                           .remote_hash = "r",
                           .status = CanonicalSyncStatus::Conflict,
                           .size_bytes = 9007199254740993ULL,
                           .local_modified_at = at("2026-01-02T03:04:05.250Z"),
                           .last_synced_at = at("2026-01-02T03:04:05.000002Z"),
                           .provider_metadata = ProviderMetadata{.provider_type = "github",
                                                                 .remote_version_id = "v1",
                                                                 .remote_etag = "\"e\"",
                                                                 .remote_node_id = "n1",
                                                                 .custom = {{"sha", "abc"}}},
                           .error_message = kAwkwardText};
    CanonicalSyncItem bare{.project_id = "p1",
                           .relative_path = "AGENTS.md",
                           .resource_type = ContextResourceType::rule(),
                           .status = CanonicalSyncStatus::LocalChanges};
    CanonicalSyncItem version_only = bare;
    version_only.relative_path = "CLAUDE.md";
    version_only.status = CanonicalSyncStatus::RemoteChanges;
    version_only.provider_metadata = ProviderMetadata{.remote_version_id = "v2"};
    CanonicalSyncItem empty_metadata = bare;
    empty_metadata.relative_path = "GEMINI.md";
    empty_metadata.status = CanonicalSyncStatus::Synced;
    empty_metadata.provider_metadata = ProviderMetadata{};

    CanonicalSyncState state{.project_id = "p1",
                             .overall_status = CanonicalSyncStatus::Conflict,
                             .items = {full, bare, version_only, empty_metadata},
                             .pending_push_count = 1,
                             .pending_pull_count = 1,
                             .conflict_count = 1,
                             .last_synced_at = at("2026-01-02T03:04:05.000002Z"),
                             .active_provider = "github",
                             .error_message = "Failed to reach 'github.com'"};
    CanonicalSyncState empty{.project_id = "p2", .overall_status = CanonicalSyncStatus::Offline};
    expect_golden(std::vector<CanonicalSyncState>{state, empty}, "canonical_sync_state.json");
    EXPECT_EQ(empty.to_json_text().value(),
              R"({"projectId":"p2","overallStatus":"offline","items":[],"pendingPushCount":0,"pendingPullCount":0,"conflictCount":0})");
}

TEST(BridgeRecords, ContextFileContent) {
    ContextFileContent text{.relative_path = ".cursor/rules/a.mdc",
                            .canonical_path = "/home/user/repo/.cursor/rules/a.mdc",
                            .content = kAwkwardText,
                            .size_bytes = 17,
                            .content_hash = std::string(64, 'f'),
                            .resource_type = ContextResourceType::rule(),
                            .line_count = 2,
                            .char_count = 16};
    ContextFileContent oversized{.relative_path = "notes/big.md",
                                 .canonical_path = "/home/user/repo/notes/big.md",
                                 .size_bytes = 9007199254740993ULL,
                                 .content_hash = std::string(64, '0'),
                                 .resource_type = ContextResourceType::custom("notes"),
                                 .is_oversized = true};
    expect_golden(std::vector<ContextFileContent>{text, oversized}, "context_file_content.json");
    EXPECT_EQ(oversized.to_json_text().value(), respond(Result<ContextFileContent>(oversized)).body());
}

TEST(BridgeRecords, ContextScanResult) {
    ContextScanResult scan{.project_root = "/home/user/repo",
                           .resources = {ScannedResource{.relative_path = "AGENTS.md",
                                                         .canonical_path = "/home/user/repo/AGENTS.md",
                                                         .resource_type = ContextResourceType::file(),
                                                         .content_hash = "h1",
                                                         .size_bytes = 12,
                                                         .is_binary = true,
                                                         .is_oversized = true,
                                                         .warnings = {"Oversized", kAwkwardText}},
                                         ScannedResource{.relative_path = "skills/s.md",
                                                         .canonical_path = "/home/user/repo/skills/s.md",
                                                         .resource_type = ContextResourceType::custom("skill"),
                                                         .content_hash = "h2",
                                                         .size_bytes = 0}},
                           .excluded_secrets = {".env"},
                           .skipped_symlinks = {"link.md"},
                           .warnings = {ScanWarning{.path = "link.md",
                                                    .warning_type = "SymlinkSkipped",
                                                    .message = "Symbolic link skipped"}},
                           .total_files = 2,
                           .total_bytes = 12};
    ContextScanResult empty;
    expect_golden(std::vector<ContextScanResult>{scan, empty}, "context_scan_result.json");
}

TEST(BridgeRecords, RestorePreview) {
    RestorePreview preview{.project_id = "github.com/owner/repo",
                           .remote_manifest_version = "1",
                           .items = {RestorePreviewItem{.relative_path = "AGENTS.md",
                                                        .remote_hash = "r1",
                                                        .size_bytes = 3,
                                                        .remote_updated_at = at("2026-01-02T03:04:05.250Z"),
                                                        .local_exists = true,
                                                        .local_hash = "l1",
                                                        .status = RestoreItemStatus::Divergent},
                                     RestorePreviewItem{.relative_path = "CLAUDE.md",
                                                        .remote_hash = "r2",
                                                        .size_bytes = 0,
                                                        .remote_updated_at = at("2026-01-02T03:04:05Z"),
                                                        .status = RestoreItemStatus::New},
                                     RestorePreviewItem{.relative_path = "GEMINI.md",
                                                        .remote_hash = "r3",
                                                        .size_bytes = 9007199254740993ULL,
                                                        .remote_updated_at = at("2026-01-02T03:04:05.000002Z"),
                                                        .local_exists = true,
                                                        .local_hash = "r3",
                                                        .status = RestoreItemStatus::Identical}},
                           .total_files = 3,
                           .new_files_count = 1,
                           .identical_files_count = 1,
                           .divergent_files_count = 1,
                           .requires_confirmation = true};
    RestorePreview empty{.project_id = "p", .remote_manifest_version = "0"};
    expect_golden(std::vector<RestorePreview>{preview, empty}, "restore_preview.json");
    EXPECT_EQ(empty.to_json_text().value(), respond(Result<RestorePreview>(empty)).body());
}

TEST(BridgeRecords, ConflictResolutionResult) {
    ConflictResolutionResult merged{.project_id = "p1",
                                    .relative_path = "AGENTS.md",
                                    .resolved_hash = "h",
                                    .choice = "merge",
                                    .status = SyncActivityStatus::Success,
                                    .message = "Resolved by writing merged content"};
    expect_golden(std::vector<ConflictResolutionResult>{merged}, "conflict_resolution_result.json");
    EXPECT_EQ(merged.to_json_text().value(), respond(Result<ConflictResolutionResult>(merged)).body());
}

TEST(BridgeRecords, SyncPlan) {
    // Every step kind once; absent values written as null, a download's origin left out.
    SyncPlan full{.project_id = "p1",
                  .base_remote_version = "v1",
                  .current_remote_version = std::nullopt,
                  .uploads = {{.relative_path = "new.md", .local_hash = "h1", .expected_remote_version = "v1",
                               .size_bytes = 9007199254740993u},
                              {.relative_path = "AGENTS.md", .local_hash = "h2", .base_hash = "b2",
                               .expected_remote_version = "v1"}},
                  .downloads = {{.relative_path = "a.md", .remote_hash = "r1", .size_bytes = 3, .origin = "device"},
                                {.relative_path = "b.md", .remote_hash = "r2", .base_hash = "b3",
                                 .remote_version_id = "v2"}},
                  .remote_deletions = {{.relative_path = "old.md", .base_hash = "h1", .expected_remote_version = "v1"}},
                  .local_deletions = {{.relative_path = "gone.md"}},
                  .advance_base = {{.relative_path = "same.md", .new_base_hash = "h4", .remote_version_id = "v1"},
                                   {.relative_path = "both-gone.md"}},
                  .conflicts = {{.relative_path = kAwkwardText,
                                 .base_hash = "b5",
                                 .local_hash = "l5",
                                 .reason = ConflictKind::LocalModifiedRemoteDeleted,
                                 .message = std::string(conflict_message(ConflictKind::LocalModifiedRemoteDeleted))}},
                  .detected_moves = {{.old_path = "old.md", .new_path = "new.md", .content_hash = "h1",
                                      .size_bytes = 9007199254740993u}},
                  .unchanged_count = 4,
                  .summary = {.upload_count = 2, .download_count = 2, .remote_delete_count = 1,
                              .local_delete_count = 1, .advance_base_count = 2, .conflict_count = 1,
                              .unchanged_count = 4, .total_actions = 8, .requires_confirmation = true,
                              .is_clean = false},
                  .created_at = at("2026-01-02T03:04:05.5Z")};
    SyncPlan empty{.project_id = "p2", .created_at = at("2026-01-02T03:04:05Z")};
    expect_golden(std::vector<SyncPlan>{full, empty}, "sync_plan.json");
    EXPECT_EQ(full.to_json_text().value(), respond(Result<SyncPlan>(full)).body());
}

TEST(BridgeRecords, RestoreResult) {
    RestoreResult restored{.project_id = "p1",
                           .restored_files = {"AGENTS.md", "CLAUDE.md"},
                           .skipped_files = {kAwkwardText},
                           .backed_up_files = {{"AGENTS.md", "AGENTS.md.bak.1767225600"}},
                           .status = SyncActivityStatus::Success,
                           .message = "Restore completed successfully"};
    RestoreResult empty{.project_id = "p2", .message = "Restore completed successfully"};
    expect_golden(std::vector<RestoreResult>{restored, empty}, "restore_result.json");
    EXPECT_EQ(restored.to_json_text().value(), respond(Result<RestoreResult>(restored)).body());
}

TEST(BridgeRecords, ManifestRebuildReport) {
    ManifestRebuildReport report{.project_id = "p1",
                                 .project_name = kAwkwardText,
                                 .cloud_manifest_version = 4294967295U,
                                 .tracked_resources_found = 3,
                                 .file_states_rebuilt = 3,
                                 .disk_files_matched = 1,
                                 .disk_files_missing = 2,
                                 .pending_changes_cleared = 18446744073709551615ULL,
                                 .message = "Rebuilt 3 resources and 3 file states from cloud manifest"};
    expect_golden(std::vector<ManifestRebuildReport>{report}, "manifest_rebuild_report.json");
    EXPECT_EQ(report.to_json_text().value(), respond(Result<ManifestRebuildReport>(report)).body());
}

TEST(BridgeRecords, StorageSwitchResult) {
    StorageSwitchResult migrated{.project_id = kAwkwardText,
                                 .new_storage_connection_id = "c2",
                                 .migration_mode = MigrationMode::Migrate,
                                 .migrated_file_count = 18446744073709551615ULL,
                                 .message = "Successfully switched project storage provider to connection 'c2'"};
    StorageSwitchResult fresh{.project_id = "p2",
                              .new_storage_connection_id = "",
                              .migration_mode = MigrationMode::StartFresh,
                              .message = "Successfully switched project storage provider to connection ''"};
    expect_golden(std::vector<StorageSwitchResult>{migrated, fresh}, "storage_switch_result.json");
    EXPECT_EQ(fresh.to_json_text().value(), respond(Result<StorageSwitchResult>(fresh)).body());
}

TEST(BridgeRecords, ProjectSyncStatus) {
    ProjectSyncStatus paused{.project_id = "p1",
                             .sync_enabled = false,
                             .is_paused = true,
                             .paused_until = Timestamp::max_value(),
                             .remaining_pause_seconds = 1234567,
                             .sync_policy = SyncPolicy::interval(900),
                             .network_state = NetworkState::Offline,
                             .consecutive_failures = 4294967295U,
                             .next_retry_at = at("2026-01-02T03:04:05.250Z"),
                             .pending_changes_count = 9007199254740993ULL,
                             .last_sync_at = at("2026-01-02T03:04:05.000002Z")};
    ProjectSyncStatus never_paused{.project_id = "p2", .sync_policy = SyncPolicy::manual()};
    expect_golden(std::vector<ProjectSyncStatus>{paused, never_paused}, "project_sync_status.json");
}

TEST(BridgeRecords, ShortcutSettingView) {
    ShortcutSettingView bound{.id = "s1",
                              .action_id = "sync_all",
                              .name = kAwkwardText,
                              .description = "Run every sync",
                              .key_combination = "Ctrl+Shift+S",
                              .default_key = "Ctrl+Alt+S",
                              .scope = ShortcutScope::Global,
                              .supported_scopes = {ShortcutScope::App, ShortcutScope::Global},
                              .is_enabled = true,
                              .is_destructive = true,
                              .registration_status = ShortcutRegistrationStatus::Failed,
                              .registration_error = "taken by another program",
                              .updated_at = at("2026-01-02T03:04:05.123456789Z")};
    ShortcutSettingView unbound{.id = "s2",
                                .action_id = "open",
                                .name = "Open",
                                .scope = ShortcutScope::App,
                                .is_enabled = false,
                                .registration_status = ShortcutRegistrationStatus::Disabled,
                                .updated_at = at("2026-01-02T03:04:05Z")};
    expect_golden(std::vector<ShortcutSettingView>{bound, unbound}, "shortcut_setting_view.json");
}

TEST(BridgeRecords, ActionResults) {
    const nlohmann::json data = nlohmann::json::parse(R"({"n":2,"projects":["p1"]})");
    expect_golden(std::vector<ShortcutActionResult>{{"sync_all", true, "Synced", data},
                                                    {"unknown", false, kAwkwardText, std::nullopt}},
                  "shortcut_action_result.json");
    expect_golden(std::vector<TrayActionResult>{{"toggle_pause", true, "Paused", std::nullopt},
                                                {"open", false, "", nlohmann::json(1)}},
                  "tray_action_result.json");
}

TEST(BridgeRecords, TrayMenuState) {
    TrayProjectEntry first{.project_id = "p1",
                           .project_name = kAwkwardText,
                           .canonical_identity = "github.com/owner/repo",
                           .state = TraySyncState::Conflict,
                           .pending_changes_count = 9007199254740993ULL,
                           .is_paused = true,
                           .last_sync_at = at("2026-01-02T03:04:05.250Z"),
                           .awaiting_review = {"AGENTS.md", kAwkwardText}};
    TrayProjectEntry second{.project_id = "p2", .project_name = "Two", .state = TraySyncState::Paused, .is_paused = true};
    TrayMenuState state{.aggregate_state = TraySyncState::Conflict,
                        .status_label = "! 1 conflict detected",
                        .total_pending_changes = 9007199254740993ULL,
                        .total_conflicts = 1,
                        .projects = {first, second},
                        .is_paused = true,
                        .project_count = 2};
    TrayMenuState empty{.status_label = "No projects tracked"};
    expect_golden(std::vector<TrayMenuState>{state, empty}, "tray_menu_state.json");
}

TEST(BridgeRecords, DatabaseStatusAndAppInfo) {
    expect_golden(std::vector<DatabaseStatus>{{true, 4294967295U, "/data/quillset.db"}}, "database_status.json");
    expect_golden(std::vector<AppInfo>{{"Quillset", "0.1.13", "unknown", kAwkwardText}}, "app_info.json");

    // The configuration's paths refuse a folder name that is not UTF-8; the
    // application's identity shows it with a replacement character instead.
    const AppConfig foreign{"/d/caf\xe9", "/d/caf\xe9/quillset.db", "/d/caf\xe9/logs", "id"};
    EXPECT_EQ(respond(Result<AppConfig>(foreign)).text(), R"("JSON error: path contains invalid UTF-8 characters")");
    EXPECT_EQ(respond(Result<AppInfo>(app_info(foreign))).body(),
              R"({"name":"Quillset","version":"0.1.13","deviceId":"id","dataDir":"/d/caf)" "\uFFFD" R"("})");
}

TEST(BridgeRecords, ProjectProbe) {
    ProjectProbe remote{.name = "repo",
                        .local_path = "/home/user/repo",
                        .git_remote_url = "git@github.com:owner/repo.git",
                        .canonical_identity = "github.com/owner/repo",
                        .is_registered = true};
    ProjectProbe local{.name = kAwkwardText, .local_path = "/home/user/other"};
    expect_golden(std::vector<ProjectProbe>{remote, local}, "project_probe.json");
}

TEST(BridgeRecords, PresetsAndDestinations) {
    ContextPreset detected{.preset_type = ContextPresetType::Cursor,
                           .name = "cursor",
                           .description = kAwkwardText,
                           .patterns = {".cursor/rules/**/*", ".cursorrules"},
                           .is_detected = true,
                           .detected_paths = {".cursor/rules/", ".cursorrules"}};
    ContextPreset custom{.preset_type = ContextPresetType::Custom, .name = "custom"};
    expect_golden(std::vector<ContextPreset>{detected, custom}, "context_preset.json");
    expect_golden(std::vector<AgentContextDestination>{{".cursor/rules", "Cursor Rules", ContextPresetType::Cursor,
                                                        kAwkwardText},
                                                       {".gemini", "Gemini", ContextPresetType::Gemini, ""}},
                  "agent_context_destination.json");
}

TEST(BridgeRecords, ContextInsight) {
    ContextInsight full{.relative_path = ".cursor/rules/a.mdc",
                        .file_type = ContextFileType::Rule,
                        .convention = "Cursor rule",
                        .scope = InsightScope::FileScoped,
                        .purpose = kAwkwardText,
                        .triggers = {"auto"},
                        .globs = {"src/**/*.ts"},
                        .is_explicit_config = true,
                        .heuristics = {"by path"},
                        .headings = {{1, "Title", 3}, {4, "Deep", 9007199254740993ULL}},
                        .stats = {2, 16, 3, 9007199254740993ULL},
                        .related_files = {"AGENTS.md"}};
    ContextInsight bare{.relative_path = "notes.md",
                        .file_type = ContextFileType::GenericContext,
                        .convention = "Generic",
                        .scope = InsightScope::ProjectLevel};
    expect_golden(std::vector<ContextInsight>{full, bare}, "context_insight.json");
}

TEST(BridgeRecords, CopyResults) {
    ContextFileContent written{.relative_path = ".claude/a.md",
                               .canonical_path = "/home/user/other/.claude/a.md",
                               .content = "x",
                               .size_bytes = 1,
                               .content_hash = std::string(64, 'a'),
                               .resource_type = ContextResourceType::custom("notes"),
                               .line_count = 1,
                               .char_count = 1};
    CopyResourceResult copied{.status = CopyStatus::Success,
                              .source_path = "AGENTS.md",
                              .destination_path = ".claude/a.md",
                              .created_file = written,
                              .message = "Copied"};
    CopyResourceResult collision{.status = CopyStatus::CollisionDetected,
                                 .destination_path = "/home/user/other/.claude/a.md",
                                 .existing_content = kAwkwardText,
                                 .message = "Destination file already exists on disk"};
    expect_golden(std::vector<CopyResourceResult>{copied, collision}, "copy_resource_result.json");
    CopyFolderResult folder{.source_folder = ".cursor/rules",
                            .target_folder = ".cursor/rules",
                            .target_project_path = "/home/user/other",
                            .files_copied = 2,
                            .files_skipped = 9007199254740993ULL,
                            .copied_files = {"a.mdc", "b.mdc"},
                            .skipped_files = {"big.mdc"},
                            .message = kAwkwardText};
    expect_golden(std::vector<CopyFolderResult>{folder, CopyFolderResult{}}, "copy_folder_result.json");
}

TEST(BridgeRecords, ConflictDiff) {
    ConflictDiff diverged{.relative_path = "AGENTS.md",
                          .local_content = kAwkwardText,
                          .remote_content = "b\nc",
                          .base_content = "a",
                          .local_hash = std::string(64, '1'),
                          .remote_hash = std::string(64, '2'),
                          .base_hash = std::string(64, '3'),
                          .reason = ConflictKind::DivergentModifications,
                          .diff_lines = {{DiffLineType::Unchanged, 1, 1, "a"},
                                         {DiffLineType::Deleted, 2, std::nullopt, "b"},
                                         {DiffLineType::Added, std::nullopt, 2, "c"},
                                         {DiffLineType::Modified, 9007199254740993ULL, 3, ""}},
                          .remote_origin = "direct_remote_edit"};
    ConflictDiff no_base{.relative_path = "CLAUDE.md",
                         .local_content = "",
                         .remote_content = "",
                         .reason = ConflictKind::DivergentCreations};
    expect_golden(std::vector<ConflictDiff>{diverged, no_base}, "conflict_diff.json");
    EXPECT_EQ(no_base.to_json_text().value(), respond(Result<ConflictDiff>(no_base)).body());
}

TEST(BridgeRecords, GitHubSignIn) {
    using Kind = DevicePollStatus::Kind;
    expect_golden(std::vector<DevicePollStatus>{DevicePollStatus::of(Kind::Pending),
                                                DevicePollStatus::of(Kind::SlowDown),
                                                DevicePollStatus::complete("t", "r", 28800),
                                                DevicePollStatus::complete("t", std::nullopt, std::nullopt),
                                                DevicePollStatus::of(Kind::Expired),
                                                DevicePollStatus::of(Kind::Denied),
                                                DevicePollStatus::error(kAwkwardText)},
                  "device_poll_status.json");

    const std::string token = "ghp_ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef0123";
    ConnectionResult pat{.status = DevicePollStatus::complete(token, token + "_refresh", std::nullopt),
                         .connection = StorageConnection{.id = "c1",
                                                         .provider_type = ProviderType::GitHub,
                                                         .account_name = "octo",
                                                         .destination_path = "octo/ctx",
                                                         .is_active = true,
                                                         .created_at = at("2026-01-02T03:04:05Z"),
                                                         .updated_at = at("2026-01-02T03:04:05.250Z")},
                         .user = GitHubUser{.login = "octo",
                                            .id = 9007199254740993ULL,
                                            .avatar_url = "https://avatars.example/u/1"}};
    ConnectionResult pending{.status = DevicePollStatus::of(Kind::Pending)};
    const Answer answer = respond(Result<std::vector<ConnectionResult>>(std::vector{pat, pending}));
    EXPECT_EQ(answer.body(), golden("connection_result.json"));
    EXPECT_EQ(answer.body().find("ghp_"), std::string::npos);

    expect_golden(std::vector<RepositoryProbeResult>{{std::vector<std::string>{"github.com/a/b", "c"}},
                                                     {std::vector<std::string>{}},
                                                     {std::nullopt}},
                  "repository_probe_result.json");
}

TEST(BridgeRecords, GitHubRepositories) {
    GitHubRepo full{.id = 9007199254740993ULL,
                    .name = "ctx",
                    .full_name = "octo/ctx",
                    .is_private = true,
                    .default_branch = "main",
                    .description = kAwkwardText,
                    .html_url = "https://github.com/octo/ctx",
                    .permissions = GitHubRepoPermissions{.admin = true, .push = false, .pull = true}};
    GitHubRepo bare{.id = 1, .name = "b", .full_name = "octo/b"};
    expect_golden(std::vector<GitHubRepo>{full, bare}, "github_repo.json");
    expect_golden(std::vector<CreateRepositoryRequest>{{"quillset-context", true,
                                                        "Personal AI context store synchronized by Quillset", true},
                                                       {"x", true, std::nullopt, false}},
                  "create_repository_request.json");
}

}  // namespace
}  // namespace quillset::bridge
