// test-label: database
#include "core/storage/repository/owed_put_back_repo.hpp"

#include <gtest/gtest.h>

#include "testing/temp_database.hpp"

namespace quillset {
namespace {

using testing::exec_sql;
using testing::query_integer;
using testing::TempDatabase;

// The last schema before put-backs a committed batch owes were kept.
constexpr std::size_t kBeforeOwedPutBacks = 12;

TEST(OwedPutBackRepositoryTest, AnExistingDatabaseGainsTheTableAndKeepsOnePutBackPerProjectConnectionAndPath) {
    TempDatabase temp(kBeforeOwedPutBacks);
    const std::string project = testing::insert_test_project(temp.connection());
    const std::string other = testing::insert_test_project(temp.connection());
    temp.reopen();
    ASSERT_TRUE(temp.database().migrate().has_value());

    auto& db = temp.connection();
    const Timestamp landed = Timestamp::from_unix(1'767'225'600, 250'000'000);
    const OwedPutBack agents{"AGENTS.md", "hash-1", 12, landed};
    const OwedPutBack rule{".cursor/rules/a.mdc", "hash-2", 3, landed};
    const OwedPutBack later{"AGENTS.md", "hash-3", 14, landed.plus_seconds(60)};
    const auto list = [&](std::string_view id, std::string_view connection) {
        auto listed = OwedPutBackRepository::list(db, id, connection);
        EXPECT_TRUE(listed.has_value());
        return listed.value_or(std::vector<OwedPutBack>{});
    };
    ASSERT_TRUE(OwedPutBackRepository::keep(db, project, "dropbox", {agents, rule}).has_value());
    ASSERT_TRUE(OwedPutBackRepository::keep(db, project, "other-dropbox", {agents}).has_value());
    ASSERT_TRUE(OwedPutBackRepository::keep(db, other, "dropbox", {agents}).has_value());
    EXPECT_EQ(list(project, "dropbox"), (std::vector<OwedPutBack>{rule, agents}));

    // A later manifest's bytes at a path replace what was owed there; forgetting
    // the earlier bytes then leaves the later ones owed.
    ASSERT_TRUE(OwedPutBackRepository::keep(db, project, "dropbox", {later}).has_value());
    ASSERT_TRUE(OwedPutBackRepository::forget(db, project, "dropbox", agents).has_value());
    EXPECT_EQ(list(project, "dropbox"), (std::vector<OwedPutBack>{rule, later}));
    ASSERT_TRUE(OwedPutBackRepository::forget(db, project, "dropbox", later).has_value());
    ASSERT_TRUE(OwedPutBackRepository::forget_path(db, project, "dropbox", rule.relative_path).has_value());
    EXPECT_EQ(list(project, "dropbox"), std::vector<OwedPutBack>{});
    EXPECT_EQ(list(project, "other-dropbox"), std::vector<OwedPutBack>{agents});

    // A time that does not read is the earliest one: nothing was written before it.
    exec_sql(db, "UPDATE owed_put_backs SET listed_at = 'soon' WHERE project_id = ?1", other);
    EXPECT_EQ(list(other, "dropbox"), (std::vector<OwedPutBack>{{"AGENTS.md", "hash-1", 12, Timestamp()}}));

    exec_sql(db, "DELETE FROM projects WHERE id = ?1", project);
    EXPECT_EQ(query_integer(db, "SELECT COUNT(*) FROM owed_put_backs"), 1);
}

}  // namespace
}  // namespace quillset
