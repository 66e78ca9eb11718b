// test-label: sync
#include "core/service/reconciliation.hpp"

#include <algorithm>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "core/domain/validation.hpp"
#include "testing/hooked_provider.hpp"
#include "testing/result_assertions.hpp"
#include "testing/save_during_write.hpp"
#include "testing/sync_device.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using testing::error_code_of;
using testing::error_of;
using testing::InMemoryProvider;
using testing::InMemoryStore;
using testing::succeeded;
using testing::SyncDevice;
using Paths = std::vector<std::string>;
using Choice = ReconciliationChoice;

// Trailing arguments default to absent, so a test naming just a path and a choice sends no new
// path and no expected version or hash.
ReconciliationResolutionItem item(std::string path, Choice choice, std::optional<std::string> new_path = std::nullopt,
                                  std::optional<std::string> expected_version = std::nullopt,
                                  std::optional<std::string> expected_hash = std::nullopt) {
    return {std::move(path), choice, std::move(new_path), std::move(expected_version), std::move(expected_hash)};
}

// One device joined to one in-memory store, with incoming changes held for an answer. The provider
// is rebuilt for each call while the store and the device stay, so a test can make several calls
// and then look at what they left behind together.
class ReconciliationTest : public ::testing::Test {
protected:
    Result<SyncResult> resolve(const std::vector<ReconciliationResolutionItem>& items) {
        InMemoryProvider provider(store_);
        return apply_reconciliation_resolutions(device_.container(), device_.project(), provider, items);
    }

    // Must stay above device_, whose initializer reads it: members are built in the order they are
    // declared.
    std::shared_ptr<InMemoryStore> store_ = std::make_shared<InMemoryStore>();
    SyncDevice device_{testing::in_memory_device(store_, RemoteIngestPolicy::PromptAlways)};
};

// Two calls on the same state: one that postpones its only item, and one that only remembers
// decisions. Neither may put anything into the cloud.
TEST_F(ReconciliationTest, AnswersThatLeaveTheCloudAloneSendNothing) {
    testing::publish_remote(*store_, device_.key(), {{"AGENTS.md", "agents\n"}});
    // No item names this file. Its row is here for its remote version: with nothing sent there is
    // no new revision, and the result reports "rev-4" instead.
    device_.add_file_state("CLAUDE.md", std::nullopt, std::nullopt, "rev-4");
    const std::string local = device_.write("GEMINI.md", "gemini\n");

    // A postponed item counts neither as committed nor as deleted, hence 0 and 0, yet the call
    // still succeeds and still emits its event.
    auto nothing = resolve({item("AGENTS.md", Choice::DecideLater)});
    ASSERT_TRUE(succeeded(nothing));
    EXPECT_EQ(nothing->message, "Applied reconciliation resolutions (0 committed, 0 deleted)");
    EXPECT_EQ(nothing->new_remote_version, "rev-4");
    EXPECT_EQ(device_.events().event_types(), Paths{"syncCompleted"});

    // Two answers have something to hash: AGENTS.md is in the manifest and GEMINI.md is on disk.
    // The other two have not: notes.md is not in the cloud and missing.md is not in the folder.
    // All four are still accepted and listed as committed.
    auto remembered = resolve({item("AGENTS.md", Choice::KeepRemoteOnly, std::nullopt, "v2"),
                               item("GEMINI.md", Choice::KeepLocalOnly), item("notes.md", Choice::KeepRemoteOnly),
                               item("missing.md", Choice::KeepLocalOnly)});
    ASSERT_TRUE(succeeded(remembered));
    EXPECT_EQ(remembered->committed_files, (Paths{"AGENTS.md", "GEMINI.md", "notes.md", "missing.md"}));
    // The store is shared by both calls, so this covers the postponed item as well. What
    // publish_remote placed there does not count as sent.
    EXPECT_TRUE(testing::sent_changes(*store_).empty());

    // Keyed by path, so the checks below do not depend on the order in which the rows come back.
    std::map<std::string, ReconciliationDecision> decisions;
    for (auto& decision : device_.decisions()) decisions.emplace(decision.relative_path, decision);
    ASSERT_EQ(decisions.size(), 4u);
    EXPECT_EQ(decisions.at("AGENTS.md").decision_type, ReconciliationDecisionType::KeepRemoteOnly);
    EXPECT_EQ(decisions.at("AGENTS.md").remote_hash, hash_bytes_sha256("agents\n"));  // from the manifest
    EXPECT_EQ(decisions.at("AGENTS.md").remote_version_id, "v2");
    EXPECT_EQ(decisions.at("AGENTS.md").storage_connection_id, device_.connection()->id);
    EXPECT_EQ(decisions.at("GEMINI.md").local_hash, local);
    // An absent file leaves its hash unset instead of failing the answer or storing the hash of
    // empty bytes.
    EXPECT_FALSE(decisions.at("notes.md").remote_hash.has_value());
    EXPECT_FALSE(decisions.at("missing.md").local_hash.has_value());
}

