// test-label: sync
#include "core/service/sync_run.hpp"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "core/domain/validation.hpp"
#include "core/service/sync_steps.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using testing::error_code_of;
using testing::InMemoryStore;
using testing::ProviderOperation;
using testing::succeeded;
using testing::SyncDevice;

// GoogleTest builds a new fixture for each test, so every test starts with an empty store and a
// new device. Tests seed the remote side straight into the store, seed the local side through the
// device, run a sync, then check the result, the recorded batch, the activities and the file
// states against each other.
class SyncRunTest : public ::testing::Test {
protected:
    std::string key() { return device_.key(); }
    std::string name() { return device_.project().display_name(); }
    // Looks at the changes recorded by the store, not at the sync result. Seeding with
    // `publish_remote` does not count as a batch: tests that only seed that way still expect false
    // here.
    bool sent_a_batch() { return !testing::sent_changes(*store_).empty(); }

    // Must stay declared before `device_`: members are initialized in declaration order, and the
    // device's initializer copies this pointer. In the other order the device would be built from
    // a pointer that does not exist yet.
    std::shared_ptr<InMemoryStore> store_ = std::make_shared<InMemoryStore>();
    SyncDevice device_{testing::in_memory_device(store_)};
};

TEST_F(SyncRunTest, ConflictsHaltTheRunWithOneActivityAndOneNotification) {
    device_.write("AGENTS.md", "local agents\n");
    device_.write("CLAUDE.md", "local claude\n");
    device_.write("GEMINI.md", "only here\n");  // an upload that must wait
    // Both paths now differ between disk and store, and no file state gives a base for either.
    // With no base, neither side can be told to be the older one, so both become conflicts.
    testing::publish_remote(*store_, key(), {{"AGENTS.md", "remote agents\n"}, {"CLAUDE.md", "remote claude\n"}});

    auto result = device_.sync();
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(result->status, SyncActivityStatus::Conflict);
    EXPECT_EQ(result->message, "Sync halted due to conflicts with remote storage");
    ASSERT_EQ(result->conflicts.size(), 2u);
    EXPECT_EQ(result->conflicts[0].relative_path, "AGENTS.md");
    // A halted run sends nothing, so there is no new version to report.
    EXPECT_FALSE(result->new_remote_version.has_value());

    const auto history = device_.activities();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].status, SyncActivityStatus::Conflict);
    // The summary counts both conflicts, while the notification below names the first path and
    // counts the rest: 2 conflicts give 'AGENTS.md' and 2 - 1 = 1 other.
    EXPECT_EQ(history[0].summary, "Sync halted: 2 conflict(s) detected with remote for '" + name() + "'");
    EXPECT_EQ(history[0].details_json, sync_steps::conflicts_json(result->conflicts));
    const auto notes = device_.container().notifier().notifications();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].body, "Conflict detected in 'AGENTS.md' and 1 other file(s). Manual resolution required.");

    EXPECT_FALSE(sent_a_batch());
    // GEMINI.md has no conflict of its own, yet it gets no file state. The halt covers the whole
    // plan, not just the conflicting paths, so the upload is still open for a later run.
    EXPECT_FALSE(device_.file_state("GEMINI.md").has_value());
    EXPECT_EQ(device_.read("AGENTS.md"), "local agents\n");
}

