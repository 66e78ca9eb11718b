// test-label: database
#include "core/storage/repository/unlisted_upload_repo.hpp"

#include <gtest/gtest.h>

#include "testing/temp_database.hpp"

namespace quillset {
namespace {

using testing::exec_sql;
using testing::query_integer;
using testing::TempDatabase;

// The last schema before uploads a failed batch may have left were remembered.
constexpr std::size_t kBeforeUnlistedUploads = 10;

// Both projects are inserted while the database is still at schema 10, so the migration runs over
// existing rows and the new table has to accept uploads for projects older than itself.
TEST(UnlistedUploadRepositoryTest, AnExistingDatabaseGainsTheTableAndKeepsUploadsPerProjectAndConnection) {
    TempDatabase temp(kBeforeUnlistedUploads);
    const std::string project = testing::insert_test_project(temp.connection());
    const std::string other = testing::insert_test_project(temp.connection());
    temp.reopen();
    ASSERT_TRUE(temp.database().migrate().has_value());

    auto& db = temp.connection();
    const Timestamp sent = Timestamp::from_unix(1'767'225'600);
    const UnlistedUpload first{"AGENTS.md", "hash-1"};
    const UnlistedUpload second{"AGENTS.md", "hash-2"};
    const UnlistedUpload rule{".cursor/rules/a.mdc", "hash-3"};
    // The two "drive" calls send four uploads but leave three, because `first` is in both. The
    // expected list is not in insertion order: it agrees with sorting by path and then hash, where
    // '.' (0x2E) comes before 'A' (0x41).
    ASSERT_TRUE(UnlistedUploadRepository::remember(db, project, "drive", {first, rule}, sent).has_value());
    // The same bytes sent again are one upload; another project or store has its own.
    ASSERT_TRUE(UnlistedUploadRepository::remember(db, project, "drive", {first, second}, sent).has_value());
    ASSERT_TRUE(UnlistedUploadRepository::remember(db, project, "dropbox", {first}, sent).has_value());
    ASSERT_TRUE(UnlistedUploadRepository::remember(db, other, "drive", {first}, sent).has_value());
    EXPECT_EQ(UnlistedUploadRepository::list(db, project, "drive"),
              Result<std::vector<UnlistedUpload>>(std::vector<UnlistedUpload>{rule, first, second}));

    // `forget` takes one exact path and hash, while `forget_path` has to clear both hashes of
    // AGENTS.md in a single call.
    ASSERT_TRUE(UnlistedUploadRepository::forget(db, project, "drive", rule).has_value());
    ASSERT_TRUE(UnlistedUploadRepository::forget_path(db, project, "drive", "AGENTS.md").has_value());
    EXPECT_EQ(UnlistedUploadRepository::list(db, project, "drive"),
              Result<std::vector<UnlistedUpload>>(std::vector<UnlistedUpload>{}));
    EXPECT_EQ(UnlistedUploadRepository::list(db, project, "dropbox"),
              Result<std::vector<UnlistedUpload>>(std::vector<UnlistedUpload>{first}));

    // Two rows are left here, one for `project` under "dropbox" and one for `other` under "drive".
    // Deleting the project must take its row along, which leaves 1.
    exec_sql(db, "DELETE FROM projects WHERE id = ?1", project);
    EXPECT_EQ(query_integer(db, "SELECT COUNT(*) FROM unlisted_uploads"), 1);
}

}  // namespace
}  // namespace quillset