// Mixes a restore, a deletion and a move in one call, so that their effects on disk, on the rows
// and on the batch can be told apart.
TEST_F(ReconciliationTest, EachChoiceDoesItsPartAndTheCloudGetsOneBatch) {
    // The length is given explicitly and must match the nine bytes. The line endings and the bytes
    // that are not valid UTF-8 would show any treatment of the content as text on its way to disk.
    const std::string binary("\x89PNG\r\n\x1a\n\xff", 9);
    testing::publish_remote(*store_, device_.key(),
                            {{"AGENTS.md", binary}, {"CLAUDE.md", "claude\n"}, {"old.md", "moved\n"}});
    device_.write("CLAUDE.md", "claude\n");
    // The user has already renamed the file: the folder has new.md, while the cloud and the row
    // below still say old.md. The bytes are the same, so the hashes agree.
    device_.write("new.md", "moved\n");
    device_.add_file_state("old.md", hash_bytes_sha256("moved\n"), hash_bytes_sha256("moved\n"), "rev-1");
    // A change queued for the file about to be deleted. It has to go along with the file, or a
    // later sync would still find it waiting.
    device_.add_pending("CLAUDE.md", ChangeType::Modify, hash_bytes_sha256("claude\n"));

    // The expected versions come back in two places: "v9" becomes the remote version of the
    // restored file's row, and "v5" travels with the deletion. The move gives none, so the
    // deletion of old.md carries none.
    auto result = resolve({item("AGENTS.md", Choice::RestoreLocally, std::nullopt, "v9"),
                           item("CLAUDE.md", Choice::DeleteFromBoth, std::nullopt, "v5"),
                           item("old.md", Choice::ApplyMoveOrRename, "new.md")});
    ASSERT_TRUE(succeeded(result));
    // A move counts on both sides, its new path as committed and its old one as deleted. Three
    // items therefore give 2 committed and 2 deleted.
    EXPECT_EQ(result->committed_files, (Paths{"AGENTS.md", "new.md"}));
    EXPECT_EQ(result->deleted_files, (Paths{"CLAUDE.md", "old.md"}));
    EXPECT_EQ(result->message, "Applied reconciliation resolutions (2 committed, 2 deleted)");
    // This time a batch went out, so the version is the store's revision after it and not one
    // taken from a file's row.
    EXPECT_EQ(result->new_remote_version, "mem-rev-" + std::to_string(store_->revision()));
    ASSERT_EQ(device_.events().event_types(), Paths{"syncCompleted"});
    EXPECT_EQ(std::get<SyncCompletedPayload>(device_.events().events()[0].payload), SyncCompletedPayload::of(*result));

    // Restored byte for byte, with its hash as the base.
    EXPECT_EQ(device_.read("AGENTS.md"), binary);
    EXPECT_EQ(device_.file_state("AGENTS.md")->base_hash, hash_bytes_sha256(binary));
    EXPECT_EQ(device_.file_state("AGENTS.md")->remote_version_id, "v9");
    // Deleted here, and its rows with it.
    EXPECT_FALSE(device_.read("CLAUDE.md").has_value());
    EXPECT_TRUE(device_.pending().empty());
    // The move keeps the file where the user put it and takes the base with it.
    EXPECT_FALSE(device_.file_state("old.md").has_value());
    EXPECT_EQ(device_.file_state("new.md")->base_hash, hash_bytes_sha256("moved\n"));
    // The row keeps the version it had under the old name; it does not take the revision the batch
    // produced.
    EXPECT_EQ(device_.file_state("new.md")->remote_version_id, "rev-1");

    const auto batch = testing::sent_changes(*store_);
    // One upload, the manifest and two deletions. The restore adds nothing, because the cloud
    // already holds those bytes.
    ASSERT_EQ(batch.size(), 4u);
    // Uploads, the manifest, then the deletions: a store never lists a file it lacks.
    EXPECT_EQ(batch[0], ResourceChange::upsert("new.md", "moved\n"));
    EXPECT_EQ(batch[1].relative_path, "manifest.json");
    EXPECT_EQ(batch[2], ResourceChange::deletion("CLAUDE.md", "v5"));
    EXPECT_EQ(batch[3], ResourceChange::deletion("old.md"));
    const auto manifest = testing::remote_manifest(store_, device_.key());
    ASSERT_TRUE(manifest.has_value());
    Paths listed;
    for (const auto& resource : manifest->tracked_resources) listed.push_back(resource.relative_path);
    // AGENTS.md stays listed, new.md has taken the place of old.md, and CLAUDE.md is gone.
    EXPECT_EQ(listed, (Paths{"AGENTS.md", "new.md"}));
}

