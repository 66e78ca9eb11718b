// test-label: sync
#include "core/service/conflict_resolution.hpp"

#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "core/service/conflict_review.hpp"
#include "core/service/sync_steps.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using testing::error_code_of;
using testing::error_of;
using testing::InMemoryProvider;
using testing::InMemoryStore;
using testing::ProviderOperation;
using testing::succeeded;
using testing::SyncDevice;

// AGENTS.md changed on both sides since its base; the change here is queued.
class ResolveConflictTest : public ::testing::Test {
protected:
    ResolveConflictTest() {
        device_.write("AGENTS.md", "local\n");
        device_.add_file_state("AGENTS.md", hash_bytes_sha256("local\n"), hash_bytes_sha256("base\n"), "rev-2");
        device_.add_pending("AGENTS.md", ChangeType::Modify, hash_bytes_sha256("local\n"));
        testing::publish_remote(*store_, device_.key(), {{"AGENTS.md", "remote\n"}, {"CLAUDE.md", "claude\n"}});
        published_version_ = hash_bytes_sha256(*store_->get(device_.key(), "manifest.json"));
        halt_as_it_stands();
        store_->clear_requests();
    }

    // A sync halts on the conflict; the history is cleared since, which leaves the halt standing.
    void halt_on(const SyncConflict& shown) {
        (void)sync_steps::halt_on_conflicts(device_.container(), device_.project(), {shown}, "Sync halted");
        ASSERT_TRUE(succeeded(device_.container().clear_sync_activities(std::nullopt)));
    }
    // The same with AGENTS.md as the two sides hold it now against its base.
    void halt_as_it_stands() {
        const auto local = device_.read("AGENTS.md");
        const auto manifest = testing::remote_manifest(store_, device_.key());
        const ManifestResource* listed = manifest ? manifest->find_resource("AGENTS.md") : nullptr;
        const auto remote = listed ? std::optional(listed->hash) : std::nullopt;
        const ConflictKind kind = !local ? ConflictKind::LocalDeletedRemoteModified
                                  : !remote ? ConflictKind::LocalModifiedRemoteDeleted
                                            : ConflictKind::DivergentModifications;
        halt_on({"AGENTS.md", hash_bytes_sha256("base\n"), local ? std::optional(hash_bytes_sha256(*local)) : std::nullopt,
                 remote, kind, "both changed"});
    }

    Result<ConflictResolutionResult> resolve(const ConflictResolutionChoice& choice,
                                             std::string_view path = "AGENTS.md") {
        return resolve_conflict(device_.container(), device_.project_id(), path, choice, &provider_);
    }
    void expect_settled_at(const std::string& text) {
        const auto state = device_.file_state("AGENTS.md");
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(state->base_hash, hash_bytes_sha256(text));
        EXPECT_EQ(state->current_local_hash, hash_bytes_sha256(text));
        EXPECT_FALSE(state->remote_version_id.has_value());
        EXPECT_TRUE(device_.pending().empty());
        EXPECT_EQ(device_.read("AGENTS.md"), text);
    }
    // Nothing moved: the local file, its base and its queued change are as before.
    void expect_untouched(const std::string& local_text) {
        EXPECT_EQ(device_.file_state("AGENTS.md")->base_hash, hash_bytes_sha256("base\n"));
        EXPECT_EQ(device_.pending().size(), 1u);
        EXPECT_EQ(device_.read("AGENTS.md"), local_text);
    }
    const ManifestResource& remote_entry(const CloudManifest& manifest) {
        return *std::ranges::find(manifest.tracked_resources, "AGENTS.md", &ManifestResource::relative_path);
    }

    std::shared_ptr<InMemoryStore> store_ = std::make_shared<InMemoryStore>();
    SyncDevice device_{testing::in_memory_device(store_)};
    InMemoryProvider provider_{store_};
    std::string published_version_;
};

