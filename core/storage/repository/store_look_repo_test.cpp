// test-label: database
#include "core/storage/repository/store_look_repo.hpp"

#include <gtest/gtest.h>

#include "testing/result_assertions.hpp"
#include "testing/temp_database.hpp"

namespace quillset {
namespace {

using testing::exec_sql;
using testing::query_integer;
using testing::succeeded;
using testing::TempDatabase;

void add_connection(sqlite::Connection& db, std::string_view id) {
    exec_sql(db,
             "INSERT INTO storage_connections (id, provider_type, is_active, created_at, updated_at) "
             "VALUES (?1, 'dropbox', 1, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
             id);
}

// A look is kept per connection and key, its files written only where they
// changed, and goes with the connection.
TEST(StoreLookRepositoryTest, KeepsALookPerConnectionAndKeyWritingOnlyTheFilesThatChanged) {
    TempDatabase temp;
    auto& db = temp.connection();
    add_connection(db, "c1");
    add_connection(db, "c2");
    EXPECT_EQ(StoreLookRepository::find(db, "c1", "acme/widgets"), Result<std::optional<StoreLook>>(std::nullopt));

    StoreLook look{.position = "cursor-1"};
    look.files["AGENTS.md"] = LookedFile{.marks = "rev1 ch1",
                                         .content_hash = std::string(64, 'a'),
                                         .size_bytes = 12,
                                         .written_at = Timestamp::from_unix(1'767'225'600),
                                         .listed_hash = std::string(64, 'b'),
                                         .listed_since = Timestamp::from_unix(1'767'225'660)};
    look.files[".cursor/rules/a.mdc"] = LookedFile{.marks = "rev2 ch2", .size_bytes = 3};
    ASSERT_TRUE(succeeded(StoreLookRepository::replace(db, "c1", "acme/widgets", nullptr, look)));
    EXPECT_EQ(StoreLookRepository::find(db, "c1", "acme/widgets"), Result<std::optional<StoreLook>>(look));
    EXPECT_EQ(StoreLookRepository::find(db, "c2", "acme/widgets"), Result<std::optional<StoreLook>>(std::nullopt));

    // A file gone and one changed; a row the earlier look did not change is left as it is.
    StoreLook next = look;
    next.position = "cursor-2";
    next.files.erase(".cursor/rules/a.mdc");
    next.files["AGENTS.md"].marks = "rev3 ch3";
    next.files["AGENTS.md"].content_hash.clear();
    next.files["CLAUDE.md"] = LookedFile{.marks = "rev4 ch4"};
    exec_sql(db, "CREATE TEMP TABLE written (path TEXT)");
    exec_sql(db, "CREATE TEMP TRIGGER noted AFTER UPDATE ON store_look_files BEGIN "
                 "INSERT INTO written VALUES (new.relative_path); END");
    ASSERT_TRUE(succeeded(StoreLookRepository::replace(db, "c1", "acme/widgets", &look, next)));
    EXPECT_EQ(StoreLookRepository::find(db, "c1", "acme/widgets"), Result<std::optional<StoreLook>>(next));
    EXPECT_EQ(query_integer(db, "SELECT COUNT(*) FROM written WHERE path = 'AGENTS.md'"), 1);

    exec_sql(db, "DELETE FROM storage_connections WHERE id = 'c1'");
    EXPECT_EQ(StoreLookRepository::find(db, "c1", "acme/widgets"), Result<std::optional<StoreLook>>(std::nullopt));
    EXPECT_EQ(query_integer(db, "SELECT COUNT(*) FROM store_look_files"), 0);
}

}  // namespace
}  // namespace quillset