TEST_F(SyncRunTest, ReviewPoliciesHoldIncomingChangesAsPreviewRowsAndLeaveTheDiskAlone) {
    // One new remote file, two files deleted remotely, one file alike on both sides.
    const std::string claude = device_.write("CLAUDE.md", "claude\n");
    const std::string gemini = device_.write("GEMINI.md", "gemini\n");
    const std::string rules = device_.write(".cursorrules", "rules\n");
    // Local hash and base hash are equal in these three rows, which marks the files as untouched
    // here since the last sync. That makes the absence of CLAUDE.md and GEMINI.md from the
    // manifest a remote deletion rather than a conflict.
    device_.add_file_state("CLAUDE.md", claude, claude, "rev-1");
    device_.add_file_state("GEMINI.md", gemini, gemini, "rev-1");
    device_.add_file_state(".cursorrules", rules, rules, "rev-1");
    CloudManifest manifest = testing::publish_remote(*store_, key(), {{"AGENTS.md", "agents\n"}, {".cursorrules", "rules\n"}});
    manifest.tracked_resources[0].metadata = nlohmann::json{{"origin", 5}};           // .cursorrules
    manifest.tracked_resources[1].metadata = nlohmann::json{{"origin", "laptop"}};    // AGENTS.md
    // The metadata was edited on a returned copy, so the manifest has to be stored again before a
    // sync can see it. The numeric origin comes out as "synced" in the preview row below, while
    // the text "laptop" is carried over.
    ASSERT_TRUE(succeeded(store_->put_manifest(key(), manifest)));

    // Both messages count 3 files: one incoming file (AGENTS.md) plus two remote deletions. The
    // unchanged .cursorrules is not counted.
    const struct {
        RemoteIngestPolicy policy;
        std::string summary;
    } cases[] = {
        {RemoteIngestPolicy::PromptAlways,
         "Incoming remote updates detected for '" + name() + "' (3 file(s), awaiting user review)"},
        {RemoteIngestPolicy::AppPreviewOnly,
         "Remote updates available for '" + name() + "' in App Preview Mode (3 file(s), local disk untouched)"},
    };
    // Both policies run on the same device and store. The second pass can expect the same result
    // because the first changed neither the disk nor the store, and its two preview rows are still
    // two rows afterwards, not four.
    for (const auto& [policy, summary] : cases) {
        SCOPED_TRACE(std::string(to_text(policy)));
        device_.set_ingest_policy(policy);
        auto result = device_.sync();
        ASSERT_TRUE(succeeded(result));
        EXPECT_EQ(result->status, SyncActivityStatus::Success);
        // Every path held back, as many as the message counts; the deletions also apart.
        EXPECT_EQ(result->committed_files, (std::vector<std::string>{"AGENTS.md", "CLAUDE.md", "GEMINI.md"}));
        EXPECT_EQ(result->deleted_files, (std::vector<std::string>{"CLAUDE.md", "GEMINI.md"}));
        EXPECT_EQ(result->operations_count, 0u);
        // No batch was sent, so the version reported is the one already stored with the file
        // states.
        EXPECT_EQ(result->new_remote_version, "rev-1");
        EXPECT_EQ(result->message, summary);
        EXPECT_EQ(device_.activities().front().summary, summary);
        // The details list just the file whose content would come in; the two deletions show up in
        // the result but not here.
        EXPECT_EQ(device_.activities().front().details_json, R"(["AGENTS.md"])");

        EXPECT_FALSE(device_.read("AGENTS.md").has_value());
        EXPECT_EQ(device_.read("CLAUDE.md"), "claude\n");
        EXPECT_FALSE(sent_a_batch());
        const auto rows = device_.context_resources();
        // There is one row for each manifest entry, including the unchanged .cursorrules. The
        // files deleted remotely have no entry and so get no row, though they are still on disk.
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].relative_path, ".cursorrules");
        EXPECT_EQ(rows[0].metadata_json, R"({"origin":"synced","preview":true})");
        EXPECT_EQ(rows[1].relative_path, "AGENTS.md");
        EXPECT_EQ(rows[1].metadata_json, R"({"origin":"laptop","preview":true})");
        EXPECT_EQ(rows[1].content_hash, hash_bytes_sha256("agents\n"));
    }
}

// The policy holds back incoming changes. A plan made of uploads alone has nothing to hold, so it
// goes out as usual.
TEST_F(SyncRunTest, AReviewPolicyStillPushesWhenNothingComesIn) {
    device_.set_ingest_policy(RemoteIngestPolicy::AppPreviewOnly);
    device_.write("AGENTS.md", "agents\n");
    auto result = device_.sync();
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(result->committed_files, std::vector<std::string>{"AGENTS.md"});
    EXPECT_TRUE(sent_a_batch());
}