// The local side changes only once the cloud took the batch; a save landing
// before then is the user's: that item is left as it is and named, the rest
// applied.
TEST(ReconciliationWriteTest, ASaveLandingBetweenTheItemsLookAndItsWriteIsKeptAndNamed) {
    struct Case {
        const char* name;
        std::optional<std::string> local;  // AGENTS.md before; none: no file
        Choice choice;
    };
    // The cases differ in what the item finds on disk before the save lands: the same text as the
    // cloud's, another text, or no file. The identical file matters because there seems to be
    // nothing to write, and the later save must still be noticed.
    const Case cases[] = {
        {"restore over an identical file", "cloud\n", Choice::RestoreLocally},
        {"restore over a changed file", "local\n", Choice::RestoreLocally},
        {"restore of a new file", std::nullopt, Choice::RestoreLocally},
        {"deletion from both", "cloud\n", Choice::DeleteFromBoth},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that neither the save nor the rows of one case reach the
        // next.
        testing::SaveDuringWrite race(c.local);
        SyncDevice& device = race.device;
        InMemoryProvider provider(race.store);
        // CLAUDE.md is the counterpart: no save touches it, so its restore must go through even
        // though the item before it was left alone.
        const auto result = apply_reconciliation_resolutions(
            device.container(), device.project(), provider,
            {item("AGENTS.md", c.choice), item("CLAUDE.md", Choice::RestoreLocally)}, race.hooks());

        ASSERT_TRUE(succeeded(result));
        EXPECT_EQ(result->committed_files, Paths{"CLAUDE.md"});
        // Empty for the deletion case too: the cloud has dropped the file, but the one here
        // stayed, so it is not reported as deleted.
        EXPECT_EQ(result->deleted_files, Paths{});
        EXPECT_EQ(result->message,
                  "Applied reconciliation resolutions (1 committed, 0 deleted); changed on disk meanwhile and left "
                  "as it is: AGENTS.md");
        EXPECT_EQ(device.read("AGENTS.md"), "saved\n");
        EXPECT_EQ(device.read("CLAUDE.md"), "claude\n");
        EXPECT_EQ(device.file_state("CLAUDE.md")->base_hash, hash_bytes_sha256("claude\n"));
        // After a restore that was left alone, the row must describe the bytes now on disk,
        // "saved\n", and not the cloud's text. The checks after this block concern the deletion
        // alone.
        if (c.choice != Choice::DeleteFromBoth) {
            EXPECT_EQ(device.file_state("AGENTS.md")->current_local_hash, hash_bytes_sha256("saved\n"));
            continue;
        }
        // The cloud took the deletion; the file saved here has no base left, so the next sync sends it as new.
        EXPECT_EQ(device.file_state("AGENTS.md"), std::nullopt);
        EXPECT_FALSE(testing::remote_manifest(race.store, device.key())->find_resource("AGENTS.md"));
        // Runs a real sync to show that the missing row loses nothing: the saved text is uploaded
        // again and not taken for a file that the cloud deleted.
        auto next = device.sync();
        ASSERT_TRUE(succeeded(next));
        EXPECT_EQ(next->committed_files, Paths{"AGENTS.md"}) << next->message;
        EXPECT_EQ(race.store->get(device.key(), "AGENTS.md"), "saved\n");
    }
}