TEST_F(ResolveConflictTest, KeepLocalPushesTheFileAndEntersItInTheManifest) {
    auto result = resolve(ConflictResolutionChoice::keep_local());
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(*result, (ConflictResolutionResult{device_.project_id(), "AGENTS.md", hash_bytes_sha256("local\n"),
                                                 "keep_local", SyncActivityStatus::Success,
                                                 "Resolved by keeping local version"}));
    expect_settled_at("local\n");
    // One batch: the file, then the manifest listing it, committed only against the manifest just read.
    const auto batch = testing::sent_changes(*store_);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0], ResourceChange::upsert("AGENTS.md", "local\n"));
    EXPECT_EQ(batch[1].relative_path, "manifest.json");
    EXPECT_EQ(batch[1].expected_version, published_version_);
    EXPECT_EQ(store_->get(device_.key(), "AGENTS.md"), "local\n");
    const auto manifest = testing::remote_manifest(store_, device_.key());
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->tracked_resources.size(), 2u);
    EXPECT_EQ(remote_entry(*manifest).hash, hash_bytes_sha256("local\n"));
    EXPECT_EQ(remote_entry(*manifest).resource_type, ContextResourceType::custom("agents.md"));
    EXPECT_EQ(remote_entry(*manifest).size_bytes, 6u);
    EXPECT_TRUE(device_.activities().empty());
    EXPECT_TRUE(device_.events().events().empty());
}

TEST_F(ResolveConflictTest, KeepRemoteWritesTheCloudBytesAndPushesNothing) {
    const std::string binary("\xff\xd8\xff\xe0 not text", 12);
    testing::publish_remote(*store_, device_.key(), {{"AGENTS.md", binary}});
    halt_as_it_stands();
    store_->clear_requests();
    auto result = resolve(ConflictResolutionChoice::keep_remote());
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(result->resolved_hash, hash_bytes_sha256(binary));
    EXPECT_EQ(result->message, "Resolved by accepting remote version");
    expect_settled_at(binary);
    EXPECT_TRUE(testing::sent_changes(*store_).empty());
    EXPECT_EQ(store_->operations(), (std::vector<ProviderOperation>{
                                        ProviderOperation::Connect, ProviderOperation::ReadManifest,
                                        ProviderOperation::ReadResource}));
    // Another program changes the file in the store after the halt: the side
    // shown is not what keeping it would take.
    device_.write("AGENTS.md", "local again\n");
    halt_as_it_stands();
    store_->put(device_.key(), "AGENTS.md", "edited in the store\n");
    EXPECT_EQ(error_of(resolve(ConflictResolutionChoice::keep_remote())),
              AppError::conflict("Remote copy of 'AGENTS.md' changed since the conflict was shown; it was left as it "
                                 "is. Sync again to review it"));
    EXPECT_EQ(device_.read("AGENTS.md"), "local again\n");
    // Shown as it is now, the store's bytes are the side kept.
    halt_on({"AGENTS.md", hash_bytes_sha256("base\n"), hash_bytes_sha256("local again\n"),
             hash_bytes_sha256("edited in the store\n"), ConflictKind::DivergentModifications, "both changed"});
    ASSERT_TRUE(succeeded(resolve(ConflictResolutionChoice::keep_remote())));
    expect_settled_at("edited in the store\n");
}

TEST_F(ResolveConflictTest, TheDiffShowsBytesAnotherProgramWroteInTheStoreMarkedAsChangedOutside) {
    auto diff = get_conflict_diff(device_.container(), device_.project_id(), "AGENTS.md");
    ASSERT_TRUE(succeeded(diff));
    EXPECT_EQ(diff->remote_content, "remote\n");
    EXPECT_EQ(diff->remote_origin, std::nullopt);

    // The store lands batches whole: other bytes at a listed path are another program's edit.
    store_->put(device_.key(), "AGENTS.md", "remote\nedited in the store\n");
    diff = get_conflict_diff(device_.container(), device_.project_id(), "AGENTS.md");
    ASSERT_TRUE(succeeded(diff));
    EXPECT_EQ(diff->remote_content, "remote\nedited in the store\n");
    EXPECT_EQ(diff->remote_hash, hash_bytes_sha256("remote\nedited in the store\n"));
    EXPECT_EQ(diff->remote_origin, "direct_remote_edit");
}

TEST_F(ResolveConflictTest, AnUnreadableRemoteSideFailsTheDiffInsteadOfShowingEmpty) {
    const AppError offline = AppError::provider("connection lost");
    for (const ProviderOperation operation : {ProviderOperation::ReadManifest, ProviderOperation::ReadResource}) {
        SCOPED_TRACE(to_text(operation));
        store_->script_failure({operation, offline, std::nullopt, 1});
        EXPECT_EQ(error_of(get_conflict_diff(device_.container(), device_.project_id(), "AGENTS.md")), offline);
    }
    // Listed bytes gone from the store are lost everywhere: the listed side shows empty.
    store_->script_failure({ProviderOperation::ReadResource, AppError(ErrorCode::NotFound, "gone"), std::nullopt, 1});
    auto diff = get_conflict_diff(device_.container(), device_.project_id(), "AGENTS.md");
    ASSERT_TRUE(succeeded(diff));
    EXPECT_EQ(diff->remote_hash, hash_bytes_sha256("remote\n"));
    EXPECT_EQ(diff->remote_content, "");
}