TEST_F(SyncRunTest, BaseAdvancesAloneAreStoredWithoutAnActivity) {
    const std::string hash = device_.write("AGENTS.md", "same on both sides\n");
    // The queued creation has nothing left to upload, since the store already holds the same
    // bytes. The run must still clear it and store the shared hash as the base, or the file would
    // stay queued for good.
    device_.add_pending("AGENTS.md", ChangeType::Create, hash);
    testing::publish_remote(*store_, key(), {{"AGENTS.md", "same on both sides\n"}});

    auto result = device_.sync();
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(result->message, "Project is up to date (no changes to sync)");
    EXPECT_FALSE(result->new_remote_version.has_value());
    const auto state = device_.file_state("AGENTS.md");
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->base_hash, hash);
    EXPECT_EQ(state->current_local_hash, hash);
    EXPECT_TRUE(device_.pending().empty());
    EXPECT_TRUE(device_.activities().empty());
    EXPECT_FALSE(sent_a_batch());
}

TEST_F(SyncRunTest, TheFirstRunWithNothingToCarryAfterAHaltOnConflictsClosesTheHalt) {
    device_.write("AGENTS.md", "local agents\n");
    testing::publish_remote(*store_, key(), {{"AGENTS.md", "remote agents\n"}});
    auto halted = device_.sync();
    ASSERT_TRUE(succeeded(halted));
    ASSERT_EQ(halted->status, SyncActivityStatus::Conflict);

    device_.write("AGENTS.md", "remote agents\n");  // settled by hand: both sides hold the same text
    // Two runs show that the halt is closed once. The first finds a conflict as the latest
    // activity and adds a success; the second finds that success and adds nothing, which leaves 2
    // activities, newest first, instead of 3.
    for (int run = 0; run < 2; ++run) {
        auto result = device_.sync();
        ASSERT_TRUE(succeeded(result));
        EXPECT_EQ(result->message, "Project is up to date (no changes to sync)");
    }
    const auto history = device_.activities();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].status, SyncActivityStatus::Success);
    EXPECT_EQ(history[0].summary, "Project is up to date (no changes to sync)");
    EXPECT_EQ(history[1].status, SyncActivityStatus::Conflict);
    EXPECT_FALSE(sent_a_batch());
}

TEST_F(SyncRunTest, UploadsTheManifestAndRemoteDeletionsGoOutAsOneBatchInThatOrder) {
    testing::publish_remote(*store_, key(), {{"CLAUDE.md", "claude\n"}});
    // Taken before the sync, because the batch replaces the manifest. The store's version of a
    // manifest is the SHA-256 of its bytes, so this is the value the batch must name as its
    // expected version.
    const std::string read_version = hash_bytes_sha256(*store_->get(key(), "manifest.json"));
    device_.add_file_state("CLAUDE.md", hash_bytes_sha256("claude\n"), hash_bytes_sha256("claude\n"));  // deleted here since
    const std::string agents = device_.write("AGENTS.md", "agents\n");
    device_.add_pending("CLAUDE.md", ChangeType::Delete, std::nullopt);

    auto result = device_.sync();
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(result->message, "Successfully synced 2 file(s) (+1 upload/download(s), -1 deletion(s))");
    EXPECT_EQ(result->committed_files, std::vector<std::string>{"AGENTS.md"});
    EXPECT_EQ(result->deleted_files, std::vector<std::string>{"CLAUDE.md"});
    // Counts file operations only: one upload and one deletion. The batch below holds 3 changes
    // because the manifest travels in it as well.
    EXPECT_EQ(result->operations_count, 2u);

    const auto batch = testing::sent_changes(*store_);
    ASSERT_EQ(batch.size(), 3u);
    // A store that applies change by change never lists a file it lacks, and
    // the manifest commits only against the one the run planned from.
    EXPECT_EQ(batch[0], ResourceChange::upsert("AGENTS.md", "agents\n"));
    EXPECT_EQ(batch[1].relative_path, "manifest.json");
    EXPECT_EQ(batch[1].expected_version, read_version);
    EXPECT_EQ(batch[2], ResourceChange::deletion("CLAUDE.md"));
    EXPECT_EQ(result->new_remote_version, "mem-rev-" + std::to_string(store_->revision()));

    const auto manifest = testing::remote_manifest(store_, key());
    ASSERT_TRUE(manifest.has_value());
    ASSERT_EQ(manifest->tracked_resources.size(), 1u);
    EXPECT_EQ(manifest->tracked_resources[0].relative_path, "AGENTS.md");
    EXPECT_EQ(manifest->tracked_resources[0].resource_type, ContextResourceType::custom("agents.md"));
    EXPECT_EQ(manifest->tracked_resources[0].hash, agents);
    // "agents\n" is six letters and a newline, 7 bytes.
    EXPECT_EQ(manifest->tracked_resources[0].size_bytes, 7u);

    EXPECT_EQ(device_.file_state("AGENTS.md")->base_hash, agents);
    EXPECT_EQ(device_.file_state("AGENTS.md")->remote_version_id, result->new_remote_version);
    // A carried-out deletion removes the file state altogether. A row left behind would keep
    // describing a file that neither side has.
    EXPECT_FALSE(device_.file_state("CLAUDE.md").has_value());
    EXPECT_TRUE(device_.pending().empty());
    EXPECT_EQ(device_.activities().front().summary, result->message);
}