// The cloud's copy went in over the save, which could not be put back: the
// answer says where the save is.
TEST(ReconciliationWriteTest, ASaveThatCouldNotBePutBackIsNamedWhereItIsKept) {
    // Starts from a local text that differs from the cloud's, so the restore really has to replace
    // the file.
    testing::SaveDuringWrite race("local\n");
    SyncDevice& device = race.device;
    InMemoryProvider provider(race.store);
    const auto result = apply_reconciliation_resolutions(device.container(), device.project(), provider,
                                                         {item("AGENTS.md", Choice::RestoreLocally)},
                                                         race.hooks(/*put_back_fails=*/true));

    ASSERT_TRUE(succeeded(result));
    // The name of the kept file is found at run time, so the expected message below is put
    // together from it.
    const auto kept = race.kept_beside();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(device.read(*kept), "saved\n");
    EXPECT_EQ(device.read("AGENTS.md"), "cloud\n");
    // The cloud's copy is in place, yet the item is not listed as committed, because the file was
    // no longer what the item had seen.
    EXPECT_EQ(result->committed_files, Paths{});
    EXPECT_EQ(result->message, "Applied reconciliation resolutions (0 committed, 0 deleted); 'AGENTS.md' changed on "
                               "disk meanwhile: the cloud's copy is in place and the changed file was kept beside it "
                               "as '" + *kept + "'");
}

// Nothing is published and nothing is written first, so the file exists neither in the cloud nor
// here. Deleting it still succeeds and counts as done.
TEST_F(ReconciliationTest, WithoutAManifestADeletionStartsANewOne) {
    auto result = resolve({item("AGENTS.md", Choice::DeleteFromBoth)});
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(result->deleted_files, Paths{"AGENTS.md"});
    const auto manifest = testing::remote_manifest(store_, device_.key());
    ASSERT_TRUE(manifest.has_value());
    EXPECT_TRUE(manifest->tracked_resources.empty());
    EXPECT_EQ(manifest->project_identity, device_.key());
    // The test does not know the device's id, so it checks that the id is well formed and not what
    // its value is.
    EXPECT_TRUE(succeeded(validate_id(manifest->last_device_id, "Last Device ID")));
}

// The valid answer comes first in each list, so a decision saved item by item would already be
// stored when the move after it fails.
TEST_F(ReconciliationTest, AFailedItemEndsTheCallWithNothingRememberedAndNothingSent) {
    device_.write("GEMINI.md", "gemini\n");
    // The first move names no destination. The second names one that is not in the folder, which
    // surfaces as a read error. An empty message in a case means that the text is not compared
    // there.
    const struct {
        ReconciliationResolutionItem move;
        AppError error;
    } cases[] = {
        {item("old.md", Choice::ApplyMoveOrRename),
         AppError::validation("Destination new_path is required for move/rename of 'old.md'")},
        {item("old.md", Choice::ApplyMoveOrRename, "gone.md"), AppError(ErrorCode::IoError, "")},
    };
    for (const auto& [move, error] : cases) {
        auto result = resolve({item("GEMINI.md", Choice::KeepLocalOnly), move});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, error.code);
        if (!error.message.empty()) {
            EXPECT_EQ(result.error().message, error.message);
        }
    }
    // This message contains the device's folder and ends in a reason that is not fixed here, so
    // only its beginning is compared.
    auto missing = resolve({item("old.md", Choice::ApplyMoveOrRename, "gone.md")});
    EXPECT_TRUE(missing.error().message.starts_with("Failed to read moved context file at '" +
                                                    device_.folder().native() + "/gone.md': "))
        << missing.error().message;
    // Holds for all three failed calls above, since they share the device and the store.
    EXPECT_TRUE(device_.decisions().empty());  // the answers settle together or not at all
    EXPECT_TRUE(testing::sent_changes(*store_).empty());
    EXPECT_TRUE(device_.events().events().empty());
}

// Uploads go out ahead of the manifest, so a batch that breaks between the two leaves bytes in the
// cloud that no manifest lists. The next sync has to clear them away.
TEST_F(ReconciliationTest, BytesOfABatchCutOffBeforeItsManifestAreTakenBackByTheNextSync) {
    testing::publish_remote(*store_, device_.key(), {{"old.md", "moved\n"}});
    device_.write("new.md", "moved\n");
    device_.add_file_state("old.md", hash_bytes_sha256("moved\n"), hash_bytes_sha256("moved\n"), "rev-1");
    auto hooks = std::make_shared<testing::ProviderHooks>();
    hooks->cut_next_batch_before_manifest(AppError::provider("connection lost"));
    // Wraps a provider over the fixture's own store, so that the break can be injected while the
    // checks and the later sync see the same cloud.
    testing::HookedProvider provider(std::make_unique<InMemoryProvider>(store_), hooks);
    ASSERT_FALSE(apply_reconciliation_resolutions(device_.container(), device_.project(), provider,
                                                  {item("old.md", Choice::ApplyMoveOrRename, "new.md")})
                     .has_value());
    ASSERT_EQ(store_->get(device_.key(), "new.md"), "moved\n");  // sent, listed nowhere

    // With the file still in the folder the sync would have a reason to upload it, and finding it
    // in the cloud would say nothing about the cleanup.
    device_.remove("new.md");
    ASSERT_TRUE(succeeded(device_.sync()));
    EXPECT_FALSE(store_->get(device_.key(), "new.md").has_value());
}

