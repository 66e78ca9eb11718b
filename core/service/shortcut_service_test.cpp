// test-label: shortcuts
#include "core/service/shortcut_service.hpp"

#include <gtest/gtest.h>

#include "core/storage/repository/shortcut_setting_repo.hpp"
#include "testing/fake_clock.hpp"
#include "testing/result_assertions.hpp"
#include "testing/temp_database.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

using enum ShortcutScope;
using enum ShortcutRegistrationStatus;
using testing::error_of;
using testing::succeeded;

// Throws where a test would use ASSERT, because gtest's fatal assertions need a function returning
// void and this one runs inside a member initializer.
Database migrated_database(const std::filesystem::path& path) {
    Database database = testing::open_test_database(path);
    if (!database.migrate()) throw std::runtime_error("migrating the test database failed");
    return database;
}

// Gives each test its own migrated database file and a clock that moves only when told to. dir_
// must stay declared before db_, whose initializer uses its path; destruction runs in reverse, so
// the database goes before its directory. The helpers that touch the table lock db_ themselves, so
// a test must not hold that lock when it calls one.
class ShortcutServiceTest : public ::testing::Test {
protected:
    // A binding stored directly, as an earlier session (or an older version) left it.
    void store(std::string_view action, std::string_view keys, ShortcutScope scope, bool enabled = true) {
        auto binding = ShortcutSetting::create(action, keys, scope, clock_);
        ASSERT_TRUE(succeeded(binding));
        binding->is_enabled = enabled;
        auto lock = db_.lock();
        ASSERT_TRUE(succeeded(ShortcutSettingRepository::upsert(lock.connection(), *binding)));
    }

    // The stored key combination of an action; absent when it has no row.
    std::optional<std::string> stored_keys(std::string_view action) {
        // An absent result and an empty string differ here: the first means no row, the second a
        // row stored without keys.
        auto lock = db_.lock();
        return testing::query_text(lock.connection(),
                                   "SELECT key_combination FROM shortcut_settings WHERE action_id = ?1", action);
    }

    std::optional<std::string> stored_id(std::string_view action) {
        auto lock = db_.lock();
        return testing::query_text(lock.connection(), "SELECT id FROM shortcut_settings WHERE action_id = ?1",
                                   action);
    }

    // Counts rows of actions outside the catalogue as well, which list() would not show.
    std::int64_t row_count() {
        auto lock = db_.lock();
        return testing::query_integer(lock.connection(), "SELECT COUNT(*) FROM shortcut_settings");
    }

    // A failed listing is recorded by EXPECT and answered as an empty vector, so the calling test
    // goes on and its own size checks fail in turn.
    std::vector<ShortcutSettingView> list() {
        auto views = ShortcutService::list_settings(db_, clock_);
        EXPECT_TRUE(succeeded(views));
        return views.value_or(std::vector<ShortcutSettingView>{});
    }

    testing::TempDir dir_;
    DatabaseHandle db_{migrated_database(dir_ / "quillset.db")};
    testing::ManualClock clock_;
};

// The parts of a view that can be written down in advance. The id and the update time are left
// out, because a default that is not stored gets new ones on every listing.
struct ExpectedView {
    std::string action_id;
    std::optional<std::string> key_combination;
    ShortcutScope scope;
    bool is_enabled;
    ShortcutRegistrationStatus status;
};

void expect_views(const std::vector<ShortcutSettingView>& views, const std::vector<ExpectedView>& expected) {
    // Both lists are indexed together below, so their sizes must agree first. A failure here ends
    // this helper, not the test that called it.
    ASSERT_EQ(views.size(), expected.size());
    for (std::size_t i = 0; i < views.size(); ++i) {
        // Adds the action's id to each failure message in this round of the loop.
        SCOPED_TRACE(expected[i].action_id);
        EXPECT_EQ(views[i].action_id, expected[i].action_id);
        EXPECT_EQ(views[i].key_combination, expected[i].key_combination);
        EXPECT_EQ(views[i].scope, expected[i].scope);
        EXPECT_EQ(views[i].is_enabled, expected[i].is_enabled);
        EXPECT_EQ(to_text(views[i].registration_status), to_text(expected[i].status));
        EXPECT_FALSE(views[i].registration_error.has_value());
        EXPECT_FALSE(views[i].is_destructive);
    }
}

