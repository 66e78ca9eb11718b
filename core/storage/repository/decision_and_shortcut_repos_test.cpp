// test-label: database
#include <gtest/gtest.h>

#include "core/storage/repository/reconciliation_decision_repo.hpp"
#include "core/storage/repository/shortcut_setting_repo.hpp"
#include "testing/fake_clock.hpp"
#include "testing/temp_database.hpp"

namespace quillset {
namespace {

using testing::exec_sql;
using testing::insert_test_project;
using testing::TempDatabase;

// Two different values of the same length, so the two hash arguments of a decision can be told
// apart.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

// Exercises the reconciliation-decision and shortcut repositories, which share a pattern: an
// upsert keyed on a natural key that keeps the id and creation time of the first record.
// decision() and shortcut() build records through the domain factories, and the manual clock is
// advanced between two versions so that their times differ. Some tests then alter a finished
// record or the stored text, to see whether the repository refuses it, tolerates it or fails the
// read. project_ is inserted through temp_, so temp_ has to be declared before it.
class DecisionAndShortcutTest : public ::testing::Test {
protected:
    sqlite::Connection& db() { return temp_.connection(); }
    ReconciliationDecision decision(std::string_view path, ReconciliationDecisionType type) {
        auto made = ReconciliationDecision::create(project_, path, type, "conn-1", "acme/context", kHashA, kHashB,
                                                   std::nullopt, "rev-1", clock_);
        EXPECT_TRUE(made.has_value());
        return *made;
    }
    ShortcutSetting shortcut(std::string_view action, std::string_view keys, ShortcutScope scope) {
        auto made = ShortcutSetting::create(action, keys, scope, clock_);
        EXPECT_TRUE(made.has_value()) << made.error().to_string();
        return *made;
    }

    TempDatabase temp_;
    testing::ManualClock clock_;
    std::string project_ = insert_test_project(temp_.connection());
};

TEST_F(DecisionAndShortcutTest, DecisionUpsertReplacesTheAnswerAndKeepsIdentity) {
    const auto first = decision("a.md", ReconciliationDecisionType::KeepLocalOnly);
    ASSERT_TRUE(ReconciliationDecisionRepository::upsert(db(), first).has_value());

    clock_.advance(std::chrono::minutes(2));
    // The optional fields are the reverse of the first record: those it filled are absent, and the
    // one it left out holds kHashB. Any value kept from the old answer would show in the
    // comparison below.
    auto second = ReconciliationDecision::create(project_, "a.md", ReconciliationDecisionType::DeleteFromBoth,
                                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt, kHashB,
                                                 std::nullopt, clock_);
    ASSERT_TRUE(second.has_value());
    second->is_active = false;
    ASSERT_TRUE(ReconciliationDecisionRepository::upsert(db(), *second).has_value());

    ReconciliationDecision expected = *second;
    // The id and created_at are the only fields expected to survive from the first record. All
    // else, including the later updated_at, comes from the second.
    expected.id = first.id;
    expected.created_at = first.created_at;
    auto all = ReconciliationDecisionRepository::list_for_project(db(), project_);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, std::vector<ReconciliationDecision>{expected});
    // The one decision was stored as inactive, so the list of active ones is empty although the
    // full list still returns it.
    EXPECT_TRUE(ReconciliationDecisionRepository::list_active_for_project(db(), project_)->empty());

    EXPECT_EQ(ReconciliationDecisionRepository::remove(db(), project_, "b.md"), Result<bool>(false));
    EXPECT_EQ(ReconciliationDecisionRepository::remove(db(), project_, "a.md"), Result<bool>(true));

    auto orphan = decision("x.md", ReconciliationDecisionType::RestoreLocally);
    // The id has the right form but belongs to no project. The record is refused by the database,
    // hence DatabaseError and not a validation error.
    orphan.project_id = "00000000-0000-4000-8000-000000000000";
    EXPECT_EQ(ReconciliationDecisionRepository::upsert(db(), orphan).error().code, ErrorCode::DatabaseError);
}

TEST_F(DecisionAndShortcutTest, DecisionTypesAreMatchedExactlyAndARejectedOneFailsTheList) {
    // "b.md" is stored before "a.md", so finding "a.md" first below shows that the list is sorted
    // by path and not by insertion.
    ASSERT_TRUE(ReconciliationDecisionRepository::upsert(db(), decision("b.md", ReconciliationDecisionType::KeepRemoteOnly))
                    .has_value());
    ASSERT_TRUE(ReconciliationDecisionRepository::upsert(db(), decision("a.md", ReconciliationDecisionType::KeepLocalOnly))
                    .has_value());
    auto listed = ReconciliationDecisionRepository::list_active_for_project(db(), project_);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 2U);
    EXPECT_EQ(listed->at(0).relative_path, "a.md");
    EXPECT_EQ(listed->at(0).decision_type, ReconciliationDecisionType::KeepLocalOnly);

