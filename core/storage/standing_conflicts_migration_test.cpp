// test-label: database
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "core/service/diagnostics_service.hpp"
#include "core/service/sync/halted_conflicts.hpp"
#include "core/service/sync_steps.hpp"
#include "core/storage/repository/standing_conflict_repo.hpp"
#include "testing/temp_database.hpp"

namespace quillset {
namespace {

using testing::exec_sql;
using testing::TempDatabase;

// The last schema that kept halted conflicts in the history alone.
constexpr std::size_t kBeforeStandingConflicts = 11;

// A conflict as a halt on both sides' edits records it.
SyncConflict both_changed(const std::string& path, const std::string& remote_hash) {
    return SyncConflict{.relative_path = path,
                        .base_hash = "base",
                        .local_hash = "local",
                        .remote_hash = remote_hash,
                        .reason = ConflictKind::DivergentModifications,
                        .message = std::string(conflict_message(ConflictKind::DivergentModifications))};
}

TEST(StandingConflictMigrationTest, AnExistingDatabaseKeepsTheHaltsNoSuccessFollowed) {
    TempDatabase temp(kBeforeStandingConflicts);
    auto& db = temp.connection();
    const std::string halted = testing::insert_test_project(db);
    const std::string synced = testing::insert_test_project(db);
    const std::string malformed = testing::insert_test_project(db);
    // The history as halts wrote it, each halt's details through the writer a halt uses.
    struct Row {
        const std::string& project;
        const char* status;
        std::string details;
        const char* created;
    };
    const auto halt = [](const std::vector<SyncConflict>& conflicts) { return sync_steps::conflicts_json(conflicts); };
    const std::vector<Row> history{
        Row{halted, "success", "", "2025-01-01T10:00:00+00:00"},
        Row{halted, "conflict", halt({both_changed("AGENTS.md", "first"), both_changed("CLAUDE.md", "first")}),
            "2025-01-01T11:00:00+00:00"},
        Row{halted, "conflict", halt({both_changed("AGENTS.md", "second")}), "2025-01-01T12:00:00+00:00"},
        Row{halted, "failed", "", "2025-01-01T13:00:00+00:00"},
        Row{synced, "conflict", halt({both_changed("AGENTS.md", "first")}), "2025-01-01T11:00:00+00:00"},
        Row{synced, "success", "", "2025-01-01T11:00:00.5+00:00"},
        Row{malformed, "conflict", "not json", "2025-01-01T11:00:00+00:00"},
        Row{malformed, "conflict", R"({"relativePath":"AGENTS.md"})", "2025-01-01T11:00:00+00:00"},
    };
    for (std::size_t i = 0; i < history.size(); ++i) {
        const Row& row = history[i];
        exec_sql(db,
                 "INSERT INTO sync_activities (id, project_id, status, summary, details_json, created_at) "
                 "VALUES (?1, ?2, ?3, 'Sync ran', NULLIF(?4, ''), ?5)",
                 "a" + std::to_string(i), row.project, row.status, row.details, row.created);
    }
    // Every file still has the base its halts saw.
    for (const std::string& project : {halted, synced, malformed}) {
        for (const char* path : {"AGENTS.md", "CLAUDE.md"}) {
            exec_sql(db,
                     "INSERT INTO file_states (id, project_id, relative_path, current_local_hash, base_hash, "
                     "updated_at) VALUES (?1 || ?2, ?1, ?2, 'local', 'base', '2025-01-01T09:00:00+00:00')",
                     project, std::string(path));
        }
    }

    temp.reopen();
    ASSERT_TRUE(temp.database().migrate().has_value());

    // Each path as its latest halt listed it, read as the tray and a resolution read it.
    auto standing = halted_conflicts::standing(temp.connection(), halted);
    ASSERT_TRUE(standing.has_value());
    EXPECT_EQ(*standing, (std::unordered_map<std::string, SyncConflict>{
                             {"AGENTS.md", both_changed("AGENTS.md", "second")},
                             {"CLAUDE.md", both_changed("CLAUDE.md", "first")}}));
    const auto kept = StandingConflictRepository::list_for_project(temp.connection(), halted);
    ASSERT_TRUE(kept.has_value());
    std::vector<std::string> halt_times;
    for (const StandingConflict& conflict : *kept) {
        halt_times.push_back(conflict.relative_path + " " + format_rfc3339(conflict.halted_at));
    }
    EXPECT_EQ(halt_times, (std::vector<std::string>{"AGENTS.md 2025-01-01T12:00:00+00:00",
                                                    "CLAUDE.md 2025-01-01T11:00:00+00:00"}));

    DatabaseHandle handle(testing::open_test_database(temp.path()));
    auto tray = build_tray_menu_state(handle, false);
    ASSERT_TRUE(tray.has_value());
    std::unordered_map<std::string, TraySyncState> states;
    for (const TrayProjectEntry& entry : tray->projects) states.emplace(entry.project_id, entry.state);
    EXPECT_EQ(states, (std::unordered_map<std::string, TraySyncState>{{halted, TraySyncState::Conflict},
                                                                      {synced, TraySyncState::Synced},
                                                                      {malformed, TraySyncState::Synced}}));
}

}  // namespace
}  // namespace quillset
