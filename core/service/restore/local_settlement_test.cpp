// test-label: sync
// Every writer of project files other than a sync run leaves what it wrote
// settled: the next sync plans nothing for it, whatever was queued before.
#include "core/service/restore/local_settlement.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "core/service/conflict_resolution.hpp"
#include "core/service/diagnostics_service.hpp"
#include "core/service/reconciliation.hpp"
#include "core/service/remote_preview.hpp"
#include "core/service/restore/restore_service.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"

namespace quillset {
namespace {

using testing::InMemoryProvider;
using testing::InMemoryStore;
using testing::succeeded;
using testing::SyncDevice;
using Paths = std::vector<std::string>;

constexpr std::string_view kClaude = "Claude: small commits.\n";
constexpr std::string_view kAgents = "# Agents\nRun the tests.\n";

// Device A published AGENTS.md and CLAUDE.md; device B took them in.
struct Devices {
    Devices() {
        a.write("AGENTS.md", kAgents);
        a.write("CLAUDE.md", kClaude);
        EXPECT_TRUE(succeeded(a.sync()));
        EXPECT_TRUE(succeeded(b.sync()));
    }

    // What the watcher does when it sees the path change.
    void queue_change(const std::string& path) {
        ASSERT_TRUE(succeeded(b.container().evaluate_file_change(b.project_id(), path)));
    }

    Paths queued_paths() {
        Paths paths;
        for (const PendingChange& change : b.pending()) paths.push_back(change.relative_path);
        return paths;
    }
    std::optional<std::string> listed_hash(const std::string& path) {
        const auto manifest = testing::remote_manifest(store, b.key());
        if (!manifest) return std::nullopt;
        for (const ManifestResource& resource : manifest->tracked_resources) {
            if (resource.relative_path == path) return resource.hash;
        }
        return std::nullopt;
    }