TEST_F(ResolveConflictTest, MergeWritesAndPushesTheMergedText) {
    auto result = resolve(ConflictResolutionChoice::merge("local\nremote\n"));
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(result->choice, "merge");
    EXPECT_EQ(result->message, "Resolved by writing merged content");
    expect_settled_at("local\nremote\n");
    EXPECT_EQ(store_->get(device_.key(), "AGENTS.md"), "local\nremote\n");
    EXPECT_EQ(remote_entry(*testing::remote_manifest(store_, device_.key())).hash, hash_bytes_sha256("local\nremote\n"));
}

TEST_F(ResolveConflictTest, WithoutAProviderNoChoiceChangesAnything) {
    for (const auto& choice : {ConflictResolutionChoice::keep_local(), ConflictResolutionChoice::keep_remote(),
                               ConflictResolutionChoice::merge("merged\n")}) {
        SCOPED_TRACE(std::string(choice.type_text()));
        auto result = resolve_conflict(device_.container(), device_.project_id(), "AGENTS.md", choice, nullptr);
        EXPECT_EQ(error_of(result), no_storage_provider_error());
        expect_untouched("local\n");
    }
}

TEST_F(ResolveConflictTest, AFailedStepChangesNothingButAFailedPushLeavesTheResolvedTextToPush) {
    // The remote copy was deleted.
    store_->script_failure({ProviderOperation::ReadResource, AppError(ErrorCode::NotFound, "gone"), std::nullopt, 1});
    EXPECT_EQ(error_of(resolve(ConflictResolutionChoice::keep_remote())), AppError(ErrorCode::NotFound, "gone"));
    expect_untouched("local\n");

    // The push of a merge fails after the merged text is on disk: the merged
    // text stays as a plain local change against the remote copy it was
    // resolved against, so the next sync pushes it.
    store_->script_failure({ProviderOperation::ApplyChanges, AppError::provider("push refused"), std::nullopt, 1});
    EXPECT_EQ(error_of(resolve(ConflictResolutionChoice::merge("merged\n"))), AppError::provider("push refused"));
    EXPECT_EQ(device_.file_state("AGENTS.md")->base_hash, hash_bytes_sha256("remote\n"));
    EXPECT_EQ(device_.pending().size(), 1u);
    EXPECT_EQ(device_.read("AGENTS.md"), "merged\n");

    // So does a kept local deletion: the next sync sends it.
    device_.remove("AGENTS.md");
    store_->script_failure({ProviderOperation::ApplyChanges, AppError::provider("push refused"), std::nullopt, 1});
    EXPECT_EQ(error_of(resolve(ConflictResolutionChoice::keep_local())), AppError::provider("push refused"));
    EXPECT_EQ(store_->get(device_.key(), "AGENTS.md"), "remote\n");
    auto next = device_.sync();
    ASSERT_TRUE(succeeded(next));
    EXPECT_EQ(next->status, SyncActivityStatus::Success) << next->message;
    EXPECT_EQ(store_->get(device_.key(), "AGENTS.md"), std::nullopt);
    EXPECT_EQ(device_.read("AGENTS.md"), std::nullopt);
}