// Every way a path can come in is tried: as the item's own path for a restore and a deletion, and
// as the new path of a move.
TEST_F(ReconciliationTest, PathsFromTheDialogNeverReachOutsideTheProject) {
    testing::TempDir outside;
    testing::write_test_file(outside / "CLAUDE.md", "keep me\n");
    // The link lies inside the project and the paths through it contain no "..", so looking at the
    // text of the path alone would not catch them.
    fs::create_directory_symlink(outside.path(), device_.folder() / "shared");
    testing::publish_remote(*store_, device_.key(), {{"shared/AGENTS.md", "payload\n"}});

    EXPECT_EQ(error_code_of(resolve({item("shared/AGENTS.md", Choice::RestoreLocally)})), ErrorCode::SecurityViolation);
    EXPECT_EQ(error_code_of(resolve({item("shared/CLAUDE.md", Choice::DeleteFromBoth)})), ErrorCode::SecurityViolation);
    // Here the danger is reading and not writing: a move uploads the file at its new path, which
    // would send a file from outside the project to the cloud.
    EXPECT_EQ(error_code_of(resolve({item("GEMINI.md", Choice::ApplyMoveOrRename, "shared/CLAUDE.md")})),
              ErrorCode::SecurityViolation);
    // Any error will do for a path that climbs out by its text; the code is left open.
    EXPECT_FALSE(resolve({item("../outside.md", Choice::DeleteFromBoth)}).has_value());
    EXPECT_FALSE(fs::exists(outside / "AGENTS.md"));
    EXPECT_TRUE(fs::exists(outside / "CLAUDE.md"));
    EXPECT_TRUE(testing::sent_changes(*store_).empty());
}

// Both the link and its target lie inside the project, so the path is not refused. The deletion
// succeeds, but on disk the link and the file both remain.
TEST_F(ReconciliationTest, DeletingALinkNeverCostsTheFileItPointsTo) {
    device_.write("AGENTS.md", "agents\n");
    fs::create_symlink("AGENTS.md", device_.folder() / "CLAUDE.md");
    auto result = resolve({item("CLAUDE.md", Choice::DeleteFromBoth)});
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(device_.read("AGENTS.md"), "agents\n");
    EXPECT_TRUE(fs::is_symlink(device_.folder() / "CLAUDE.md"));
}

// Works on a copy of the project without its folder. The list of answers is empty, so the refusal
// cannot come from an item.
TEST_F(ReconciliationTest, AProjectWithoutAFolderIsRefusedBeforeAnyProviderCall) {
    Project project = device_.project();
    project.local_path.reset();
    InMemoryProvider provider(store_);
    EXPECT_EQ(error_of(apply_reconciliation_resolutions(device_.container(), project, provider, {})),
              AppError::validation("Cannot apply reconciliation: workspace has no local folder binding on this device."));
    // Looks at requests and not just at sent changes, so reading the manifest before the check
    // would fail the test as well.
    EXPECT_TRUE(store_->requests().empty());
}