    std::shared_ptr<InMemoryStore> store = std::make_shared<InMemoryStore>();
    SyncDevice a{testing::in_memory_device(store)};
    SyncDevice b{testing::in_memory_device(store)};
};

Result<void> check(bool ok, std::string what) {
    if (ok) return {};
    return fail(AppError(ErrorCode::InternalError, std::move(what)));
}

TEST(LocalSettlementTest, AfterEachWriterTheNextSyncPlansNothingForWhatItWrote) {
    struct Case {
        std::string name;
        // Makes B's CLAUDE.md differ from its base and queues that, as a user would.
        std::function<void(Devices&)> before;
        // The writer, which leaves CLAUDE.md holding `expected`.
        std::function<Result<void>(Devices&)> write;
        std::string expected;
    };
    const auto remove_claude = [](Devices& t) {
        t.b.remove("CLAUDE.md");
        t.queue_change("CLAUDE.md");
    };
    const auto edit_claude = [](Devices& t) {
        t.b.write("CLAUDE.md", "B's own notes\n");
        t.queue_change("CLAUDE.md");
    };
    // A changed CLAUDE.md in the cloud meanwhile, and B's edit met it.
    const auto edit_both = [edit_claude](Devices& t) {
        t.a.write("CLAUDE.md", "A's newer notes\n");
        ASSERT_TRUE(succeeded(t.a.sync()));
        edit_claude(t);
        auto halted = t.b.sync();
        ASSERT_TRUE(succeeded(halted));
        ASSERT_EQ(halted->status, SyncActivityStatus::Conflict);
    };
    const auto restore = [](std::optional<RestoreOptions> options) {
        return [options](Devices& t) -> Result<void> {
            auto restored = execute_project_restore(t.b.container(), t.b.project_id(), options);
            if (!restored) return fail(std::move(restored.error()));
            return check(restored->restored_files == Paths{"AGENTS.md", "CLAUDE.md"}, "restored files");
        };
    };
    const auto resolve = [](ConflictResolutionChoice choice) {
        return [choice](Devices& t) -> Result<void> {
            InMemoryProvider provider(t.store);
            auto resolved = resolve_conflict(t.b.container(), t.b.project_id(), "CLAUDE.md", choice, &provider);
            if (!resolved) return fail(std::move(resolved.error()));
            return {};
        };
    };
    const Case cases[] = {
        {"restore after a deletion", remove_claude, restore(std::nullopt), std::string(kClaude)},
        {"restore moving a divergent file aside", edit_claude,
         restore(RestoreOptions{.overwrite_divergent = false,
                                .strategies = std::map<std::string, RestoreStrategy>{
                                    {"CLAUDE.md", RestoreStrategy::BackupLocal}}}),
         std::string(kClaude)},
        {"remote preview applied",
         [](Devices& t) {
             t.b.set_ingest_policy(RemoteIngestPolicy::PromptAlways);
             t.a.write("CLAUDE.md", "A's newer notes\n");
             ASSERT_TRUE(succeeded(t.a.sync()));
             auto halted = t.b.sync();
             ASSERT_TRUE(succeeded(halted));
             ASSERT_EQ(halted->committed_files, Paths{"CLAUDE.md"});
             // A touch that left the bytes as they were, queued before the apply.
             t.b.add_pending("CLAUDE.md", ChangeType::Modify, hash_bytes_sha256(kClaude));
         },
         [](Devices& t) -> Result<void> {
             InMemoryProvider provider(t.store);
             auto applied = apply_remote_preview(t.b.container(), t.b.project(), provider, Paths{"CLAUDE.md"});
             if (!applied) return fail(std::move(applied.error()));
             return check(applied->committed_files == Paths{"CLAUDE.md"}, "applied files");
         },
         "A's newer notes\n"},
        {"reconciliation restoring locally", remove_claude,
         [](Devices& t) -> Result<void> {
             InMemoryProvider provider(t.store);
             auto resolved = apply_reconciliation_resolutions(
                 t.b.container(), t.b.project(), provider,
                 {ReconciliationResolutionItem{"CLAUDE.md", ReconciliationChoice::RestoreLocally, std::nullopt, std::nullopt,
                                               std::nullopt}});
             if (!resolved) return fail(std::move(resolved.error()));
             return {};
         },
         std::string(kClaude)},
        {"conflict resolved with the remote copy", edit_both,
         resolve(ConflictResolutionChoice::keep_remote()), "A's newer notes\n"},
        {"conflict resolved by a merge", edit_both,
         resolve(ConflictResolutionChoice::merge("merged\n")), "merged\n"},
        {"index rebuilt from the cloud manifest",
         [](Devices& t) {
             // The bases are lost, and a deletion queued before the file came back is not.
             {
                 auto lock = t.b.lock_db();
                 ASSERT_TRUE(succeeded(FileStateRepository::remove(lock.connection(), t.b.project_id(), "CLAUDE.md")));
             }
             t.b.add_pending("CLAUDE.md", ChangeType::Delete, std::nullopt);
         },
         [](Devices& t) -> Result<void> {
             auto rebuilt = rebuild_project_from_cloud_manifest(t.b.container(), t.b.project_id());
             if (!rebuilt) return fail(std::move(rebuilt.error()));
             return check(rebuilt->disk_files_matched == 2, "matched files");
         },
         std::string(kClaude)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Devices t;
        ASSERT_NO_FATAL_FAILURE(c.before(t));
        ASSERT_TRUE(succeeded(c.write(t)));
        ASSERT_EQ(t.b.read("CLAUDE.md"), c.expected);
        EXPECT_EQ(t.queued_paths(), Paths{});

        auto next = t.b.sync();
        ASSERT_TRUE(succeeded(next));
        EXPECT_EQ(next->status, SyncActivityStatus::Success) << next->message;
        EXPECT_EQ(next->committed_files, Paths{}) << next->message;
        EXPECT_EQ(next->deleted_files, Paths{}) << next->message;
        EXPECT_EQ(t.b.read("CLAUDE.md"), c.expected);
        EXPECT_EQ(t.listed_hash("CLAUDE.md"), hash_bytes_sha256(c.expected));
        EXPECT_EQ(t.queued_paths(), Paths{});
    }
}

TEST(LocalSettlementTest, AnIndexRebuiltWhereAListedFileIsMissingLetsTheNextSyncBringItHere) {
    Devices t;
    // A database that lost its rows, on a device whose folder lacks AGENTS.md.
    {
        auto lock = t.b.lock_db();
        for (const char* path : {"AGENTS.md", "CLAUDE.md"}) {
            ASSERT_TRUE(succeeded(FileStateRepository::remove(lock.connection(), t.b.project_id(), path)));
        }
    }
    t.b.remove("AGENTS.md");

    auto rebuilt = rebuild_project_from_cloud_manifest(t.b.container(), t.b.project_id());
    ASSERT_TRUE(succeeded(rebuilt));
    EXPECT_EQ(rebuilt->disk_files_missing, 1u);
    auto next = t.b.sync();
    ASSERT_TRUE(succeeded(next));
    EXPECT_EQ(next->committed_files, Paths{"AGENTS.md"});
    EXPECT_EQ(next->deleted_files, Paths{});
    EXPECT_EQ(t.b.read("AGENTS.md"), kAgents);
    EXPECT_EQ(t.listed_hash("AGENTS.md"), hash_bytes_sha256(kAgents));
}

}  // namespace
}  // namespace quillset
