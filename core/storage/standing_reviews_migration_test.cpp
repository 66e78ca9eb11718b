// test-label: database
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/service/diagnostics_service.hpp"
#include "core/storage/repository/standing_review_repo.hpp"
#include "testing/temp_database.hpp"

namespace quillset {
namespace {

using testing::exec_sql;
using testing::TempDatabase;
using Paths = std::vector<std::string>;

// The migrations before the one that adds the standing reviews.
constexpr std::size_t kBeforeStandingReviews = 13;

TEST(StandingReviewMigrationTest, AnExistingDatabaseKeepsTheLatestReviewNoSuccessFollowed) {
    TempDatabase temp(kBeforeStandingReviews);
    auto& db = temp.connection();
    const std::string waiting = testing::insert_test_project(db);
    const std::string applied = testing::insert_test_project(db);
    const std::string previewed = testing::insert_test_project(db);
    const std::string malformed = testing::insert_test_project(db);
    const std::string review = "Incoming remote updates detected for 'w' (1 file(s), awaiting user review)";
    // The history as the review halts wrote it: a success line listing the held downloads.
    struct Row {
        const std::string& project;
        const char* status;
        std::string summary;
        const char* details;
        const char* created;
    };
    const std::vector<Row> history{
        Row{waiting, "success", "Synced", "", "2025-01-01T10:00:00+00:00"},
        Row{waiting, "success", review, R"(["AGENTS.md","rules/a.md"])", "2025-01-01T11:00:00+00:00"},
        Row{waiting, "success", review, R"(["AGENTS.md"])", "2025-01-01T12:00:00+00:00"},
        Row{waiting, "failed", "Sync failed to read remote manifest: offline", "", "2025-01-01T12:30:00+00:00"},
        Row{waiting, "conflict", "Sync halted: 1 conflict(s) detected with remote for 'w'", "[]",
            "2025-01-01T12:45:00+00:00"},
        Row{applied, "success", review, R"(["AGENTS.md"])", "2025-01-01T11:00:00+00:00"},
        Row{applied, "success", "Applied reconciliation resolutions (1 committed, 0 deleted)", "",
            "2025-01-01T11:05:00+00:00"},
        Row{previewed, "success",
            "Remote updates available for 'p' in App Preview Mode (1 file(s), local disk untouched)",
            R"(["AGENTS.md"])", "2025-01-01T11:00:00+00:00"},
        Row{malformed, "success", review, "not json", "2025-01-01T11:00:00+00:00"},
    };
    for (std::size_t i = 0; i < history.size(); ++i) {
        const Row& row = history[i];
        exec_sql(db,
                 "INSERT INTO sync_activities (id, project_id, status, summary, details_json, created_at) "
                 "VALUES (?1, ?2, ?3, ?4, NULLIF(?5, ''), ?6)",
                 "a" + std::to_string(i), row.project, row.status, row.summary, std::string(row.details), row.created);
    }

    temp.reopen();
    ASSERT_TRUE(temp.database().migrate().has_value());

    const auto kept = StandingReviewRepository::list_for_project(temp.connection(), waiting);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, (std::vector<StandingReview>{
                         {"AGENTS.md", Timestamp::parse_rfc3339("2025-01-01T12:00:00+00:00").value()}}));
    // Read back as the Dashboard reads them.
    DatabaseHandle handle(testing::open_test_database(temp.path()));
    auto tray = build_tray_menu_state(handle, false);
    ASSERT_TRUE(tray.has_value());
    std::map<std::string, Paths> awaiting;
    for (const TrayProjectEntry& entry : tray->projects) awaiting.emplace(entry.project_id, entry.awaiting_review);
    EXPECT_EQ(awaiting, (std::map<std::string, Paths>{
                            {waiting, {"AGENTS.md"}}, {applied, {}}, {previewed, {}}, {malformed, {}}}));
}

}  // namespace
}  // namespace quillset