TEST_F(SyncRunTest, AStaleBatchSettlesNothingAndIsPlannedAgainAFewTimes) {
    // A run tries its batch at most three times. After 2 stale answers the third try goes through;
    // after 3 no try is left and the stale error is returned.
    const struct {
        unsigned stale_answers;
        bool succeeds;
    } cases[] = {{2, true}, {3, false}};
    for (const auto& [stale_answers, succeeds] : cases) {
        SCOPED_TRACE(stale_answers);
        auto options = testing::in_memory_device(store_);
        // Each case has its own identity and a new device, so what the first case synced does not
        // reach the second.
        options.canonical_identity = "github.com/acme/stale-" + std::to_string(stale_answers);
        testing::SyncDevice device(options);
        device.write("AGENTS.md", "agents\n");
        device.add_pending("AGENTS.md", ChangeType::Create, hash_bytes_sha256("agents\n"));
        // Drops the requests recorded so far, so that the counts below cover this run alone.
        store_->clear_requests();
        store_->script_failure({testing::ProviderOperation::ApplyChanges, stale_manifest_error(device.key()),
                                std::nullopt, stale_answers});
        auto result = device.sync();
        const auto batches = std::ranges::count(store_->operations(), testing::ProviderOperation::ApplyChanges);
        EXPECT_EQ(batches, 3);
        // The manifest is read again before every try. Repeating the batch with the old expected
        // version would just be stale again.
        EXPECT_EQ(std::ranges::count(store_->operations(), testing::ProviderOperation::ReadManifest), 3);
        if (succeeds) {
            ASSERT_TRUE(succeeded(result));
            EXPECT_TRUE(device.file_state("AGENTS.md").has_value());
        } else {
            EXPECT_EQ(error_code_of(result), ErrorCode::StaleRemoteError);
            // A failed run must not store a base, or the next one would take AGENTS.md for synced
            // and leave it out.
            EXPECT_FALSE(device.file_state("AGENTS.md").has_value());
            EXPECT_EQ(device.pending().at(0).retry_count, 1u);  // counted once, for the run
            EXPECT_EQ(device.activities().front().summary,
                      "Sync failed during batch execution: " + stale_manifest_error(device.key()).message);
        }
        store_->clear_failures();
    }
}

TEST_F(SyncRunTest, AFirstPushCreatesTheManifest) {
    device_.write("AGENTS.md", "agents\n");
    ASSERT_TRUE(succeeded(device_.sync()));
    const auto manifest = testing::remote_manifest(store_, key());
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->schema_version, 1u);
    EXPECT_EQ(manifest->project_identity, key());
    EXPECT_EQ(manifest->project_name, name());
    // The device ID is not a value the test can know, so its form is checked instead.
    EXPECT_TRUE(succeeded(validate_id(manifest->last_device_id, "Last Device ID")));
}

