// test-label: database
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/storage/repository/standing_conflict_repo.hpp"
#include "testing/temp_database.hpp"

namespace quillset {
namespace {

using testing::exec_sql;
using testing::TempDatabase;

// The last schema that kept halted conflicts in the history alone.
constexpr std::size_t kBeforeStandingConflicts = 11;

std::string listing(const std::vector<std::string>& paths) {
    std::string json = "[";
    for (const std::string& path : paths) {
        if (json.size() > 1) json += ",";
        json += R"({"relativePath":")" + path + R"(","baseHash":null,"localHash":"l","remoteHash":"r"})";
    }
    return json + "]";
}

TEST(StandingConflictMigrationTest, AnExistingDatabaseKeepsTheHaltsNoSuccessFollowed) {
    TempDatabase temp(kBeforeStandingConflicts);
    auto& db = temp.connection();
    const std::string halted = testing::insert_test_project(db);
    const std::string synced = testing::insert_test_project(db);
    const std::string malformed = testing::insert_test_project(db);
    struct Row {
        const std::string& project;
        const char* status;
        std::string details;
        const char* created;
    };
    const std::vector<Row> history{
        Row{halted, "success", "", "2025-01-01T10:00:00+00:00"},
        Row{halted, "conflict", listing({"AGENTS.md", "CLAUDE.md"}), "2025-01-01T11:00:00+00:00"},
        Row{halted, "conflict", listing({"AGENTS.md"}), "2025-01-01T12:00:00+00:00"},
        Row{halted, "failed", "", "2025-01-01T13:00:00+00:00"},
        Row{synced, "conflict", listing({"AGENTS.md"}), "2025-01-01T11:00:00+00:00"},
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

    temp.reopen();
    ASSERT_TRUE(temp.database().migrate().has_value());

    // Each path as its latest halt listed it.
    const auto kept = StandingConflictRepository::list_for_project(temp.connection(), halted);
    ASSERT_TRUE(kept.has_value());
    std::vector<std::string> shown;
    for (const StandingConflict& conflict : *kept) {
        shown.push_back(conflict.relative_path + " " + format_rfc3339(conflict.halted_at));
        EXPECT_NE(conflict.conflict_json.find(R"("remoteHash":"r")"), std::string::npos) << conflict.conflict_json;
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"AGENTS.md 2025-01-01T12:00:00+00:00",
                                               "CLAUDE.md 2025-01-01T11:00:00+00:00"}));
    for (const std::string& project : {synced, malformed}) {
        EXPECT_EQ(StandingConflictRepository::list_for_project(temp.connection(), project),
                  Result<std::vector<StandingConflict>>{});
    }
}

}  // namespace
}  // namespace quillset
