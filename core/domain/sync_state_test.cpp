// test-label: records
#include "core/domain/sync_state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/common/uuid.hpp"
#include "testing/fake_clock.hpp"

namespace quillset {
namespace {

// A well-formed UUID, because the records check the form of their project ID and the cases below
// must get past that check to reach the later ones.
const std::string kProject = "6f1c2b7a-8d3e-4f5a-9b6c-7d8e9f0a1b2c";
// Parentheses matter here: they select the count-and-character constructor and give 64 letters,
// the length of a SHA-256 in hex. Braces would build a two-character string instead.
const std::string kHash(64, 'a');
// The second accepted spelling, with a prefix and upper-case digits. Tests use it to show that
// such a hash passes validation and is stored as given.
const std::string kOtherHash = "sha256:" + std::string(64, 'B');

// Builds the expected error around the rejected text, so that when several hashes are malformed
// the comparison also proves which one was reported.
AppError bad_hash(std::string_view value) {
    return AppError::validation(fmt::format("Invalid SHA-256 hash format: '{}'", value));
}

TEST(FileStateTest, NewStateNormalizesAndChecksHashes) {
    // The clock is passed in so that the stored time can be compared for equality; the system
    // clock could move between the two readings.
    const testing::ManualClock clock;
    auto state = FileState::create(kProject, ".\\notes\\a.md", kHash, kOtherHash, "any version text",
                                   Timestamp::from_unix(5), clock);
    ASSERT_TRUE(state.has_value()) << state.error().message;
    EXPECT_TRUE(uuid::parse(state->id).has_value());
    // The leading ".\" is dropped and the remaining backslash becomes a forward slash.
    EXPECT_EQ(state->relative_path, "notes/a.md");
    // The prefix and the upper-case digits survive: the hash is checked but not rewritten.
    EXPECT_EQ(state->base_hash, kOtherHash);
    EXPECT_EQ(state->updated_at, clock.now());
    EXPECT_FALSE(state->provider_metadata_json.has_value());
    EXPECT_TRUE(state->validate().has_value());

    // The local hash is checked before the base hash.
    EXPECT_EQ(FileState::create(kProject, "a.md", "x", "y", std::nullopt, std::nullopt).error(), bad_hash("x"));
    // The hash "x" is malformed too, so getting the security error shows that the path is examined
    // before the hashes.
    EXPECT_EQ(FileState::create(kProject, "../a.md", "x", std::nullopt, std::nullopt, std::nullopt).error().code,
              ErrorCode::SecurityViolation);
    // All three arguments are bad here. Together with the case above this fixes the order as
    // project ID, then path, then hashes.
    EXPECT_EQ(FileState::create("", "../a.md", "x", std::nullopt, std::nullopt, std::nullopt).error().message,
              "Project ID cannot be empty");

    // Both identities are blanked at once, so the message shows that the record's own ID is looked
    // at before the project ID.
    state->id = "";
    state->project_id = "";
    EXPECT_EQ(state->validate().error().message, "FileState ID cannot be empty");
}

TEST(PendingChangeTest, NewChangeIsPendingWithoutRetries) {
    // A missing content hash is accepted for each change type, not just for deletions.
    for (auto type : {ChangeType::Create, ChangeType::Modify, ChangeType::Delete}) {
        auto change = PendingChange::create(kProject, "a/b.md", type, std::nullopt);
        ASSERT_TRUE(change.has_value());
        EXPECT_EQ(change->retry_count, 0u);
        EXPECT_EQ(change->status, PendingStatus::Pending);
        EXPECT_FALSE(change->content_hash.has_value());
        EXPECT_TRUE(change->validate().has_value());
    }
    EXPECT_EQ(PendingChange::create(kProject, "a.md", ChangeType::Modify, "zz").error(), bad_hash("zz"));
    auto change = PendingChange::create(kProject, "a.md", ChangeType::Modify, kHash);
    ASSERT_TRUE(change.has_value());
    // The fields are public, so a record can become invalid after creation; validate() has to
    // check again what create() guaranteed.
    change->id = "not-a-uuid";
    EXPECT_EQ(change->validate().error().message, "PendingChange ID 'not-a-uuid' is not a valid UUID");
}

TEST(SyncActivityTest, ConstructorChecksSummaryFirstValidatorLast) {
    const testing::ManualClock clock;
    auto activity = SyncActivity::create(kProject, SyncActivityStatus::Success, "  pushed   2 files  ", std::nullopt,
                                         clock);
    ASSERT_TRUE(activity.has_value());
    // Only the outer blanks are trimmed; the run of three spaces inside the summary stays.
    EXPECT_EQ(activity->summary, "pushed   2 files");
    EXPECT_EQ(activity->created_at, clock.now());

    // Constructor: the summary comes before the project identity.
    EXPECT_EQ(SyncActivity::create("bad", SyncActivityStatus::Failed, "   ", std::nullopt).error(),
              AppError::validation("SyncActivity summary cannot be empty"));
    // Validator: identities come before the summary.
    activity->summary = " ";
    // The summary is already blank at this point, so two faults compete and the identity error has
    // to win.
    activity->project_id = "bad";
    EXPECT_EQ(activity->validate().error().message, "Project ID 'bad' is not a valid UUID");
    // Removing the project clears the identity error, and the blank summary that was hidden behind
    // it is reported.
    activity->project_id.reset();
    EXPECT_EQ(activity->validate().error().message, "SyncActivity summary cannot be empty");
    activity->summary = "ok";
    EXPECT_TRUE(activity->validate().has_value());  // no project is fine
}

TEST(EnumTextTest, SyncActivityStatus) {
    EXPECT_EQ(parse_sync_activity_status("  In_Progress "), SyncActivityStatus::InProgress);
    EXPECT_EQ(parse_sync_activity_status("INPROGRESS"), SyncActivityStatus::InProgress);
    EXPECT_EQ(parse_sync_activity_status("alreadysyncing"), SyncActivityStatus::AlreadySyncing);
    // The message quotes the trimmed, lower-cased text rather than the input, unlike the
    // reconciliation parser below.
    EXPECT_EQ(parse_sync_activity_status(" Running").error(),
              AppError::validation("Invalid sync activity status: 'running'"));
    for (auto status : {SyncActivityStatus::Success, SyncActivityStatus::Conflict, SyncActivityStatus::Failed,
                        SyncActivityStatus::InProgress, SyncActivityStatus::AlreadySyncing}) {
        // Round trip: each status must be readable from its own stored text, so a new enumerator
        // belongs in this list as well.
        EXPECT_EQ(parse_sync_activity_status(to_text(status)), status);
    }
    EXPECT_EQ(to_text(ChangeType::Delete), "delete");
    EXPECT_EQ(to_text(PendingStatus::Processing), "processing");
}

TEST(EnumTextTest, ReconciliationDecisionTypeIsExact) {
    EXPECT_EQ(parse_reconciliation_decision_type("keep_local_only"), ReconciliationDecisionType::KeepLocalOnly);
    EXPECT_EQ(parse_reconciliation_decision_type("apply_move_or_rename"),
              ReconciliationDecisionType::ApplyMoveOrRename);
    // One text differs only in case and the other only by a trailing blank. Both must fail, and
    // the message repeats the input unchanged, blank included.
    for (std::string text : {"Keep_Local_Only", "keep_local_only "}) {
        EXPECT_EQ(parse_reconciliation_decision_type(text).error(),
                  AppError::validation("Invalid reconciliation decision type: '" + text + "'"));
    }
}

TEST(ReconciliationDecisionTest, HashesAreCheckedLocalBaseRemote) {
    // The connection ID is deliberately not a UUID, since that field is stored without a check.
    auto decision = ReconciliationDecision::create(kProject, "a.md", ReconciliationDecisionType::RestoreLocally,
                                                   "not checked", "remote/dest", kHash, kHash, kOtherHash, "v1");
    ASSERT_TRUE(decision.has_value()) << decision.error().message;
    EXPECT_TRUE(decision->is_active);
    // No clock is passed, so this relies on the factory using one reading for both times; two
    // separate readings could differ.
    EXPECT_EQ(decision->created_at, decision->updated_at);
    EXPECT_EQ(decision->storage_connection_id, "not checked");
    EXPECT_TRUE(decision->validate().has_value());

    // Base and local both malformed: the local hash is reported.
    EXPECT_EQ(ReconciliationDecision::create(kProject, "a.md", ReconciliationDecisionType::KeepLocalOnly,
                                             std::nullopt, std::nullopt, "base", "local", "remote", std::nullopt)
                  .error(),
              bad_hash("local"));
    // The local hash stays valid, so the base hash is the first bad one. With the case above, this
    // gives the order local, base, remote.
    decision->base_hash = "base";
    decision->remote_hash = "remote";
    EXPECT_EQ(decision->validate().error(), bad_hash("base"));
    // Both hashes are still malformed, which shows that the ID is checked ahead of them.
    decision->id = "";
    EXPECT_EQ(decision->validate().error().message, "Decision ID cannot be empty");
}

}  // namespace
}  // namespace quillset