    // Only the letter case is changed, and only in one of the two rows. Decision types are matched
    // exactly, so this is enough to make that row unreadable.
    exec_sql(db(), "UPDATE reconciliation_decisions SET decision_type = 'KEEP_LOCAL_ONLY' WHERE relative_path = 'a.md'");
    // Both functions have the same signature, so one loop can call them through pointers and hold
    // them to the same failure.
    for (auto list : {&ReconciliationDecisionRepository::list_for_project,
                      &ReconciliationDecisionRepository::list_active_for_project}) {
        auto failed = list(db(), project_);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().code, ErrorCode::DatabaseError);
        // The message stays general, and the cause with the rejected text is found in the details.
        EXPECT_EQ(failed.error().message, "SQLite operation failed");
        EXPECT_NE(failed.error().details->find("Invalid reconciliation decision type: 'KEEP_LOCAL_ONLY'"),
                  std::string::npos)
            << *failed.error().details;
    }
}

TEST_F(DecisionAndShortcutTest, ShortcutUpsertIsKeyedOnTheAction) {
    const auto first = shortcut("sync.now", "Ctrl+S", ShortcutScope::App);
    ASSERT_TRUE(ShortcutSettingRepository::upsert(db(), first).has_value());
    clock_.advance(std::chrono::minutes(1));
    auto second = shortcut("sync.now", "Alt+Shift+S", ShortcutScope::Global);
    second.is_enabled = false;
    ASSERT_TRUE(ShortcutSettingRepository::upsert(db(), second).has_value());
    // An empty key combination is accepted. The row is added last but listed first, since
    // "app.open" sorts before "sync.now".
    ASSERT_TRUE(ShortcutSettingRepository::upsert(db(), shortcut("app.open", "", ShortcutScope::App)).has_value());

    ShortcutSetting expected = second;
    // The action is the key, so the second record updates the first row: its keys, scope and
    // disabled flag are taken over, while the id and created_at stay.
    expected.id = first.id;
    expected.created_at = first.created_at;
    auto listed = ShortcutSettingRepository::list(db());
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 2U);
    EXPECT_EQ(listed->at(0).action_id, "app.open");
    EXPECT_EQ(listed->at(1), expected);

    // A record whose id is stored under another action collides on the primary key.
    auto stolen = shortcut("project.open", "Ctrl+O", ShortcutScope::App);
    stolen.id = first.id;
    EXPECT_EQ(ShortcutSettingRepository::upsert(db(), stolen).error().code, ErrorCode::DatabaseError);
    auto destructive = shortcut("project.delete", "Ctrl+D", ShortcutScope::App);
    // The scope is changed after the factory has accepted the record as App, so upsert() has to
    // apply the rule itself. The code is SecurityViolation, which sets this refusal apart from a
    // constraint failure in the database.
    destructive.scope = ShortcutScope::Global;
    EXPECT_EQ(ShortcutSettingRepository::upsert(db(), destructive).error().code, ErrorCode::SecurityViolation);
}

TEST_F(DecisionAndShortcutTest, StoredScopesReadTolerantly) {
    ASSERT_TRUE(ShortcutSettingRepository::upsert(db(), shortcut("a", "Ctrl+A", ShortcutScope::App)).has_value());
    // "Global" is recognised in spite of its capital letter. "window" is no known scope and reads
    // as App instead of failing the list.
    for (const auto& [stored, read] : std::vector<std::pair<const char*, ShortcutScope>>{
             {"Global", ShortcutScope::Global}, {"window", ShortcutScope::App}}) {
        exec_sql(db(), "UPDATE shortcut_settings SET scope = ?1", stored);
        EXPECT_EQ(ShortcutSettingRepository::list(db())->at(0).scope, read) << stored;
    }
    // The parser trims and ignores case but still refuses unknown text, so the fallback to App
    // belongs to reading stored rows. Its error quotes the lower-case form, as in 'window' for
    // "Window".
    EXPECT_EQ(parse_shortcut_scope(" APP "), Result<ShortcutScope>(ShortcutScope::App));
    EXPECT_EQ(parse_shortcut_scope("Window").error(), AppError::validation("Invalid shortcut scope: 'window'"));

    // The tolerance ends with the scope: text in the enabled flag fails the read.
    exec_sql(db(), "UPDATE shortcut_settings SET is_enabled = 'yes'");
    EXPECT_EQ(ShortcutSettingRepository::list(db()).error().code, ErrorCode::DatabaseError);
}

}  // namespace
}  // namespace quillset
