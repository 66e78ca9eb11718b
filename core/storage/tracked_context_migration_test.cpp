// test-label: sync
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/storage/repository/tracked_context_repo.hpp"
#include "testing/temp_database.hpp"

namespace quillset {
namespace {

using testing::exec_sql;
using testing::query_integer;
using testing::query_text;
using testing::TempDatabase;

// The last schema without one row per tracked path.
constexpr std::size_t kBeforeUniqueTrackedPaths = 8;

TEST(TrackedContextMigrationTest, AnExistingDatabaseKeepsOneRowPerPathActiveWhenAnyDuplicateWas) {
    TempDatabase temp(kBeforeUniqueTrackedPaths);
    const std::string project = testing::insert_test_project(temp.connection());
    const std::string other = testing::insert_test_project(temp.connection());
    struct Row {
        const char* id;
        const std::string& project;
        const char* path;
        int active;
        const char* created;
    };
    for (const Row& row : {
             Row{"a-newer", project, "AGENTS.md", 1, "2025-02-02T00:00:00+00:00"},
             Row{"a-older", project, "AGENTS.md", 0, "2025-01-01T00:00:00+00:00"},
             Row{"r-first", project, ".cursor/rules", 0, "2025-01-01T00:00:00+00:00"},
             Row{"r-second", project, ".cursor/rules", 0, "2025-01-01T00:00:00+00:00"},
             Row{"c-only", project, "CLAUDE.md", 0, "2025-01-01T00:00:00+00:00"},
             Row{"o-only", other, "AGENTS.md", 1, "2025-01-01T00:00:00+00:00"},
         }) {
        exec_sql(temp.connection(),
                 "INSERT INTO tracked_contexts (id, project_id, relative_path, is_active, created_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5)",
                 row.id, row.project, row.path, row.active, row.created);
    }
    exec_sql(temp.connection(),
             "INSERT INTO file_states (id, project_id, relative_path, base_hash, updated_at) "
             "VALUES ('f', ?1, 'AGENTS.md', 'b', '2025-01-01T00:00:00+00:00')",
             project);

    temp.reopen();
    ASSERT_TRUE(temp.database().migrate().has_value());

    auto& db = temp.connection();
    EXPECT_EQ(query_integer(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = "
                                "'tracked_contexts' AND sql LIKE 'CREATE UNIQUE INDEX%(project_id, relative_path)'"),
              1);
    // The oldest row of each path stays (insertion order breaks a tie), active
    // when any of its duplicates was; the other project's row is its own.
    const auto rows = TrackedContextRepository::list_for_project(db, project);
    ASSERT_TRUE(rows.has_value());
    std::vector<std::string> kept;
    for (const TrackedContext& row : *rows) kept.push_back(row.id + (row.is_active ? " active" : " inactive"));
    EXPECT_EQ(kept, (std::vector<std::string>{"r-first inactive", "a-older active", "c-only inactive"}));
    EXPECT_EQ(query_text(db, "SELECT id FROM tracked_contexts WHERE project_id = ?1", other), "o-only");
    EXPECT_EQ(query_text(db, "SELECT base_hash FROM file_states WHERE id = 'f'"), "b");

    auto again = TrackedContext::create(project, "AGENTS.md");
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(TrackedContextRepository::insert(db, *again).has_value());
}

}  // namespace
}  // namespace quillset
