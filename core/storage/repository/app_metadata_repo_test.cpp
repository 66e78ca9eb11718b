// test-label: database
#include "core/storage/repository/app_metadata_repo.hpp"

#include <gtest/gtest.h>

#include "core/storage/repository/storage_connection_repo.hpp"
#include "testing/temp_database.hpp"

namespace quillset {
namespace {

using testing::exec_sql;
using testing::insert_test_project;
using testing::query_integer;
using testing::query_text;
using testing::TempDatabase;

// Runs the metadata repository against a temporary database that belongs to one test, since
// GoogleTest builds a new fixture object per test. store() plants raw text under a key, so a test
// can hold values the repository would not write itself. Checks look at the answer and then at the
// table, through rows() or the stored text, because part of the contract is which reads leave the
// table as it was and which one writes.
class AppMetadataTest : public ::testing::Test {
protected:
    sqlite::Connection& db() { return temp_.connection(); }
    void store(std::string_view key, std::string_view value) {
        exec_sql(db(), "INSERT OR REPLACE INTO app_metadata (key, value) VALUES (?1, ?2)", key, value);
    }
    std::int64_t rows() { return query_integer(db(), "SELECT COUNT(*) FROM app_metadata"); }

    TempDatabase temp_;
};

TEST_F(AppMetadataTest, SettingsRoundTripAndUnreadableValuesGiveTheDefaults) {
    // Taken before the read: defaults carry the time at which they were made, so this is the lower
    // bound for updated_at below.
    const Timestamp before = SystemClock::instance().now();
    auto defaults = AppMetadataRepository::get_user_settings(db());
    ASSERT_TRUE(defaults.has_value());
    EXPECT_TRUE(defaults->minimize_to_tray_on_close && defaults->notifications_enabled && defaults->notify_on_conflict &&
                defaults->notify_on_auth_expiry && defaults->notify_on_project_discovery);
    EXPECT_FALSE(defaults->auto_start_on_login);
    EXPECT_GE(defaults->updated_at, before);
    EXPECT_EQ(rows(), 0);

    UserSettings chosen;
    chosen.minimize_to_tray_on_close = false;
    chosen.auto_start_on_login = true;
    chosen.updated_at = Timestamp::from_unix(1'767'225'600, 1'000'000);
    ASSERT_TRUE(AppMetadataRepository::save_user_settings(db(), chosen).has_value());
    EXPECT_EQ(AppMetadataRepository::get_user_settings(db()), Result<UserSettings>(chosen));
    // The key is the same as in the first save, so the row is replaced and the count stays at 1.
    ASSERT_TRUE(AppMetadataRepository::save_user_settings(db(), UserSettings{}).has_value());
    EXPECT_EQ(rows(), 1);

    // The third text is valid JSON with one known field set to false, yet the read gives true: an
    // incomplete object is dropped as a whole, not merged with the defaults.
    for (const char* unreadable : {"{}", "not json", R"({"minimizeToTrayOnClose":false})", "[false]"}) {
        SCOPED_TRACE(unreadable);
        store(AppMetadataRepository::kUserSettingsKey, unreadable);
        auto read = AppMetadataRepository::get_user_settings(db());
        ASSERT_TRUE(read.has_value());
        EXPECT_TRUE(read->minimize_to_tray_on_close);
        EXPECT_EQ(query_text(db(), "SELECT value FROM app_metadata WHERE key = 'user_settings'"), unreadable);
    }
}

TEST_F(AppMetadataTest, StoredOnboardingVersionsParseStrictlyAsUnsignedDecimal) {
    // One leading plus sign is accepted and the rest must be digits, so a space, a second plus or
    // a decimal point gives 0. The largest 32-bit value, 4294967295, still reads, and one more
    // gives 0.
    const std::vector<std::pair<const char*, std::uint32_t>> cases = {
        {"2", 2}, {"+3", 3}, {"4294967295", 4294967295U}, {" 3", 0}, {"-1", 0}, {"abc", 0}, {"", 0}, {"+", 0},
        {"4294967296", 0}, {"++1", 0}, {"1.0", 0},
    };
    insert_test_project(db());  // must not matter while a value is stored
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        store(AppMetadataRepository::kOnboardingVersionKey, stored);
        // With a project in place a derived answer would be 1. An expected 0 therefore shows that
        // unreadable text still counts as a stored value and stops the derivation.
        EXPECT_EQ(AppMetadataRepository::get_onboarding_version(db()), Result<std::uint32_t>(expected));
        EXPECT_EQ(query_text(db(), "SELECT value FROM app_metadata WHERE key = 'onboarding_version'"), stored);
    }
}

TEST_F(AppMetadataTest, MissingOnboardingVersionIsDerivedFromExistingData) {
    // With no projects and no connections the answer is 0, and it is not stored, so a later call
    // can still derive 1.
    EXPECT_EQ(AppMetadataRepository::get_onboarding_version(db()), Result<std::uint32_t>(0U));
    EXPECT_EQ(AppMetadataRepository::get_value(db(), AppMetadataRepository::kOnboardingVersionKey),
              Result<std::optional<std::string>>(std::nullopt));

    ASSERT_TRUE(StorageConnectionRepository::save(db(), StorageConnection::create(ProviderType::Dropbox, "me", "/"))
                    .has_value());
    EXPECT_EQ(AppMetadataRepository::get_onboarding_version(db()), Result<std::uint32_t>(1U));
    EXPECT_EQ(query_text(db(), "SELECT value FROM app_metadata WHERE key = 'onboarding_version'"), "1");

    // A stored 0 differs from a missing value: the connection saved above still exists, but the
    // answer stays 0 instead of being derived as 1 again.
    ASSERT_TRUE(AppMetadataRepository::set_onboarding_version(db(), 0).has_value());
    EXPECT_EQ(query_text(db(), "SELECT value FROM app_metadata WHERE key = 'onboarding_version'"), "0");
    EXPECT_EQ(AppMetadataRepository::get_onboarding_version(db()), Result<std::uint32_t>(0U));
}

TEST_F(AppMetadataTest, UnreadableProjectListCountsAsEmpty) {
    const std::string project = insert_test_project(db());
    // A blob in the id column makes the project row unreadable as text. The row is still there,
    // but the answer is 0 with no error, and nothing is written.
    exec_sql(db(), "UPDATE projects SET id = x'00' WHERE id = ?1", project);
    EXPECT_EQ(AppMetadataRepository::get_onboarding_version(db()), Result<std::uint32_t>(0U));
    EXPECT_EQ(rows(), 0);
}

}  // namespace
}  // namespace quillset