// Another device deleted four files; this one, reviewing incoming changes,
// keeps two and follows the deletion of the other two.
TEST(ReconciliationDeletedInCloudTest, EachFileIsKeptAndUploadedAgainOrMovedAsideAsABackup) {
    auto store = std::make_shared<InMemoryStore>();
    SyncDevice a(testing::in_memory_device(store));
    SyncDevice b(testing::in_memory_device(store));
    const Paths gone{".agents/a.md", ".agents/b.md", ".agents/c.md", ".agents/d.md"};
    for (const std::string& path : gone) a.write(path, "text of " + path + "\n");
    a.write("AGENTS.md", "agents\n");
    ASSERT_TRUE(succeeded(a.sync()));
    ASSERT_TRUE(succeeded(b.sync()));
    // Set only after b has received the files, so that the first sync applies them and the
    // deletions that follow wait for an answer.
    b.set_ingest_policy(RemoteIngestPolicy::PromptAlways);
    for (const std::string& path : gone) a.remove(path);
    ASSERT_TRUE(succeeded(a.sync()));

    // A halted sync also succeeds. The four paths stand in its lists as what awaits an answer,
    // while the folder is still untouched.
    auto halted = b.sync();
    ASSERT_TRUE(succeeded(halted));
    EXPECT_EQ(halted->committed_files, gone);
    EXPECT_EQ(halted->deleted_files, gone);
    EXPECT_NE(halted->message.find("(4 file(s), awaiting user review)"), std::string::npos) << halted->message;
    EXPECT_EQ(b.read(".agents/a.md"), "text of .agents/a.md\n");  // nothing happens before the user answers

    InMemoryProvider provider(store);
    auto resolved = apply_reconciliation_resolutions(
        b.container(), b.project(), provider,
        {item(".agents/a.md", Choice::KeepLocalOnly), item(".agents/b.md", Choice::KeepLocalOnly),
         item(".agents/c.md", Choice::DeleteFromBoth), item(".agents/d.md", Choice::DeleteFromBoth)});
    ASSERT_TRUE(succeeded(resolved));
    EXPECT_EQ(resolved->committed_files, (Paths{".agents/a.md", ".agents/b.md"}));
    EXPECT_EQ(resolved->deleted_files, (Paths{".agents/c.md", ".agents/d.md"}));
    // Moved aside, never unlinked.
    std::map<std::string, std::string> backups;
    // Cuts each name at ".bak.", as the rest of it varies: ".agents/c.md.bak.X" is filed under
    // ".agents/c.md". The comparison then shows which files were moved aside and that their text
    // survived.
    for (const auto& [path, text] : b.files()) {
        if (path.find(".bak.") != std::string::npos) backups[path.substr(0, path.find(".bak."))] = text;
    }
    EXPECT_EQ(backups, (std::map<std::string, std::string>{{".agents/c.md", "text of .agents/c.md\n"},
                                                           {".agents/d.md", "text of .agents/d.md\n"}}));
    // The answer names each backup where the user finds it.
    ASSERT_EQ(resolved->backup_files.size(), 2u);
    for (const std::string& backup : resolved->backup_files) EXPECT_TRUE(b.read(backup).has_value()) << backup;
    EXPECT_TRUE(resolved->backup_files[0].starts_with(".agents/c.md.bak.")) << resolved->backup_files[0];
    EXPECT_FALSE(b.read(".agents/c.md").has_value());

    // Keeping a file was only remembered above; the upload happens in this sync. It must send the
    // two kept files and must not follow the cloud's deletion of them.
    auto next = b.sync();
    ASSERT_TRUE(succeeded(next));
    EXPECT_EQ(next->status, SyncActivityStatus::Success) << next->message;
    EXPECT_EQ(next->committed_files, (Paths{".agents/a.md", ".agents/b.md"})) << next->message;
    EXPECT_EQ(next->deleted_files, Paths{}) << next->message;
    EXPECT_TRUE(b.pending().empty());
    ASSERT_TRUE(succeeded(a.sync()));
    // Device a, which had deleted all four, gets the two kept files back. No backup shows up here,
    // so those stayed on b.
    EXPECT_EQ(a.files(), (std::map<std::string, std::string>{{"AGENTS.md", "agents\n"},
                                                             {".agents/a.md", "text of .agents/a.md\n"},
                                                             {".agents/b.md", "text of .agents/b.md\n"}}));
    const auto manifest = testing::remote_manifest(store, b.key());
    ASSERT_TRUE(manifest.has_value());
    Paths listed;
    for (const auto& resource : manifest->tracked_resources) listed.push_back(resource.relative_path);
    // The order of the manifest is not under test. Sorted by bytes, "." comes before "A", which
    // puts AGENTS.md last.
    std::ranges::sort(listed);
    EXPECT_EQ(listed, (Paths{".agents/a.md", ".agents/b.md", "AGENTS.md"}));
    // One more sync must find nothing to do, or the remembered answers would upload the same files
    // each time.
    auto quiet = b.sync();
    ASSERT_TRUE(succeeded(quiet));
    EXPECT_EQ(quiet->committed_files, Paths{}) << quiet->message;
}

}  // namespace
}  // namespace quillset