// Where the side kept is a deletion, the deletion goes through on the other
// side too, and neither side's copy, base or queued change is left behind.
TEST_F(ResolveConflictTest, KeepingASideThatDeletedTheFileDeletesItOnTheOther) {
    struct Case {
        const char* name;
        ConflictResolutionChoice choice;
        std::function<void()> deleted;
        const char* shown_remote;  // the remote side as the diff shows it
        const char* message;
        std::optional<std::string> left_in_store;
    };
    const std::vector<Case> cases{
        {"deleted here, local kept", ConflictResolutionChoice::keep_local(), [&] { device_.remove("AGENTS.md"); },
         "remote\n", "Resolved by keeping local deletion", std::nullopt},
        // Bytes a failed batch left at the path are no remote copy.
        {"no longer listed by the cloud, remote kept", ConflictResolutionChoice::keep_remote(),
         [&] {
             testing::publish_remote(*store_, device_.key(), {{"CLAUDE.md", "claude\n"}});
             store_->put(device_.key(), "AGENTS.md", "left by a failed batch\n");
         },
         "", "Resolved by accepting remote deletion", "left by a failed batch\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::publish_remote(*store_, device_.key(), {{"AGENTS.md", "remote\n"}, {"CLAUDE.md", "claude\n"}});
        device_.write("AGENTS.md", "local\n");
        device_.add_file_state("AGENTS.md", hash_bytes_sha256("local\n"), hash_bytes_sha256("base\n"), "rev-2");
        device_.add_pending("AGENTS.md", ChangeType::Modify, hash_bytes_sha256("local\n"));
        c.deleted();
        halt_as_it_stands();
        auto diff = get_conflict_diff(device_.container(), device_.project_id(), "AGENTS.md");
        ASSERT_TRUE(succeeded(diff));
        EXPECT_EQ(diff->remote_content, c.shown_remote);
        auto result = resolve(c.choice);
        ASSERT_TRUE(succeeded(result));
        EXPECT_EQ(result->message, c.message);
        EXPECT_EQ(result->resolved_hash, "");
        EXPECT_EQ(device_.read("AGENTS.md"), std::nullopt);
        EXPECT_EQ(device_.file_state("AGENTS.md"), std::nullopt);
        EXPECT_TRUE(device_.pending().empty());
        const auto manifest = testing::remote_manifest(store_, device_.key());
        ASSERT_TRUE(manifest.has_value());
        EXPECT_EQ(manifest->tracked_resources.size(), 1u);
        EXPECT_EQ(manifest->tracked_resources.front().relative_path, "CLAUDE.md");
        EXPECT_EQ(store_->get(device_.key(), "AGENTS.md"), c.left_in_store);
    }
}

TEST_F(ResolveConflictTest, ProjectAndPathAreCheckedBeforeAnyFileIsTouched) {
    auto unknown = resolve_conflict(device_.container(), "0f9e8d7c-6b5a-4c3d-8e2f-1a0b9c8d7e6f", "AGENTS.md",
                                    ConflictResolutionChoice::merge("x\n"), &provider_);
    EXPECT_EQ(error_of(unknown),
              AppError(ErrorCode::NotFound, "Project not found with ID '0f9e8d7c-6b5a-4c3d-8e2f-1a0b9c8d7e6f'"));

    Project project = device_.project();
    project.local_path.reset();
    device_.update_project(project);
    EXPECT_EQ(error_of(resolve(ConflictResolutionChoice::merge("x\n"))),
              AppError::validation("Cannot resolve conflict for project without local directory"));
    expect_untouched("local\n");
    EXPECT_TRUE(store_->requests().empty());
}

TEST_F(ResolveConflictTest, PathsThatLeaveTheProjectAreRefused) {
    testing::TempDir outside;
    testing::write_test_file(outside / "AGENTS.md", "secret\n");
    fs::create_directory_symlink(outside.path(), device_.folder() / "shared");

    EXPECT_EQ(error_code_of(resolve(ConflictResolutionChoice::keep_local(), "shared/AGENTS.md")),
              ErrorCode::SecurityViolation);
    EXPECT_EQ(error_code_of(resolve(ConflictResolutionChoice::merge("overwrite\n"), "shared/AGENTS.md")),
              ErrorCode::SecurityViolation);
    EXPECT_FALSE(resolve(ConflictResolutionChoice::merge("overwrite\n"), "../AGENTS.md").has_value());
    EXPECT_FALSE(fs::exists(device_.folder().parent_path() / "AGENTS.md"));
    EXPECT_EQ(testing::read_test_file(outside / "AGENTS.md"), "secret\n");
    EXPECT_TRUE(testing::sent_changes(*store_).empty());
}

TEST_F(ResolveConflictTest, ARemoteThatMovedOnSinceTheHaltIsNotOverwrittenUnseen) {
    struct Case {
        const char* name;
        std::optional<std::string> shown_remote;  // what the halted sync listed; none for a remote deletion
        bool goes_through;
    };
    const std::vector<Case> cases{
        {"the remote is still what the halt showed", hash_bytes_sha256("remote\n"), true},
        {"the halt showed an older remote", hash_bytes_sha256("older\n"), false},
        {"the halt showed the file deleted remotely", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::publish_remote(*store_, device_.key(), {{"AGENTS.md", "remote\n"}, {"CLAUDE.md", "claude\n"}});
        halt_on({"AGENTS.md", hash_bytes_sha256("base\n"), hash_bytes_sha256("local\n"), c.shown_remote,
                 ConflictKind::DivergentModifications, "both changed"});
        auto result = resolve(ConflictResolutionChoice::keep_local());
        if (c.goes_through) {
            ASSERT_TRUE(succeeded(result));
            EXPECT_EQ(store_->get(device_.key(), "AGENTS.md"), "local\n");
            continue;
        }
        EXPECT_EQ(error_code_of(result), ErrorCode::StaleRemoteError);
        EXPECT_EQ(store_->get(device_.key(), "AGENTS.md"), "remote\n");
        EXPECT_EQ(device_.read("AGENTS.md"), "local\n");
        // The local text waits as a change against what the halt showed, so the next sync meets the newer remote.
        EXPECT_EQ(device_.file_state("AGENTS.md")->base_hash, c.shown_remote);
    }
}

// Keeping the remote side replaces the local file only while it is what the
// halted sync showed; an edit saved after the review is never overwritten.
TEST_F(ResolveConflictTest, KeepingTheRemoteSideOrAMergeLeavesALocalEditMadeAfterTheHaltAlone) {
    struct Case {
        const char* name;
        ConflictResolutionChoice choice;
        std::map<std::string, std::string> remote;  // AGENTS.md absent: deleted remotely
        std::optional<std::string> edit_after_halt;
        std::optional<std::string> resolved_to;  // the local file after; none when deleted
    };
    const auto keep_remote = ConflictResolutionChoice::keep_remote();
    const auto merge = ConflictResolutionChoice::merge("local\nremote\n");
    const std::map<std::string, std::string> remote_copy{{"AGENTS.md", "remote\n"}, {"CLAUDE.md", "claude\n"}};
    const std::map<std::string, std::string> remote_deletion{{"CLAUDE.md", "claude\n"}};
    const std::vector<Case> cases{
        {"remote copy, no edit since", keep_remote, remote_copy, std::nullopt, "remote\n"},
        {"remote copy, edited since", keep_remote, remote_copy, "edited after review\n", "edited after review\n"},
        {"remote deletion, no edit since", keep_remote, remote_deletion, std::nullopt, std::nullopt},
        {"remote deletion, edited since", keep_remote, remote_deletion, "edited after review\n", "edited after review\n"},
        {"merge, no edit since", merge, remote_copy, std::nullopt, "local\nremote\n"},
        {"merge, edited since", merge, remote_copy, "edited after review\n", "edited after review\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::publish_remote(*store_, device_.key(), c.remote);
        device_.write("AGENTS.md", "local\n");
        device_.add_file_state("AGENTS.md", hash_bytes_sha256("local\n"), hash_bytes_sha256("base\n"), "rev-2");
        device_.add_pending("AGENTS.md", ChangeType::Modify, hash_bytes_sha256("local\n"));
        const bool deleted_remotely = c.remote.size() == 1;
        const SyncConflict shown{"AGENTS.md", hash_bytes_sha256("base\n"), hash_bytes_sha256("local\n"),
                                 deleted_remotely ? std::nullopt : std::optional(hash_bytes_sha256("remote\n")),
                                 deleted_remotely ? ConflictKind::LocalModifiedRemoteDeleted
                                                  : ConflictKind::DivergentModifications,
                                 "both changed"};
        halt_on(shown);
        if (c.edit_after_halt) device_.write("AGENTS.md", *c.edit_after_halt);

        auto result = resolve(c.choice);
        EXPECT_EQ(device_.read("AGENTS.md"), c.resolved_to);
        if (!c.edit_after_halt) {
            EXPECT_TRUE(succeeded(result));
            continue;
        }
        EXPECT_EQ(error_code_of(result), ErrorCode::ConflictError);
        expect_untouched(*c.edit_after_halt);
        // Nothing of the refused resolution reached the store.
        if (!deleted_remotely) {
            EXPECT_EQ(store_->get(device_.key(), "AGENTS.md").value_or("<gone>"), "remote\n");
        }
    }
}

}  // namespace
}  // namespace quillset
