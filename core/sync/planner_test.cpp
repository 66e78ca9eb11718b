// test-label: planning
#include "core/sync/planner.hpp"

#include <array>
#include <map>
#include <random>
#include <type_traits>
#include <variant>

#include <gtest/gtest.h>

#include "core/domain/validation.hpp"

#include "testing/fake_clock.hpp"

namespace quillset {
namespace {

constexpr const char* kProjectId = "6f1c2b1e-8a8e-4c53-9a39-1f0d8f1e2a11";

std::optional<SnapshotEntry> entry(const char* hash, std::optional<std::string> version = std::nullopt) {
    if (hash == nullptr) return std::nullopt;
    return SnapshotEntry{.relative_path = "docs/a.md",
                         .content_hash = hash,
                         .size_bytes = 7,
                         .remote_version_id = std::move(version),
                         .origin = "cloud"};
}

const SnapshotEntry* ptr(const std::optional<SnapshotEntry>& e) { return e ? &*e : nullptr; }

TEST(PlanPathAction, DecidesEachCombinationOfBaseLocalAndRemote) {
    const std::optional<std::string> base_version = "rev-base";
    using O = std::optional<std::string>;
    struct Row {
        const char* base;
        const char* local;
        const char* remote;
        PlannedAction expected;
    };
    const std::string path = "docs/a.md";
    const Row rows[] = {
        {nullptr, nullptr, nullptr, UnchangedPath{path}},
        {nullptr, "L", nullptr, PlannedUpload{path, "L", O(), base_version, 7}},
        {nullptr, nullptr, "R", PlannedDownload{path, "R", O(), base_version, 7, "cloud"}},
        {nullptr, "X", "X", PlannedBaseAdvance{path, "X", base_version}},
        {nullptr, "L", "R",
         SyncConflict{path, O(), "L", "R", ConflictKind::DivergentCreations,
                      "File was created independently on both local and remote with divergent content"}},
        {"B", nullptr, nullptr, PlannedBaseAdvance{path, O(), base_version}},
        {"B", nullptr, "B", PlannedRemoteDeletion{path, "B", base_version}},
        {"B", nullptr, "R",
         SyncConflict{path, "B", O(), "R", ConflictKind::LocalDeletedRemoteModified,
                      "File was deleted locally while modified remotely"}},
        {"B", "B", nullptr, PlannedLocalDeletion{path, "B"}},
        {"B", "L", nullptr,
         SyncConflict{path, "B", "L", O(), ConflictKind::LocalModifiedRemoteDeleted,
                      "File was modified locally while deleted remotely"}},
        {"B", "B", "B", UnchangedPath{path}},
        {"B", "B", "R", PlannedDownload{path, "R", "B", base_version, 7, "cloud"}},
        {"B", "L", "B", PlannedUpload{path, "L", "B", base_version, 7}},
        {"B", "X", "X", PlannedBaseAdvance{path, "X", base_version}},
        {"B", "L", "R",
         SyncConflict{path, "B", "L", "R", ConflictKind::DivergentModifications,
                      "Local and remote files were modified concurrently with divergent content"}},
    };
    for (const Row& row : rows) {
        const auto base = entry(row.base);
        const auto local = entry(row.local);
        const auto remote = entry(row.remote);
        EXPECT_EQ(plan_path_action(path, ptr(base), ptr(local), ptr(remote), base_version), row.expected)
            << (row.base ? row.base : "-") << " " << (row.local ? row.local : "-") << " "
            << (row.remote ? row.remote : "-");
    }
}

TEST(PlanPathAction, TakesTheRemoteVersionTokenAndTheNormalizedKey) {
    const auto remote = entry("R", "rev-remote");
    const SnapshotEntry hashless{.relative_path = "docs/a.md"};
    // The remote entry's own version wins over the base version for downloads.
    EXPECT_EQ(plan_path_action("docs//a.md", nullptr, &hashless, ptr(remote), "rev-base"),
              PlannedAction(PlannedDownload{"docs/a.md", "R", std::nullopt, "rev-remote", 7, "cloud"}));
    // No token anywhere: no version on the step.
    EXPECT_EQ(plan_path_action("docs/a.md", nullptr, nullptr, ptr(entry("R")), std::nullopt),
              PlannedAction(PlannedDownload{"docs/a.md", "R", std::nullopt, std::nullopt, 7, "cloud"}));
    // A path that cannot be normalized is kept as given.
    EXPECT_EQ(plan_path_action("../x", nullptr, nullptr, nullptr, std::nullopt), PlannedAction(UnchangedPath{"../x"}));
}

SnapshotEntry at(std::string path, std::string hash, std::optional<std::uint64_t> size = std::nullopt) {
    return SnapshotEntry{.relative_path = std::move(path), .content_hash = std::move(hash), .size_bytes = size};
}

SyncPlanInput input_with_deletions(int count) {
    SyncPlanInput input{.project_id = kProjectId};
    for (int i = 0; i < count; ++i) {
        const std::string path = "f" + std::to_string(i) + ".md";
        input.base.push_back(at(path, "h" + std::to_string(i)));
        input.remote.push_back(at(path, "h" + std::to_string(i)));
    }
    return input;
}

TEST(PlanSync, GuardsAgainstMassDeletionAboveTheLimit) {
    const auto five = plan_sync(input_with_deletions(5), {5, false});
    ASSERT_TRUE(five);
    EXPECT_EQ(five->remote_deletions.size(), 5U);
    EXPECT_FALSE(five->summary.deletion_threshold_exceeded);
    EXPECT_FALSE(five->summary.requires_confirmation);

    const auto six = plan_sync(input_with_deletions(6), {5, false});
    ASSERT_TRUE(six);
    EXPECT_TRUE(six->summary.deletion_threshold_exceeded);
    EXPECT_TRUE(six->summary.requires_confirmation);
    EXPECT_TRUE(six->summary.is_clean);
    EXPECT_EQ(six->summary.total_actions, 6U);

    const auto bulk = plan_sync(input_with_deletions(40), {5, true});
    ASSERT_TRUE(bulk);
    EXPECT_FALSE(bulk->summary.deletion_threshold_exceeded);
    EXPECT_FALSE(bulk->summary.requires_confirmation);
}

TEST(PlanSync, SortsPathsAndFillsTheSummary) {
    testing::ManualClock clock(Timestamp::from_unix(1'700'000'000));
    SyncPlanInput input{.project_id = kProjectId};
    input.base = {at("same.md", "s"), at("conflict.md", "b")};
    input.local = {at("z-new.md", "n", 3), at("same.md", "s"), at("conflict.md", "l"), at("a-new.md", "old")};
    input.remote = {at("same.md", "s"), at("conflict.md", "r"), at("a-new.md", "a")};
    input.local.push_back(at("a-new.md", "a"));  // a later entry of a path replaces the earlier one
    const auto plan = plan_sync(input, {}, clock);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->uploads.size(), 1U);
    EXPECT_EQ(plan->uploads[0].relative_path, "z-new.md");
    ASSERT_EQ(plan->advance_base.size(), 1U);
    EXPECT_EQ(plan->advance_base[0], (PlannedBaseAdvance{"a-new.md", "a", std::nullopt}));
    ASSERT_EQ(plan->conflicts.size(), 1U);
    EXPECT_EQ(plan->unchanged_count, 1U);
    EXPECT_EQ(plan->created_at, clock.now());
    const SyncPlanSummary& summary = plan->summary;
    EXPECT_EQ(summary.upload_count, 1U);
    EXPECT_EQ(summary.advance_base_count, 1U);
    EXPECT_EQ(summary.conflict_count, 1U);
    EXPECT_EQ(summary.unchanged_count, 1U);
    EXPECT_EQ(summary.total_actions, 2U);
    EXPECT_TRUE(summary.requires_confirmation);
    EXPECT_FALSE(summary.is_clean);
    EXPECT_FALSE(summary.stale_remote_detected);
}

TEST(PlanSync, OneConflictAloneHasNoActionsButNeedsConfirmation) {
    SyncPlanInput input{.project_id = kProjectId};
    input.local = {at("a.md", "l")};
    input.remote = {at("a.md", "r")};
    const auto plan = plan_sync(input, {});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->summary.total_actions, 0U);
    EXPECT_TRUE(plan->summary.requires_confirmation);
    EXPECT_FALSE(plan->summary.is_clean);
}

TEST(PlanSync, RefusesAMovedRevisionABadProjectAndABadPath) {
    SyncPlanInput input{.project_id = kProjectId, .base_remote_version = "abc", .current_remote_version = "def"};
    auto stale = plan_sync(input, {});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().code, ErrorCode::StaleRemoteError);
    EXPECT_EQ(stale.error().message, "Remote storage revision changed from 'abc' to 'def'. Re-plan required.");
    EXPECT_FALSE(stale.error().details);

