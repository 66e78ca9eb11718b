// test-label: sync
#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/common/file_fingerprint.hpp"
#include "core/common/hashing.hpp"
#include "core/platform/timestamp_window.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

using testing::succeeded;
using testing::SyncDevice;

// A project synced to an iCloud-style folder, so uploads are copied straight from the files.
class SyncHashReuseTest : public ::testing::Test {
protected:
    // Stores a fingerprint for the file as it is on disk now, claiming `hash`,
    // taken `after_last_change` after the file's last change.
    void fingerprint_as_is(const std::string& path, const std::string& hash, std::chrono::nanoseconds after_last_change) {
        const FileIdentity identity = identity_of(path);
        const std::int64_t last_change = std::max(identity.modified_ns, identity.changed_ns);
        auto lock = device_.lock_db();
        ASSERT_TRUE(succeeded(FileStateRepository::record_fingerprints(
            lock.connection(), device_.project_id(),
            {{path, FileFingerprint{identity, last_change + after_last_change.count(), hash, false}}})));
    }

    FileIdentity identity_of(const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::stat((device_.folder() / path).c_str(), &info), 0);
        return FileIdentity::of(info);
    }

    std::optional<std::string> remote(const std::string& path) {
        auto bytes = device_.connected_provider()->read_resource(device_.key(), path);
        if (!bytes) return std::nullopt;
        return std::move(*bytes);
    }

    testing::TempDir root_;
    SyncDevice device_{testing::icloud_folder_device(root_.path())};
};

TEST_F(SyncHashReuseTest, AnEditInTheTickOfTheHashingThatKeepsSizeAndTimesIsStillSynced) {
    const std::string before = device_.write("AGENTS.md", "version 1\n");
    ASSERT_TRUE(succeeded(device_.sync()));
    ASSERT_EQ(remote("AGENTS.md"), "version 1\n");

    // The file is rewritten with as many bytes in the tick its hash was taken,
    // so size and times are those the fingerprint holds.
    device_.write("AGENTS.md", "version 2\n");
    fingerprint_as_is("AGENTS.md", before, std::chrono::milliseconds(1));

    auto synced = device_.sync();
    ASSERT_TRUE(succeeded(synced));
    EXPECT_EQ(synced->committed_files, std::vector<std::string>{"AGENTS.md"});
    EXPECT_EQ(remote("AGENTS.md"), "version 2\n");
    EXPECT_EQ(device_.file_state("AGENTS.md")->base_hash, hash_bytes_sha256("version 2\n"));
}

TEST_F(SyncHashReuseTest, AFileNoLongerHoldingTheBytesItsFingerprintClaimsIsUploadedAsItIs) {
    device_.write("AGENTS.md", "version 1\n");
    ASSERT_TRUE(succeeded(device_.sync()));
    // A fingerprint that is wrong although it looks settled: the upload's copy
    // finds other bytes, and the run plans again from the file itself.
    device_.write("AGENTS.md", "version 2\n");
    fingerprint_as_is("AGENTS.md", hash_bytes_sha256("never on disk\n"), std::chrono::seconds(5));

    auto synced = device_.sync();
    ASSERT_TRUE(succeeded(synced));
    EXPECT_EQ(synced->committed_files, std::vector<std::string>{"AGENTS.md"});
    EXPECT_EQ(remote("AGENTS.md"), "version 2\n");
    const auto manifest = device_.connected_provider()->read_manifest(device_.key());
    ASSERT_TRUE(succeeded(manifest) && manifest->has_value());
    ASSERT_EQ((*manifest)->tracked_resources.size(), 1u);
    EXPECT_EQ((*manifest)->tracked_resources[0].hash, hash_bytes_sha256("version 2\n"));
}

TEST_F(SyncHashReuseTest, AFileReadAgainWithTheSameBytesKeepsItsNewFingerprintForTheNextSync) {
    device_.write("AGENTS.md", "version 1\n");
    ASSERT_TRUE(succeeded(device_.sync()));
    // New times, the same bytes: the next sync reads the file again and finds nothing to sync.
    ASSERT_EQ(::utimensat(AT_FDCWD, (device_.folder() / "AGENTS.md").c_str(), nullptr, 0), 0);
    const FileIdentity touched = identity_of("AGENTS.md");
    TimestampWindows windows;
    std::this_thread::sleep_for(windows.for_file((device_.folder() / "AGENTS.md").native(), touched) +
                                std::chrono::milliseconds(20));

    auto synced = device_.sync();
    ASSERT_TRUE(succeeded(synced));
    EXPECT_TRUE(synced->committed_files.empty());
    auto lock = device_.lock_db();
    auto fingerprints = FileStateRepository::list_fingerprints(lock.connection(), device_.project_id());
    ASSERT_TRUE(succeeded(fingerprints));
    ASSERT_TRUE(fingerprints->contains("AGENTS.md"));
    const FileFingerprint& kept = fingerprints->at("AGENTS.md");
    EXPECT_EQ(kept.identity, touched);
    EXPECT_EQ(kept.content_hash, hash_bytes_sha256("version 1\n"));
    EXPECT_GT(kept.hashed_at_ns, std::max(touched.modified_ns, touched.changed_ns));
}

}  // namespace
}  // namespace quillset