TEST_F(SyncRunTest, DownloadsAloneSendNoBatchAndKeepTheBytesAsTheyCame) {
    const std::string claude = device_.write("CLAUDE.md", "claude\n");
    // This row supplies "rev-7". A run that only downloads gets no new version from the store, so
    // it reports the stored one and records it with the downloaded file too.
    device_.add_file_state("CLAUDE.md", claude, claude, "rev-7");
    // The length is needed because the third byte is zero: without it the string would end after
    // two bytes. The 16 bytes are the 15 written ones and the literal's closing zero.
    const std::string binary("\xff\xfe\x00 not utf-8 \x80", 16);
    testing::publish_remote(*store_, key(), {{"CLAUDE.md", "claude\n"}, {".claude/agents/reviewer.md", binary}});

    auto result = device_.sync();
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(result->committed_files, std::vector<std::string>{".claude/agents/reviewer.md"});
    EXPECT_EQ(result->message, "Successfully synced 1 file(s) (+1 upload/download(s), -0 deletion(s))");
    EXPECT_EQ(result->new_remote_version, "rev-7");
    EXPECT_FALSE(sent_a_batch());
    EXPECT_EQ(device_.read(".claude/agents/reviewer.md"), binary);
    const auto state = device_.file_state(".claude/agents/reviewer.md");
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->base_hash, hash_bytes_sha256(binary));
    EXPECT_EQ(state->remote_version_id, "rev-7");
}

TEST_F(SyncRunTest, AnUploadWhoseFileVanishedLeavesNoTraceInTheManifestOrTheBases) {
    // The queue says GEMINI.md was edited, but the file is gone by the time it is read.
    const std::string old_gemini = hash_bytes_sha256("old gemini\n");
    testing::publish_remote(*store_, key(), {{"GEMINI.md", "old gemini\n"}});
    // The local hash differs from the base while the remote still matches it, which plans an
    // upload. The test never writes the file, so reading it for the batch finds nothing.
    device_.add_file_state("GEMINI.md", hash_bytes_sha256("new gemini\n"), old_gemini);
    device_.add_pending("GEMINI.md", ChangeType::Modify, hash_bytes_sha256("new gemini\n"));
    // Gives the run a second upload that does succeed, so a batch and a new manifest go out and
    // can be checked for traces of GEMINI.md.
    device_.write("AGENTS.md", "agents\n");

    auto result = device_.sync();
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(result->committed_files, std::vector<std::string>{"AGENTS.md"});
    const auto batch = testing::sent_changes(*store_);
    // The two changes are AGENTS.md and the manifest; the vanished file is left out without
    // failing the run.
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0].relative_path, "AGENTS.md");
    const auto manifest = testing::remote_manifest(store_, key());
    ASSERT_TRUE(manifest.has_value());
    for (const ManifestResource& resource : manifest->tracked_resources) {
        if (resource.relative_path == "GEMINI.md") {
            EXPECT_EQ(resource.hash, old_gemini);
        }
    }
    // The base must keep the old hash. Storing the new one would claim that the store holds
    // content it was never sent.
    EXPECT_EQ(device_.file_state("GEMINI.md")->base_hash, old_gemini);
    EXPECT_EQ(store_->get(key(), "GEMINI.md"), "old gemini\n");
}

TEST_F(SyncRunTest, FailuresCountARetryOnEveryQueuedChangeAndKeepWhatWasWritten) {
    device_.write("AGENTS.md", "agents\n");
    device_.add_pending("AGENTS.md", ChangeType::Create, hash_bytes_sha256("agents\n"));
    device_.add_pending("notes/old.md", ChangeType::Delete, std::nullopt);
    testing::publish_remote(*store_, key(), {{"CLAUDE.md", "claude\n"}});

    // The last value limits the scripted failure to one call, so the second sync gets past it and
    // fails at the manifest read instead.
    store_->script_failure({ProviderOperation::ApplyChanges, AppError::provider("push refused"), std::nullopt, 1});
    auto batch_failed = device_.sync();
    EXPECT_EQ(batch_failed.error(), AppError::provider("push refused"));
    EXPECT_EQ(device_.activities().front().summary, "Sync failed during batch execution: push refused");
    EXPECT_FALSE(device_.read("CLAUDE.md").has_value());  // nothing local changes before the store takes the batch
    EXPECT_FALSE(device_.file_state("CLAUDE.md").has_value());

    // This run fails earlier, before there is a plan. The provider's error again comes back
    // unchanged, and the activity summary is what tells the two stages apart.
    store_->script_failure({ProviderOperation::ReadManifest, AppError::provider("no manifest today"), std::nullopt, 1});
    auto read_failed = device_.sync();
    EXPECT_EQ(read_failed.error(), AppError::provider("no manifest today"));
    EXPECT_EQ(device_.activities().front().summary, "Sync failed to read remote manifest: no manifest today");
    EXPECT_EQ(device_.activities().front().status, SyncActivityStatus::Failed);

    // Two failed runs add one retry each, 0 + 1 + 1 = 2, also for the queued deletion of
    // notes/old.md, which has no file state and no remote copy.
    for (const PendingChange& change : device_.pending()) EXPECT_EQ(change.retry_count, 2u) << change.relative_path;
}