// The order is part of the expectation, since views are compared by position. An action without a
// default key shows no key at all, although its stored form is an empty string. The Global entries
// are expected as Registered and the App entries as NotRegistered.
const std::vector<ExpectedView> kDefaults = {
    {"sync.now", "CommandOrControl+Shift+S", Global, true, Registered},
    {"sync.push", "CommandOrControl+Shift+U", Global, true, Registered},
    {"sync.pull", "CommandOrControl+Shift+D", Global, true, Registered},
    {"app.open_explorer", "CommandOrControl+Shift+A", Global, true, Registered},
    {"sync.toggle_pause", std::nullopt, App, true, NotRegistered},
    {"file.save", "CommandOrControl+S", App, true, NotRegistered},
    {"file.copy_full", "CommandOrControl+Shift+C", App, true, NotRegistered},
};

// Lists twice over an empty table. The names, descriptions, default keys and scopes are compared
// with the catalogue itself, so the test pins where they come from and not their wording.
TEST_F(ShortcutServiceTest, EmptyTableListsTheCatalogueDefaultsFreshOnEveryCall) {
    const auto first = list();
    expect_views(first, kDefaults);
    const auto catalogue = default_shortcut_definitions();
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].name, catalogue[i].name);
        EXPECT_EQ(first[i].description, catalogue[i].description);
        EXPECT_EQ(first[i].default_key, catalogue[i].default_key);
        EXPECT_EQ(first[i].supported_scopes, catalogue[i].supported_scopes);
        EXPECT_EQ(first[i].updated_at, clock_.now());
    }
    const auto second = list();
    ASSERT_EQ(second.size(), first.size());
    // Each call builds its default bindings anew, so even the same action gets a different id
    // while nothing is stored.
    EXPECT_NE(second[0].id, first[0].id);
    // Proves that listing the defaults did not write them to the table.
    EXPECT_EQ(row_count(), 0);
}

