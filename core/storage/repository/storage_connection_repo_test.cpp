// test-label: database
#include "core/storage/repository/storage_connection_repo.hpp"

#include <gtest/gtest.h>

#include "testing/fake_clock.hpp"
#include "testing/temp_database.hpp"

namespace quillset {
namespace {

using testing::exec_sql;
using testing::insert_test_project;
using testing::query_integer;
using testing::query_text;
using testing::TempDatabase;

class StorageConnectionRepositoryTest : public ::testing::Test {
protected:
    sqlite::Connection& db() { return temp_.connection(); }
    StorageConnection make(bool active = true) {
        clock_.advance(std::chrono::seconds(1));
        StorageConnection connection =
            StorageConnection::create(ProviderType::GitHub, "octo", "acme/context", clock_);
        connection.is_active = active;
        return connection;
    }
    std::optional<std::string> connection_of(const std::string& project) {
        return query_text(db(), "SELECT storage_connection_id FROM projects WHERE id = ?1", project);
    }

    TempDatabase temp_;
    testing::ManualClock clock_;
};

TEST_F(StorageConnectionRepositoryTest, SavingAnActiveConnectionMakesItTheOnlyOneAndMovesProjects) {
    const StorageConnection old = make();
    ASSERT_TRUE(StorageConnectionRepository::save(db(), old).has_value());
    const std::string on_old = insert_test_project(db());
    const std::string without = insert_test_project(db());
    const std::string dangling = insert_test_project(db());
    exec_sql(db(), "UPDATE projects SET storage_connection_id = ?1 WHERE id = ?2", old.id, on_old);
    exec_sql(db(), "UPDATE projects SET storage_connection_id = 'deleted-connection' WHERE id = ?1", dangling);

    const StorageConnection inactive = make(false);
    ASSERT_TRUE(StorageConnectionRepository::save(db(), inactive).has_value());
    EXPECT_EQ(connection_of(without), std::nullopt);
    EXPECT_EQ(StorageConnectionRepository::find_active(db())->value().id, old.id);

    const StorageConnection fresh = make();
    ASSERT_TRUE(StorageConnectionRepository::save(db(), fresh).has_value());
    EXPECT_EQ(query_integer(db(), "SELECT COUNT(*) FROM storage_connections WHERE is_active = 1"), 1);
    EXPECT_EQ(StorageConnectionRepository::find_active(db())->value(), fresh);
    EXPECT_EQ(connection_of(on_old), fresh.id);
    EXPECT_EQ(connection_of(without), fresh.id);
    EXPECT_EQ(connection_of(dangling), "deleted-connection");

    // Saving the old one again as active: update, created_at kept, updated_at from the record.
    StorageConnection again = old;
    again.created_at = old.created_at.plus_seconds(-50);
    again.updated_at = clock_.now().plus_seconds(10);
    again.account_name.reset();
    ASSERT_TRUE(StorageConnectionRepository::save(db(), again).has_value());
    StorageConnection expected = again;
    expected.created_at = old.created_at;
    EXPECT_EQ(StorageConnectionRepository::find_by_id(db(), old.id)->value(), expected);
    EXPECT_EQ(StorageConnectionRepository::find_active(db())->value().id, old.id);
    EXPECT_EQ(connection_of(without), old.id);

    auto listed = StorageConnectionRepository::list(db());
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 3U);
    EXPECT_EQ(listed->at(0).id, old.id);  // oldest first
}

TEST_F(StorageConnectionRepositoryTest, AFailedSaveChangesNothing) {
    const StorageConnection current = make();
    ASSERT_TRUE(StorageConnectionRepository::save(db(), current).has_value());
    const std::string project = insert_test_project(db());
    const std::string without = insert_test_project(db());
    exec_sql(db(), "UPDATE projects SET storage_connection_id = ?1 WHERE id = ?2", current.id, project);

    StorageConnection empty_id = make();
    empty_id.id = "";
    auto refused = StorageConnectionRepository::save(db(), empty_id);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), AppError::validation("Storage Connection ID cannot be empty"));

    // The final insert fails after the deactivation and the move of projects have run.
    exec_sql(db(), "CREATE TRIGGER refuse_insert BEFORE INSERT ON storage_connections "
                   "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
    auto failed = StorageConnectionRepository::save(db(), make());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, ErrorCode::DatabaseError);
    EXPECT_EQ(failed.error().details, "disk says no");
    EXPECT_FALSE(db().in_transaction());
    EXPECT_EQ(StorageConnectionRepository::find_active(db())->value(), current);
    EXPECT_EQ(connection_of(project), current.id);
    EXPECT_EQ(connection_of(without), std::nullopt);
}

TEST_F(StorageConnectionRepositoryTest, ActiveRowOrderAndTolerantProviderTexts) {
    EXPECT_EQ(StorageConnectionRepository::list(db())->size(), 0U);
    EXPECT_FALSE(StorageConnectionRepository::find_by_id(db(), "missing")->has_value());
    EXPECT_FALSE(StorageConnectionRepository::find_active(db())->has_value());

    const char* insert =
        "INSERT INTO storage_connections (id, provider_type, is_active, created_at, updated_at) "
        "VALUES (?1, ?2, 1, ?3, ?4)";
    exec_sql(db(), insert, "a", "GitHub ", "2025-01-01T00:00:00+00:00", "2025-01-05T00:00:00+00:00");
    exec_sql(db(), insert, "b", "onedrive", "2025-01-02T00:00:00+00:00", "2025-01-05T00:00:00+00:00");
    exec_sql(db(), insert, "c", "gdrive", "2025-01-03T00:00:00+00:00", "2025-01-04T00:00:00+00:00");
    auto active = StorageConnectionRepository::find_active(db());
    ASSERT_TRUE(active.has_value() && active->has_value());
    EXPECT_EQ((*active)->id, "b");  // equal updated_at: the later created_at wins
    EXPECT_EQ((*active)->provider_type, ProviderType::GitHub);
    EXPECT_EQ(StorageConnectionRepository::find_by_id(db(), "c")->value().provider_type, ProviderType::GoogleDrive);
    EXPECT_EQ(StorageConnectionRepository::find_by_id(db(), "a")->value().provider_type, ProviderType::GitHub);

    exec_sql(db(), "UPDATE storage_connections SET created_at = 'whenever' WHERE id = 'a'");
    const Timestamp before = SystemClock::instance().now();
    EXPECT_GE(StorageConnectionRepository::find_by_id(db(), "a")->value().created_at, before);

    // A broken row fails the lookup even when it is not the answer.
    exec_sql(db(), "UPDATE storage_connections SET provider_type = x'00' WHERE id = 'c'");
    EXPECT_EQ(StorageConnectionRepository::find_active(db()).error().code, ErrorCode::DatabaseError);
}

}  // namespace
}  // namespace quillset