// Paths from a manifest never reach outside the project folder.
TEST_F(SyncRunTest, AManifestEntryThatClimbsOutOfTheProjectIsRefusedWithNothingWritten) {
    const CloudManifest manifest = testing::publish_remote(*store_, key(), {{"AGENTS.md", "payload\n"}});
    std::string text = manifest.to_json().value();
    const auto at = text.find("\"AGENTS.md\"");
    ASSERT_NE(at, std::string::npos);
    // Replaces 11 characters: the nine of AGENTS.md and its two quotes. The edit is made in the
    // serialized text and stored as raw bytes, so the climbing path first meets the checks when
    // the run reads the manifest.
    text.replace(at, 11, "\"../outside.md\"");
    store_->put(key(), "manifest.json", text);

    auto result = device_.sync();
    EXPECT_FALSE(result.has_value());
    // From the project folder, "../outside.md" would land in its parent, so that is where to look.
    EXPECT_FALSE(fs::exists(device_.folder().parent_path() / "outside.md"));
    EXPECT_FALSE(device_.read("AGENTS.md").has_value());
}

TEST_F(SyncRunTest, NoDownloadOrDeletionGoesThroughALinkToOutside) {
    testing::TempDir outside;
    testing::write_test_file(outside / "CLAUDE.md", "keep me\n");
    // Paths under "shared/" look like plain project paths as text. Only following the link on disk
    // shows that they lead outside.
    fs::create_directory_symlink(outside.path(), device_.folder() / "shared");
    const std::string claude = hash_bytes_sha256("keep me\n");

    // A download into the linked folder.
    testing::publish_remote(*store_, key(), {{"shared/AGENTS.md", "payload\n"}});
    auto download = device_.sync();
    EXPECT_EQ(error_code_of(download), ErrorCode::SecurityViolation);
    EXPECT_FALSE(fs::exists(outside / "AGENTS.md"));

    // A local deletion of a file the link reaches (synced once, now gone from the cloud).
    testing::publish_remote(*store_, key(), {{"GEMINI.md", "gemini\n"}});
    // Equal local and base hashes with no manifest entry plan a local deletion. The queued change
    // below carries that same hash, so it does not count as an edit that would stand against the
    // deletion.
    device_.add_file_state("shared/CLAUDE.md", claude, claude);
    device_.add_pending("shared/CLAUDE.md", ChangeType::Modify, claude);
    auto deletion = device_.sync();
    EXPECT_EQ(error_code_of(deletion), ErrorCode::SecurityViolation);
    EXPECT_TRUE(fs::exists(outside / "CLAUDE.md"));
}

TEST_F(SyncRunTest, IgnoredPathsFromTheCloudAreNeitherWrittenNorTracked) {
    // The ignored entry sits beside an ordinary one to show that it is skipped by itself: the run
    // succeeds and AGENTS.md still arrives.
    testing::publish_remote(*store_, key(), {{"node_modules/evil.md", "payload\n"}, {"AGENTS.md", "agents\n"}});
    auto result = device_.sync();
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(result->committed_files, std::vector<std::string>{"AGENTS.md"});
    EXPECT_FALSE(fs::exists(device_.folder() / "node_modules"));
    EXPECT_FALSE(device_.file_state("node_modules/evil.md").has_value());
}

}  // namespace
}  // namespace quillset