// Each case seeds some rows, makes one update_setting call and then checks both the answered view
// and the row in the table, or the error and an unchanged row count.
TEST_F(ShortcutServiceTest, UpdateTable) {
    // A row present before the update; the seeding below gives each one the Global scope.
    struct Stored {
        std::string action;
        std::string keys;
        bool enabled;
    };
    struct Case {
        std::string name;
        std::vector<Stored> stored;
        std::string action;
        std::string keys;
        ShortcutScope scope;
        bool enabled;
        // On success: the view's key and status, and the key stored for the action.
        std::optional<std::string> view_keys;
        // In these cases an enabled Global binding with a key expects Registered, an enabled App
        // binding NotRegistered, and a disabled binding Disabled, even when it has no keys.
        ShortcutRegistrationStatus status;
        std::optional<std::string> stored_keys;
        // When set, the call must be refused with exactly this error, and the expected view keys,
        // status and stored keys of the case are not compared.
        std::optional<AppError> error;
    };
    const auto not_found = [](std::string id) {
        return AppError(ErrorCode::NotFound, "Shortcut not found for action '" + id + "'");
    };
    // Several cases spell one key in two ways to show that comparison happens on the normalized
    // form: the stored "ctrl+shift+s" and the requested "Shift+Ctrl+S" both become
    // "CommandOrControl+Shift+S", so they collide. The same pair passes once the request is
    // disabled, and a default that has no row, such as that of sync.now, does not collide either.
    const std::vector<Case> cases = {
        {"keys are stored canonical", {}, "file.save", "ctrl+s", App, true, "CommandOrControl+S", NotRegistered,
         "CommandOrControl+S", std::nullopt},
        {"blank keys store no binding", {}, "file.save", "  ", App, true, std::nullopt, NotRegistered, "",
         std::nullopt},
        {"key of another enabled stored binding", {{"sync.now", "ctrl+shift+s", true}}, "file.copy_full",
         "Shift+Ctrl+S", App, true, std::nullopt, NotRegistered, std::nullopt,
         AppError::conflict("Key combination 'CommandOrControl+Shift+S' is already assigned to action 'sync.now'")},
        {"the same update disabled", {{"sync.now", "ctrl+shift+s", true}}, "file.copy_full", "Shift+Ctrl+S", App,
         false, "CommandOrControl+Shift+S", Disabled, "CommandOrControl+Shift+S", std::nullopt},
        {"a disabled stored binding holds no key", {{"sync.push", "ctrl+k", false}}, "sync.now", "ctrl+k", Global,
         true, "CommandOrControl+K", Registered, "CommandOrControl+K", std::nullopt},
        {"the action's own stored binding never conflicts", {{"sync.now", "ctrl+k", true}}, "sync.now", "CTRL+K",
         Global, true, "CommandOrControl+K", Registered, "CommandOrControl+K", std::nullopt},
        {"an unstored default is never compared", {}, "file.save", "CommandOrControl+Shift+S", App, true,
         "CommandOrControl+Shift+S", NotRegistered, "CommandOrControl+Shift+S", std::nullopt},
        {"clearing stores an empty disabled app binding", {{"sync.now", "ctrl+shift+s", true}}, "sync.now", "", App,
         false, std::nullopt, Disabled, "", std::nullopt},
        {"a scope outside the supported ones is accepted", {}, "app.open_explorer", "ctrl+e", App, true,
         "CommandOrControl+E", NotRegistered, "CommandOrControl+E", std::nullopt},
        {"keys the normalizer refuses", {}, "file.save", "Ctrl+A+B", App, true, std::nullopt, NotRegistered,
         std::nullopt, AppError::validation("Multiple primary keys found in shortcut: 'A' and 'b'")},
        {"an action outside the catalogue", {}, "sync.nwo", "ctrl+j", App, true, std::nullopt, NotRegistered,
         std::nullopt, not_found("sync.nwo")},
        {"ids are compared exactly", {}, " sync.now", "ctrl+j", App, true, std::nullopt, NotRegistered, std::nullopt,
         not_found(" sync.now")},
        {"a destructive action is no catalogue action", {}, "project.delete", "ctrl+d", Global, true, std::nullopt,
         NotRegistered, std::nullopt, not_found("project.delete")},
        {"an empty action id", {}, "", "ctrl+j", App, true, std::nullopt, NotRegistered, std::nullopt,
         AppError::validation("Action ID cannot be empty")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new database for every case, so rows left by one case cannot cause a conflict in the
        // next.
        testing::TempDir dir;
        DatabaseHandle db(migrated_database(dir / "quillset.db"));
        for (const auto& row : c.stored) {
            auto binding = ShortcutSetting::create(row.action, row.keys, Global, clock_);
            ASSERT_TRUE(succeeded(binding));
            binding->is_enabled = row.enabled;
            // Released at the end of each round, so that update_setting can take the lock
            // afterwards.
            auto lock = db.lock();
            ASSERT_TRUE(succeeded(ShortcutSettingRepository::upsert(lock.connection(), *binding)));
        }
        // The count a refused update must leave behind: 1 for the conflict case with its seeded
        // row, 0 for a refusal on an empty table.
        const std::int64_t rows_before = static_cast<std::int64_t>(c.stored.size());

        // Must run before the lock on the next line, because update_setting locks the same handle
        // itself.
        auto view = ShortcutService::update_setting(db, c.action, c.keys, c.scope, c.enabled, clock_);
        auto lock = db.lock();
        // Read from the table and not from the view, as the two differ for blank keys: the view
        // shows none while the row holds an empty string.
        const auto keys = testing::query_text(
            lock.connection(), "SELECT key_combination FROM shortcut_settings WHERE action_id = ?1", c.action);
        if (c.error) {
            EXPECT_EQ(error_of(view), c.error);
            EXPECT_EQ(testing::query_integer(lock.connection(), "SELECT COUNT(*) FROM shortcut_settings"),
                      rows_before);
            continue;
        }
        ASSERT_TRUE(succeeded(view));
        EXPECT_EQ(view->action_id, c.action);
        EXPECT_EQ(view->key_combination, c.view_keys);
        EXPECT_EQ(view->scope, c.scope);
        EXPECT_EQ(view->is_enabled, c.enabled);
        EXPECT_EQ(to_text(view->registration_status), to_text(c.status));
        EXPECT_EQ(keys, c.stored_keys);
        // The scope is checked in the row too, so a view that merely echoed the request would not
        // be enough.
        EXPECT_EQ(testing::query_text(lock.connection(), "SELECT scope FROM shortcut_settings WHERE action_id = ?1",
                                      c.action),
                  std::string(to_text(c.scope)));
    }
}

// Updates one action twice, five minutes apart. The service builds a new binding for each call, so
// the equal ids show that the upsert keeps the id of the row already there, while the time moves
// on.
TEST_F(ShortcutServiceTest, UpdatedBindingKeepsItsIdentityAndShowsTheNewTime) {
    auto first = ShortcutService::update_setting(db_, "file.save", "ctrl+s", App, true, clock_);
    ASSERT_TRUE(succeeded(first));
    clock_.advance(std::chrono::minutes(5));
    auto second = ShortcutService::update_setting(db_, "file.save", "ctrl+shift+f", App, true, clock_);
    ASSERT_TRUE(succeeded(second));
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(second->id, stored_id("file.save"));
    EXPECT_EQ(second->updated_at, clock_.now());
    // Index 5 is file.save in catalogue order. The whole view can be compared because the action
    // now has a row, so its id and time are not made up anew for the listing.
    EXPECT_EQ(list()[5], *second);
}

// A refused id must leave nothing behind. Had "sync.nwo" been stored with "ctrl+j", the second
// update would meet an enabled binding with the same keys and fail with a conflict.
TEST_F(ShortcutServiceTest, RefusedUnknownActionLeavesItsKeyFreeForRealActions) {
    EXPECT_EQ(error_of(ShortcutService::update_setting(db_, "sync.nwo", "ctrl+j", App, true, clock_)),
              AppError(ErrorCode::NotFound, "Shortcut not found for action 'sync.nwo'"));
    EXPECT_EQ(row_count(), 0);
    auto bound = ShortcutService::update_setting(db_, "file.save", "ctrl+j", App, true, clock_);
    ASSERT_TRUE(succeeded(bound));
    EXPECT_EQ(bound->key_combination, "CommandOrControl+J");
}

// Starts from three rows: a rebound action, a cleared and disabled one, and one outside the
// catalogue. The reset must undo the first two, add the actions that had no row, and leave the
// third as it was.
TEST_F(ShortcutServiceTest, ResetRestoresEveryDefaultWithNewIdsAndLeavesForeignRows) {
    ASSERT_TRUE(succeeded(ShortcutService::update_setting(db_, "file.save", "ctrl+k", App, true, clock_)));
    ASSERT_TRUE(succeeded(ShortcutService::update_setting(db_, "sync.now", "", App, false, clock_)));
    // Written straight to the table, because update_setting would refuse this id.
    store("legacy.action", "ctrl+l", App);
    // Both ids are taken before the reset, so the checks can tell a replaced row from an untouched
    // one.
    const auto save_id = stored_id("file.save");
    const auto legacy_id = stored_id("legacy.action");

    auto reset = ShortcutService::reset_to_defaults(db_, clock_);
    ASSERT_TRUE(succeeded(reset));
    expect_views(*reset, kDefaults);
    // Unlike an update, a reset deletes the row before storing the default, so the id changes.
    EXPECT_NE(stored_id("file.save"), save_id);
    // This action has no default key, and the reset stores that as an empty string in a real row.
    EXPECT_EQ(stored_keys("sync.toggle_pause"), "");
    EXPECT_EQ(stored_keys("legacy.action"), "CommandOrControl+L");
    EXPECT_EQ(stored_id("legacy.action"), legacy_id);
    // Seven catalogue rows and the legacy one.
    EXPECT_EQ(row_count(), 8);
    // Every action is stored now, so the list is stable.
    EXPECT_EQ(list(), *reset);
}

TEST_F(ShortcutServiceTest, DatabaseFailuresPassThrough) {
    {
        // The block frees the lock before the calls below, each of which takes it again.
        auto lock = db_.lock();
        testing::exec_sql(lock.connection(), "DROP TABLE shortcut_settings");
    }
    const auto code = ErrorCode::DatabaseError;
    EXPECT_EQ(testing::error_code_of(ShortcutService::list_settings(db_, clock_)), code);
    EXPECT_EQ(testing::error_code_of(ShortcutService::find_setting(db_, "sync.now", clock_)), code);
    // The keys and the action id are valid, so the call gets past the checks made before the lock
    // and fails on reading the stored rows.
    EXPECT_EQ(testing::error_code_of(ShortcutService::update_setting(db_, "file.save", "ctrl+s", App, true, clock_)),
              code);
    // The delete fails first, but its result is discarded; the error seen here comes from the
    // store that follows it.
    EXPECT_EQ(testing::error_code_of(ShortcutService::reset_to_defaults(db_, clock_)), code);
}

// Needs no fixture, since dispatching takes neither a database nor a clock.
TEST(ShortcutDispatchTest, ResolvesCatalogueActionsOnly) {
    EXPECT_EQ(ShortcutService::dispatch_action("sync.now"),
              Result<ShortcutActionResult>(ShortcutActionResult{
                  .action_id = "sync.now", .success = true, .message = "Dispatched shortcut action 'Sync Now'",
                  .data = std::nullopt}));
    EXPECT_EQ(ShortcutService::dispatch_action("file.copy_full")->message,
              "Dispatched shortcut action 'Copy Context File'");
    // Ids are matched by exact case, so "Sync.Now" is unknown although "sync.now" exists.
    EXPECT_EQ(error_of(ShortcutService::dispatch_action("Sync.Now")),
              AppError(ErrorCode::NotFound, "Unknown shortcut action 'Sync.Now'"));
}

}  // namespace
}  // namespace quillset
