// test-label: planning
#include "core/service/sync_snapshots.hpp"

#include <gtest/gtest.h>

#include "testing/sync_project.hpp"

namespace quillset {
namespace {

using testing::content_hash;

const SnapshotEntry* find_entry(const std::vector<SnapshotEntry>& entries, std::string_view path) {
    for (const SnapshotEntry& entry : entries) {
        if (entry.relative_path == path) return &entry;
    }
    return nullptr;
}

std::vector<std::string> paths_of(const std::vector<SnapshotEntry>& entries) {
    std::vector<std::string> paths;
    for (const SnapshotEntry& entry : entries) paths.push_back(entry.relative_path);
    return paths;
}

class SnapshotsTest : public ::testing::Test {
protected:
    SyncSnapshots reconcile(const CloudManifest* manifest = nullptr,
                            const std::optional<std::string>& version = std::nullopt) {
        auto snapshots = reconcile_sync_snapshots(p_.connection(), p_.project(), manifest, version);
        EXPECT_TRUE(snapshots) << (snapshots ? "" : snapshots.error().to_string());
        return snapshots ? std::move(*snapshots) : SyncSnapshots{};
    }

    testing::SyncProject p_;
};

// Each path below exercises one row of the local-entry rules, on a real folder and database.
TEST_F(SnapshotsTest, DecidesTheLocalEntryOfEveryPath) {
    const std::string old_hash = content_hash("old");
    const std::string pending_hash = content_hash("pending");
    // Ignored and never synced: no entry, and its rows go.
    p_.add_file_state("build/out.md", std::nullopt, std::nullopt);
    // Ignored but synced: absent locally, rows kept.
    p_.write("vendor/notes.md", "v");
    p_.add_file_state("vendor/notes.md", content_hash("v"), old_hash);
    // No queued change, on disk.
    const std::string agents = p_.write("AGENTS.md", "agents");
    // No queued change, synced and deleted since.
    p_.add_file_state("gone.md", old_hash, old_hash);
    // No queued change, never synced, not on disk.
    p_.add_file_state("never.md", old_hash, std::nullopt);
    // A queued delete of a file that is back no longer holds: the file is taken as found.
    const std::string claude = p_.write("CLAUDE.md", "back again");
    p_.add_pending("CLAUDE.md", ChangeType::Delete, std::nullopt);
    // A queued modify of a file that holds its base again no longer holds either.
    const std::string same = p_.write("same.md", "same");
    p_.add_file_state("same.md", same, same);
    p_.add_pending("same.md", ChangeType::Modify, content_hash("between"));
    // A restore's backup: no entry on any side, its rows go, even once synced.
    p_.write("CLAUDE.md.bak.1767225600", "backup");
    p_.add_file_state("CLAUDE.md.bak.1767225600", content_hash("backup"), content_hash("backup"));
    p_.add_pending("CLAUDE.md.bak.1767225600", ChangeType::Modify, content_hash("backup"));
    // A queued modify of a scanned file takes the scan's hash.
    const std::string gemini = p_.write("GEMINI.md", "gemini");
    p_.add_pending("GEMINI.md", ChangeType::Modify, pending_hash);
    // Queued, not scanned (a secret is never scanned), with file states of each kind.
    p_.write("s1.env", "x");
    p_.add_file_state("s1.env", content_hash("state-local"), old_hash);
    p_.add_pending("s1.env", ChangeType::Modify, pending_hash);
    p_.add_file_state("s2.env", std::nullopt, old_hash);
    p_.add_pending("s2.env", ChangeType::Modify, pending_hash);
    p_.add_file_state("s3.env", std::nullopt, std::nullopt);
    p_.add_pending("s3.env", ChangeType::Create, pending_hash);
    p_.add_file_state("s4.env", std::nullopt, std::nullopt);
    p_.add_pending("s4.env", ChangeType::Create, std::nullopt);
    // Queued, not scanned, no file state: on disk keeps the queued hash; gone drops the rows.
    p_.write("s5.env", "x");
    p_.add_pending("s5.env", ChangeType::Create, pending_hash);
    p_.add_pending("gone-create.md", ChangeType::Create, pending_hash);
    p_.add_pending("no-hash.md", ChangeType::Modify, std::nullopt);

    const SyncSnapshots snapshots = reconcile();
    using E = SnapshotEntry;
    const std::vector<SnapshotEntry> expected = {
        E{.relative_path = "AGENTS.md", .content_hash = agents, .size_bytes = 6},
        E{.relative_path = "CLAUDE.md", .content_hash = claude, .size_bytes = 10},
        E{.relative_path = "GEMINI.md", .content_hash = gemini, .size_bytes = 6},
        E{.relative_path = "gone.md"},
        E{.relative_path = "s1.env", .content_hash = content_hash("state-local")},
        E{.relative_path = "s2.env"},
        E{.relative_path = "s3.env", .content_hash = pending_hash},
        E{.relative_path = "s5.env", .content_hash = pending_hash},
        E{.relative_path = "same.md", .content_hash = same, .size_bytes = 4},
        E{.relative_path = "vendor/notes.md"},
    };
    EXPECT_EQ(snapshots.local, expected);
    EXPECT_FALSE(p_.has_file_state("build/out.md"));
    EXPECT_TRUE(p_.has_file_state("vendor/notes.md"));
    EXPECT_EQ(p_.pending_rows("gone-create.md"), 0);
    EXPECT_EQ(p_.pending_rows("no-hash.md"), 1);
    EXPECT_EQ(p_.pending_rows("s5.env"), 1);
    for (const char* settled : {"CLAUDE.md", "same.md", "CLAUDE.md.bak.1767225600"}) {
        EXPECT_EQ(p_.pending_rows(settled), 0) << settled;
    }
    EXPECT_FALSE(p_.has_file_state("CLAUDE.md.bak.1767225600"));
    EXPECT_EQ(paths_of(snapshots.base),
              (std::vector<std::string>{"gone.md", "s1.env", "s2.env", "same.md", "vendor/notes.md"}));
}

TEST_F(SnapshotsTest, TheLatestQueuedChangeOfAPathWins) {
    p_.write("CLAUDE.md", "now");
    p_.add_pending("CLAUDE.md", ChangeType::Delete, std::nullopt);
    p_.add_pending("CLAUDE.md", ChangeType::Modify, content_hash("now"));
    EXPECT_EQ(reconcile().local,
              (std::vector<SnapshotEntry>{{.relative_path = "CLAUDE.md", .content_hash = content_hash("now"), .size_bytes = 3}}));
}

TEST_F(SnapshotsTest, ScansTrackedAndSyncedPathsBesideTheDefaults) {
    const std::string notes = p_.write("docs/notes.md", "n");
    const std::string synced = p_.write("docs/synced.md", "s");
    p_.write("docs/inactive.md", "i");
    p_.track("docs/notes.md");
    p_.track("docs/inactive.md", false);
    p_.add_file_state("docs/synced.md", synced, synced);
    const SyncSnapshots snapshots = reconcile();
    EXPECT_EQ(paths_of(snapshots.local), (std::vector<std::string>{"docs/notes.md", "docs/synced.md"}));
    EXPECT_EQ(snapshots.local[0].content_hash, notes);
}

TEST_F(SnapshotsTest, FindsASyncedPathHoldingGlobCharacters) {
    // Read as a glob alone, the path would match nothing and the file would look deleted.
    const std::string hash = p_.write("app/[slug]/CLAUDE.md", "route notes");
    p_.add_file_state("app/[slug]/CLAUDE.md", hash, hash);
    EXPECT_EQ(reconcile().local, (std::vector<SnapshotEntry>{
                                     {.relative_path = "app/[slug]/CLAUDE.md", .content_hash = hash, .size_bytes = 11}}));
}

TEST_F(SnapshotsTest, BuildsTheRemoteSnapshotFromTheManifestOrTheBase) {
    const std::string a = content_hash("a");
    p_.add_file_state("b.md", a, a);
    p_.add_file_state("c.md", a, a, "rev-c");
    p_.add_file_state("d.md", a, a, "rev-d");

    // Without a manifest the remote side looks unchanged.
    SyncSnapshots snapshots = reconcile();
    EXPECT_EQ(snapshots.remote, snapshots.base);
    EXPECT_EQ(snapshots.base_remote_version, "rev-c");
    EXPECT_EQ(*find_entry(snapshots.base, "c.md"),
              (SnapshotEntry{.relative_path = "c.md", .content_hash = a, .remote_version_id = "rev-c"}));

    auto manifest = CloudManifest::create("project-key", std::nullopt, "0f8e4c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b");
    ASSERT_TRUE(manifest);
    auto first = ManifestResource::create("z.md", ContextResourceType::file(), a, 9, Timestamp::from_unix(0));
    auto second = ManifestResource::create("b.md", ContextResourceType::file(), a, 1, Timestamp::from_unix(0));
    // Another device's restore backup, listed by an older version: left out here.
    auto backup = ManifestResource::create("b.md.bak.12", ContextResourceType::file(), a, 1, Timestamp::from_unix(0));
    ASSERT_TRUE(first && second && backup);
    first->metadata = nlohmann::json{{"origin", "laptop"}};
    second->metadata = nlohmann::json{{"origin", 7}};
    manifest->tracked_resources = {*first, *backup, *second};

    snapshots = reconcile(&*manifest);
    EXPECT_EQ(snapshots.remote, (std::vector<SnapshotEntry>{
                                    {.relative_path = "z.md", .content_hash = a, .size_bytes = 9, .origin = "laptop"},
                                    {.relative_path = "b.md", .content_hash = a, .size_bytes = 1},
                                }));
    snapshots = reconcile(&*manifest, "rev-now");
    EXPECT_EQ(snapshots.remote[0].remote_version_id, "rev-now");
    // A manifest-only path gets no local entry.
    EXPECT_EQ(find_entry(snapshots.local, "z.md"), nullptr);
}

TEST_F(SnapshotsTest, AnEmptyProjectHasThreeEmptySnapshots) {
    EXPECT_EQ(reconcile(), SyncSnapshots{});
}

TEST_F(SnapshotsTest, RefusesAProjectWithoutAnExistingFolderAfterDroppingIgnoredQueueRows) {
    p_.add_pending("node_modules/x.md", ChangeType::Create, content_hash("x"));
    p_.project().local_path = std::nullopt;
    auto snapshots = reconcile_sync_snapshots(p_.connection(), p_.project(), nullptr, std::nullopt);
    ASSERT_FALSE(snapshots);
    EXPECT_EQ(snapshots.error().code, ErrorCode::ValidationError);
    EXPECT_EQ(snapshots.error().message,
              "Cannot reconcile sync snapshots: workspace has no local folder bound on this device.");
    EXPECT_EQ(p_.pending_rows("node_modules/x.md"), 0);

    p_.project().local_path = (p_.folder() / "missing").native();
    snapshots = reconcile_sync_snapshots(p_.connection(), p_.project(), nullptr, std::nullopt);
    ASSERT_FALSE(snapshots);
    EXPECT_EQ(snapshots.error().message, "Cannot reconcile sync snapshots: local directory '" +
                                             *p_.project().local_path + "' does not exist on disk.");
}

TEST(FirstRemoteVersionId, TakesTheFirstStateThatHasOne) {
    std::vector<FileState> states(3);
    EXPECT_EQ(first_remote_version_id(states), std::nullopt);
    states[1].remote_version_id = "b";
    states[2].remote_version_id = "c";
    EXPECT_EQ(first_remote_version_id(states), "b");
}

}  // namespace
}  // namespace quillset