    input.current_remote_version = std::nullopt;
    EXPECT_TRUE(plan_sync(input, {}));
    input.current_remote_version = "abc";
    EXPECT_TRUE(plan_sync(input, {}));

    input.project_id = "not-a-uuid";
    EXPECT_EQ(plan_sync(input, {}).error().message, "Project ID 'not-a-uuid' is not a valid UUID");

    input.project_id = kProjectId;
    input.remote = {at("../escape.md", "r")};
    EXPECT_EQ(plan_sync(input, {}).error().code, ErrorCode::SecurityViolation);
}

TEST(PlanSync, NoEntryIsPlannedOntoAnotherFilesPath) {
    // Each planned path is normalized again for its record. An entry whose key
    // that second pass would change (here onto "AGENTS.md", whose local edit is
    // unsynced) ends the plan instead of becoming a download over that file.
    SyncPlanInput input{.project_id = kProjectId};
    input.base = {at("AGENTS.md", "b")};
    input.local = {at("AGENTS.md", "edited")};
    input.remote = {at("AGENTS.md", "b"), at("%20AGENTS.md", "r")};
    const auto plan = plan_sync(input, {});
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error(), AppError::validation("Relative path cannot begin or end with white space: %20AGENTS.md"));
}

// The plan of snapshots in any order, with paths repeated and paths written
// in other forms, is the plan the rule gives: every key (the normalized path)
// once in byte order, the later entry of a key within one snapshot winning.
TEST(PlanSync, AnyOrderRepeatsAndOtherSpellingsPlanAsTheRuleSays) {
    const std::vector<std::string> spellings = {"a.md", "./a.md", "b/c.md", "b\\c.md", "b//c.md", "\u00e9.md",
                                                "e\u0301.md", "z.md", "Z.md", ".agents/x.md", "a.md/"};
    const std::vector<std::optional<std::string>> hashes = {std::nullopt, "h1", "h2"};
    std::mt19937 random(20260101);
    const auto pick = [&](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); };
    testing::ManualClock clock;
    for (int round = 0; round < 300; ++round) {
        SyncPlanInput input{.project_id = kProjectId, .base_remote_version = "v1", .current_remote_version = "v1"};
        for (auto* side : {&input.base, &input.local, &input.remote}) {
            for (std::size_t n = pick(8); n > 0; --n) {
                side->push_back(SnapshotEntry{.relative_path = spellings[pick(spellings.size())],
                                              .content_hash = hashes[pick(hashes.size())],
                                              .size_bytes = pick(3),
                                              .remote_version_id = pick(2) == 0 ? std::nullopt : std::optional<std::string>("v2")});
            }
        }
        // The rule, spelled out: one ordered map of keys.
        std::map<std::string, std::array<const SnapshotEntry*, 3>> keys;
        const std::vector<SnapshotEntry>* sides[] = {&input.base, &input.local, &input.remote};
        for (std::size_t side = 0; side < 3; ++side) {
            for (const SnapshotEntry& e : *sides[side]) keys[*normalize_relative_path(e.relative_path)][side] = &e;
        }
        SyncPlan expected;
        for (const auto& [key, entries] : keys) {
            std::visit(
                [&]<typename Step>(const Step& step) {
                    if constexpr (std::is_same_v<Step, UnchangedPath>) ++expected.unchanged_count;
                    else if constexpr (std::is_same_v<Step, PlannedUpload>) expected.uploads.push_back(step);
                    else if constexpr (std::is_same_v<Step, PlannedDownload>) expected.downloads.push_back(step);
                    else if constexpr (std::is_same_v<Step, PlannedBaseAdvance>) expected.advance_base.push_back(step);
                    else if constexpr (std::is_same_v<Step, PlannedRemoteDeletion>) expected.remote_deletions.push_back(step);
                    else if constexpr (std::is_same_v<Step, PlannedLocalDeletion>) expected.local_deletions.push_back(step);
                    else expected.conflicts.push_back(step);
                },
                plan_path_action(key, entries[0], entries[1], entries[2], input.base_remote_version));
        }
        const auto plan = plan_sync(input, {}, clock);
        ASSERT_TRUE(plan) << plan.error().to_string();
        EXPECT_EQ(plan->uploads, expected.uploads);
        EXPECT_EQ(plan->downloads, expected.downloads);
        EXPECT_EQ(plan->advance_base, expected.advance_base);
        EXPECT_EQ(plan->remote_deletions, expected.remote_deletions);
        EXPECT_EQ(plan->local_deletions, expected.local_deletions);
        EXPECT_EQ(plan->conflicts, expected.conflicts);
        EXPECT_EQ(plan->unchanged_count, expected.unchanged_count);
    }
}

