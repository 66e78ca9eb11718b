// test-label: planning
#include "core/sync/restore_comparison.hpp"

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

// Expected hashes are computed by the project's own hash function from the same bytes the test
// writes to disk, so no digest has to be spelled out here.
std::string sha256_of(std::string_view bytes) { return hash_bytes_sha256(bytes); }

// Builds a manifest entry whose size is 42 whatever the file holds. The file "same.md" has 4 bytes
// and is still expected to be identical, so the size plays no part in the status.
ManifestResource resource(std::string path, std::string hash) {
    ManifestResource r;
    r.relative_path = std::move(path);
    r.hash = std::move(hash);
    r.size_bytes = 42;
    r.modified_at = Timestamp::from_unix(1'700'000'000);
    return r;
}

// Covers the three statuses in one call, with two edge cases added: a folder at a resource's path
// and a hash that differs in letter case alone.
TEST(CompareRemoteManifestWithLocal, SortsEveryResourceIntoNewIdenticalOrDivergent) {
    testing::TempDir dir;
    testing::write_test_file(dir / "same.md", "same");
    testing::write_test_file(dir / "changed.md", "local");
    testing::write_test_file(dir / "upper.md", "same");
    std::filesystem::create_directories(dir / "folder.md");
    std::string upper = sha256_of("same");
    // The lambda takes unsigned char because std::toupper is undefined for negative values other
    // than EOF, which a plain char could produce.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });

    CloudManifest manifest;
    manifest.project_identity = "codehost/owner/repo";
    manifest.schema_version = 1;
    // The order matters: the checks below look items up by index, and the preview keeps the
    // manifest's order.
    manifest.tracked_resources = {resource("same.md", sha256_of("same")), resource("missing.md", sha256_of("x")),
                                  resource("changed.md", sha256_of("remote")), resource("folder.md", sha256_of("x")),
                                  resource("upper.md", upper)};
    const auto preview = compare_remote_manifest_with_local(dir.path(), manifest);
    // The fatal assertions here and on the item count stop the test before an error result is
    // dereferenced or a missing item is indexed.
    ASSERT_TRUE(preview) << preview.error().to_string();
    EXPECT_EQ(preview->project_id, "codehost/owner/repo");
    EXPECT_EQ(preview->remote_manifest_version, "1");
    ASSERT_EQ(preview->items.size(), 5U);
    const auto status = [&](std::size_t i) { return preview->items[i].status; };
    EXPECT_EQ(status(0), RestoreItemStatus::Identical);
    EXPECT_EQ(status(1), RestoreItemStatus::New);
    EXPECT_EQ(status(2), RestoreItemStatus::Divergent);
    EXPECT_EQ(status(3), RestoreItemStatus::New);  // a folder is not a local file
    EXPECT_EQ(status(4), RestoreItemStatus::Divergent);  // hashes compare as exact text
    EXPECT_EQ(preview->items[2].local_hash, sha256_of("local"));
    // The local file "local" has 5 bytes, so 42 shows that the item carries the manifest's size
    // and not the one on disk.
    EXPECT_EQ(preview->items[2].size_bytes, 42U);
    EXPECT_FALSE(preview->items[3].local_exists);
    EXPECT_FALSE(preview->items[3].local_hash);
    EXPECT_EQ(preview->total_files, 5U);
    // The counts add up to the total: missing.md and folder.md are new, same.md is identical,
    // changed.md and upper.md are divergent, so 2 + 1 + 2 = 5.
    EXPECT_EQ(preview->new_files_count, 2U);
    EXPECT_EQ(preview->identical_files_count, 1U);
    EXPECT_EQ(preview->divergent_files_count, 2U);
    EXPECT_TRUE(preview->requires_confirmation);

    // The folder still holds its files, yet the total is 0: the comparison walks the manifest, and
    // local files it does not list are not reported.
    manifest.tracked_resources = {};
    const auto empty = compare_remote_manifest_with_local(dir.path(), manifest);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->total_files, 0U);
    EXPECT_FALSE(empty->requires_confirmation);
}

TEST(CompareRemoteManifestWithLocal, RefusesATraversingManifestPath) {
    testing::TempDir dir;
    CloudManifest manifest;
    manifest.project_identity = "p";
    // The second path would resolve to x.md inside the folder, but the ".." step alone is enough
    // for refusal. The valid a.md before it does not yield a partial preview.
    manifest.tracked_resources = {resource("a.md", sha256_of("a")), resource("notes/../x.md", sha256_of("x"))};
    const auto preview = compare_remote_manifest_with_local(dir.path(), manifest);
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().code, ErrorCode::SecurityViolation);
    EXPECT_EQ(preview.error().message, "Path traversal attempt in remote manifest: 'notes/../x.md'");
}

}  // namespace
}  // namespace quillset