TEST(PlanSync, DetectsMovesOnlyWithOneCandidate) {
    // Moved locally: the old path is gone, the new one holds the same content.
    SyncPlanInput moved{.project_id = kProjectId};
    moved.base = {at("old.md", "c")};
    moved.remote = {at("old.md", "c")};
    moved.local = {at("new.md", "c", 12)};
    auto plan = plan_sync(moved, {});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->remote_deletions.size(), 1U);
    EXPECT_EQ(plan->uploads.size(), 1U);
    ASSERT_EQ(plan->detected_moves.size(), 1U);
    EXPECT_EQ(plan->detected_moves[0], (DetectedMove{"old.md", "new.md", "c", 12, false}));

    // Two new files with the content of one deleted file: ambiguous, no move.
    SyncPlanInput twice = moved;
    twice.local.push_back(at("other.md", "c"));
    plan = plan_sync(twice, {});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->uploads.size(), 2U);
    EXPECT_TRUE(plan->detected_moves.empty());

    // Two deleted files with the same content and one new file: both point to it.
    SyncPlanInput merged = moved;
    merged.base.push_back(at("old2.md", "c"));
    merged.remote.push_back(at("old2.md", "c"));
    plan = plan_sync(merged, {});
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->detected_moves.size(), 2U);
    EXPECT_EQ(plan->detected_moves[1].old_path, "old2.md");
    EXPECT_EQ(plan->detected_moves[1].new_path, "new.md");

    // Moved on the remote side.
    SyncPlanInput remote_move{.project_id = kProjectId};
    remote_move.base = {at("old.md", "c")};
    remote_move.local = {at("old.md", "c")};
    remote_move.remote = {at("new.md", "c", 4)};
    plan = plan_sync(remote_move, {});
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->detected_moves.size(), 1U);
    EXPECT_EQ(plan->detected_moves[0], (DetectedMove{"old.md", "new.md", "c", 4, true}));
}

}  // namespace
}  // namespace quillset
