// test-label: provider
#include "core/provider/icloud_drive/icloud_drive_provider.hpp"

#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "testing/fake_clock.hpp"
#include "testing/provider_conformance.hpp"
#include "testing/result_assertions.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using testing::error_code_of;
using testing::error_of;
using testing::read_test_file;
using testing::succeeded;
using testing::write_test_file;

// Given to the providers and to the manifests built here, so the two agree on the connection they
// belong to.
constexpr std::string_view kConnectionId = "5d1f0c4e-7b2a-4e9d-8c6f-3a2b1c0d9e8f";

// Every entry below a folder, with file contents as hashes and links as their targets.
std::vector<std::string> folder_state(const fs::path& folder) {
    // The iterator does not descend into linked folders by default, so a link pointing back at a
    // parent folder, as one test below makes, cannot send this walk round in circles.
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string relative = entry.path().lexically_relative(folder).string();
        // Asked before is_directory, which follows links: a link to a folder would otherwise be
        // listed as a folder and its target would be lost from the state.
        if (entry.is_symlink()) {
            lines.push_back(relative + " -> " + fs::read_symlink(entry.path()).string());
        } else if (entry.is_directory()) {
            lines.push_back(relative + "/");
        } else {
            lines.push_back(relative + " " + hash_bytes_sha256(read_test_file(entry.path())));
        }
    }
    // Directory iteration has no fixed order, so two states of the same tree are only comparable
    // once sorted.
    std::ranges::sort(lines);
    return lines;
}

// The folder store, its providers sharing one manifest memory when given one, as the program's do.
class ICloudFolder final : public testing::ProviderFixture {
public:
    explicit ICloudFolder(std::shared_ptr<ManifestMemory> memory = nullptr) : memory_(std::move(memory)) {
        // with_root decides availability when the provider is built, so the folder has to exist
        // before the first make_provider call.
        fs::create_directories(root_);
    }
    std::unique_ptr<StorageProvider> make_provider() override {
        auto provider =
            std::make_unique<ICloudDriveProvider>(ICloudDriveProvider::with_root(std::string(kConnectionId), root_));
        // Providers made by one fixture share this memory, so what one of them has read or written
        // can be met by the next. Without a memory they work from the disk alone.
        if (memory_) provider->use_manifest_memory(memory_);
        return provider;
    }
    // Covers the whole temporary folder and not just the root, so a file written beside the root
    // changes the state too.
    std::vector<std::string> store_state() override { return folder_state(temp_.path()); }

private:
    // Declared before root_, whose initializer builds on it; members are initialized in this
    // order.
    testing::TempDir temp_;
    std::string root_ = (temp_ / "iCloud/Quillset").string();
    std::shared_ptr<ManifestMemory> memory_;
};

}  // namespace
}  // namespace quillset

namespace quillset::testing {

// Runs the shared provider contract twice over the same kind of folder, once without and once with
// a manifest memory, so that remembering may not change any answer the contract checks. The
// factories build a new fixture, and in the second case a new memory, on each call, so nothing
// carries over between tests.
INSTANTIATE_TEST_SUITE_P(ICloudDrive, ProviderConformanceTest,
                         ::testing::Values(conformance_case("icloud_drive",
                                                            ProviderContractTraits::of(ProviderType::ICloudDrive),
                                                            [] { return std::make_unique<ICloudFolder>(); }),
                                           conformance_case("icloud_drive_remembering",
                                                            ProviderContractTraits::of(ProviderType::ICloudDrive),
                                                            [] {
                                                                return std::make_unique<ICloudFolder>(
                                                                    std::make_shared<ManifestMemory>());
                                                            })),
                         conformance_case_name);

}  // namespace quillset::testing

namespace quillset {
namespace {

// Appears in two places: after a short sentence in the connect error, and alone as the health
// check's message.
constexpr std::string_view kUnsupportedText =
    "iCloud Drive is only natively supported on macOS. On Linux/Windows, consider using a manually configured local "
    "folder or selecting a different storage provider (GitHub, Google Drive, Dropbox).";
// The text for a configured folder that cannot be used; like the unsupported text it follows a
// short sentence in the connect error and stands alone in the health check.
constexpr std::string_view kNotEnabledText =
    "macOS detected, but iCloud Drive is not enabled or accessible. Ensure iCloud Drive is enabled in System "
    "Settings > Apple ID > iCloud > iCloud Drive.";

// A provider made by create is refused whatever is on the disk: it still names the default folder
// as its root, but connecting fails and the health check answers Disconnected instead of an error.
TEST(ICloudAvailabilityTest, WithoutAFolderTheProviderIsUnsupported) {
    testing::TempDir home;
    testing::ScopedEnv env("HOME", home.path().string());
    // The default folder does exist here, which shows that the refusal does not come from a
    // missing folder.
    fs::create_directories(home / "Library/Mobile Documents/com~apple~CloudDocs/Quillset");

    auto provider = ICloudDriveProvider::create(std::string(kConnectionId));
    EXPECT_EQ(provider.root(), home / "Library/Mobile Documents/com~apple~CloudDocs/Quillset");
    EXPECT_EQ(provider.availability(), ICloudAvailability::UnsupportedPlatform);
    EXPECT_EQ(error_of(provider.connect()),
              AppError::provider(fmt::format("iCloud Drive is not supported on this platform. {}", kUnsupportedText)));
    EXPECT_FALSE(provider.is_connected());
    // Pins the joined length of the two literals, so an edit that changes it fails here even when
    // the provider's text is changed in the same way.
    EXPECT_EQ(kUnsupportedText.size(), 192U);
    EXPECT_EQ(provider.health_check(),
              (ConnectionHealth{ConnectionHealthState::Disconnected, std::string(kUnsupportedText), std::nullopt}));
}

// With neither variable set there is no home folder to build on, yet create still has to return a
// provider with a root; that root is then a fixed path.
TEST(ICloudAvailabilityTest, WithoutAHomeFolderTheFallbackRootIsUsed) {
    testing::ScopedEnv home("HOME", std::nullopt);
    testing::ScopedEnv profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(ICloudDriveProvider::create(std::string(kConnectionId)).root(), fs::path("/nonexistent/icloud/Quillset"));
}

// Availability is a snapshot taken by with_root. Creating the folder afterwards does not help the
// provider already built, while a second one over the same path is Available and connects.
TEST(ICloudAvailabilityTest, AFolderMissingAtConstructionStaysNotEnabled) {
    testing::TempDir temp;
    const std::string root = (temp / "Quillset").string();
    auto early = ICloudDriveProvider::with_root(std::string(kConnectionId), root);
    // Made only after the first provider has looked, so connect below would succeed if it looked
    // again.
    fs::create_directories(root);
    EXPECT_EQ(early.availability(), ICloudAvailability::NotEnabled);
    EXPECT_EQ(error_of(early.connect()),
              AppError::provider(fmt::format("iCloud Drive is not enabled or accessible. {}", kNotEnabledText)));
    EXPECT_EQ(early.health_check(),
              (ConnectionHealth{ConnectionHealthState::Disconnected, std::string(kNotEnabledText), std::nullopt}));

    auto later = ICloudDriveProvider::with_root(std::string(kConnectionId), root);
    EXPECT_EQ(later.availability(), ICloudAvailability::Available);
    EXPECT_TRUE(succeeded(later.connect()));

    // Existing is not enough: a plain file at the configured path counts as NotEnabled, just as a
    // missing folder does.
    write_test_file(temp / "file");
    EXPECT_EQ(ICloudDriveProvider::with_root(std::string(kConnectionId), (temp / "file").string()).availability(),
              ICloudAvailability::NotEnabled);
}

class ICloudDriveProviderTest : public ::testing::Test {
protected:
    // Has to run before provider() or connected() is called, since a root missing at that moment
    // would leave the provider NotEnabled for good.
    void SetUp() override { fs::create_directories(root_); }

    ICloudDriveProvider provider() { return ICloudDriveProvider::with_root(std::string(kConnectionId), root_.string()); }
    // A failed connect is recorded as a test failure, but the provider is still returned: ASSERT
    // cannot be used in a function that returns a value.
    ICloudDriveProvider connected() {
        auto made = provider();
        EXPECT_TRUE(succeeded(made.connect()));
        return made;
    }
    // Where project key "alpha" lives on the disk. The folder is not created here; tests that need
    // it write a file into it or create it themselves.
    fs::path project() const { return root_ / "projects/alpha"; }

    testing::TempDir temp_;
    fs::path root_ = temp_ / "Quillset";
};

// Follows one provider through its states. An available but unconnected provider is Disconnected
// with a message of its own, different from the two availability texts; connect makes the projects
// folder and turns it Healthy.
TEST_F(ICloudDriveProviderTest, ConnectCreatesTheProjectsFolderAndReportsHealthy) {
    auto made = provider();
    EXPECT_EQ(made.health_check(), (ConnectionHealth{ConnectionHealthState::Disconnected,
                                                     "iCloud Drive provider is not connected", std::nullopt}));
    ASSERT_TRUE(succeeded(made.connect()));
    EXPECT_TRUE(fs::is_directory(root_ / "projects"));
    EXPECT_EQ(made.health_check(), (ConnectionHealth{ConnectionHealthState::Healthy, std::nullopt, 0}));
    EXPECT_TRUE(succeeded(made.disconnect()));
    EXPECT_FALSE(made.is_connected());
}

// connect may bring back one lost level, the root itself, but not a whole missing tree. A missing
// parent suggests that the place iCloud Drive uses is gone, and a new tree there would only look
// like a working store.
TEST_F(ICloudDriveProviderTest, ConnectRecreatesAVanishedRootOnlyWhenItsParentExists) {
    auto made = provider();
    // The provider was built while the folder existed, so it stays Available and connect gets as
    // far as looking at the disk.
    fs::remove_all(root_);
    EXPECT_TRUE(succeeded(made.connect()));
    EXPECT_TRUE(fs::is_directory(root_ / "projects"));

    fs::create_directories(root_ / "nested");
    auto nested = ICloudDriveProvider::with_root(std::string(kConnectionId), (root_ / "nested").string());
    // Takes away the nested root and its parent together, so this time there is no folder to
    // recreate the root in.
    fs::remove_all(root_);
    // The path in the message is the missing parent, not the nested root the provider was given.
    EXPECT_EQ(error_of(nested.connect()),
              AppError::provider(fmt::format(
                  "iCloud Drive root '{}' does not exist. Ensure iCloud Drive is enabled in System Settings.",
                  root_.string())));
    EXPECT_FALSE(nested.is_connected());
}

// The system's own reason ends the message, and a connect that fails at this last step leaves the
// provider unconnected.
TEST_F(ICloudDriveProviderTest, ConnectRefusesAPlainFileWhereTheProjectsFolderBelongs) {
    write_test_file(root_ / "projects", "not a folder");
    auto made = provider();
    EXPECT_EQ(error_of(made.connect()),
              AppError(ErrorCode::IoError, fmt::format("Failed to create iCloud projects directory '{}': Not a directory",
                                                       (root_ / "projects").string())));
    EXPECT_FALSE(made.is_connected());
}

// Being connected is a remembered flag, not a look at the disk, so the loss of the root shows in
// the health check and in what each operation finds. A manifest read succeeds with no manifest,
// while a resource read fails with NotFound.
TEST_F(ICloudDriveProviderTest, ARootRemovedAfterConnectReportsError) {
    auto made = connected();
    fs::remove_all(root_);
    EXPECT_EQ(made.health_check(), (ConnectionHealth{ConnectionHealthState::Error,
                                                     "iCloud Drive container is no longer accessible", std::nullopt}));
    // Operations now fail on the disk, not as "not connected".
    EXPECT_EQ(made.read_manifest("alpha"), std::nullopt);
    EXPECT_EQ(error_code_of(made.read_resource("alpha", "a.md")), ErrorCode::NotFound);
}

// An evicted file is replaced by a placeholder named with a leading dot and the ending ".icloud",
// so a.md becomes .a.md.icloud in the same folder. Finding that placeholder turns "not there" into
// "not yet downloaded", which matters for the manifest: answering with none would make an existing
// project look empty.
TEST_F(ICloudDriveProviderTest, EvictedFilesAreReportedAsNotYetDownloaded) {
    auto made = connected();
    write_test_file(project() / ".manifest.json.icloud");
    write_test_file(project() / "notes/.a.md.icloud");
    EXPECT_EQ(error_of(made.read_manifest("alpha")),
              AppError::provider("manifest.json is in iCloud-only (evicted) state and has not finished downloading. "
                                 "Please wait for iCloud Drive to download it."));
    EXPECT_EQ(error_of(made.read_resource("alpha", "notes/a.md")),
              AppError::provider("Resource 'notes/a.md' is in iCloud-only (evicted) state and has not finished "
                                 "downloading. Please wait for iCloud Drive to download it."));
    // No placeholder stands for b.md, so it is plainly missing, even though its neighbour in the
    // same folder is evicted.
    EXPECT_EQ(error_of(made.read_resource("alpha", "notes/b.md")),
              AppError(ErrorCode::NotFound, "iCloud resource 'notes/b.md' not found in project 'alpha'"));
}

// Covers two ways for a manifest to be unreadable: bytes that are not text, and proper JSON that
// is not a manifest. Both give the same error code, and neither is taken for a missing manifest.
TEST_F(ICloudDriveProviderTest, AManifestThatIsNotUtf8IsASerializationError) {
    auto made = connected();
    // The opening brace, the quoted key, the colon, the space and the next quote take indexes 0 to
    // 6, so the bad byte is at index 7. It announces a two-byte character, but 0x28 is a plain
    // parenthesis and cannot continue it, hence a sequence of 1 byte.
    write_test_file(project() / "manifest.json", "{\"a\": \"\xc3\x28\"}");
    EXPECT_EQ(error_of(made.read_manifest("alpha")),
              AppError(ErrorCode::SerializationError,
                       "Invalid UTF-8 in iCloud manifest.json: invalid utf-8 sequence of 1 bytes from index 7"));
    // Valid UTF-8 and valid JSON, but without the fields a manifest needs, so it fails one step
    // later, in parsing.
    write_test_file(project() / "manifest.json", "{}");
    EXPECT_EQ(error_code_of(made.read_manifest("alpha")), ErrorCode::SerializationError);
}

// Only the same bytes vouch for a remembered manifest: another writer's file
// of the same size and times is read afresh, and a batch expecting the version
// read before it is refused.
TEST_F(ICloudDriveProviderTest, ARememberedManifestStandsOnlyForTheBytesItWasReadFrom) {
    const auto memory = std::make_shared<ManifestMemory>();
    auto mine = connected();
    mine.use_manifest_memory(memory);
    const auto manifest_text = [](std::string_view path) {
        auto manifest = CloudManifest::create("alpha", std::nullopt, std::string(kConnectionId));
        auto resource = ManifestResource::create(path, ContextResourceType::file(), hash_bytes_sha256("x"), 1,
                                                 Timestamp::from_unix(0));
        EXPECT_TRUE(manifest && resource && manifest->upsert_resource(*resource));
        // Set after everything else, so no clock time remains in the text and the two manifests
        // made below differ only in the listed path.
        manifest->created_at = manifest->updated_at = Timestamp::from_unix(0);
        return *manifest->to_json();
    };
    const std::string first = manifest_text("a.md");
    // The listed files are there: a lost one would be named in each answer.
    write_test_file(project() / "a.md", "x");
    write_test_file(project() / "b.md", "x");
    write_test_file(project() / "manifest.json", first);
    auto read = mine.read_shared_manifest("alpha");
    ASSERT_TRUE(succeeded(read));
    EXPECT_EQ((*read)->version, hash_bytes_sha256(first));
    auto again = mine.read_shared_manifest("alpha");
    ASSERT_TRUE(succeeded(again));
    // Compares the pointers, not the contents: an equal but newly parsed manifest would fail here.
    EXPECT_EQ(again->get(), read->get()) << "the same bytes are not parsed again";

    // Another writer: bytes of the same length, the file's times set back.
    const std::string other = manifest_text("b.md");
    // A condition of the test: with different lengths the file's size alone would give the change
    // away.
    ASSERT_EQ(other.size(), first.size());
    const fs::path file = project() / "manifest.json";
    const auto times = fs::last_write_time(file);
    write_test_file(file, other);
    // Size and time now both match the remembered file, so only the bytes can tell the two apart.
    fs::last_write_time(file, times);
    auto fresh = mine.read_shared_manifest("alpha");
    ASSERT_TRUE(succeeded(fresh));
    EXPECT_EQ((*fresh)->version, hash_bytes_sha256(other));
    EXPECT_EQ((*fresh)->manifest->tracked_resources.at(0).relative_path, "b.md");
    // Puts the first bytes back, so the version read at the start is current again and the batch
    // expecting it is accepted. The versions come from content, so it does not matter that the
    // file was rewritten in between.
    write_test_file(file, first);
    fs::last_write_time(file, times);
    EXPECT_TRUE(succeeded(mine.apply_changes("alpha", {ResourceChange::upsert("manifest.json", first, (*read)->version)})));
    // The same batch as before now meets other bytes and is refused, although the memory has met
    // both manifests.
    write_test_file(file, other);
    EXPECT_EQ(error_code_of(mine.apply_changes("alpha", {ResourceChange::upsert("manifest.json", first, (*read)->version)})),
              ErrorCode::StaleRemoteError);

    // What a batch wrote is known by its version, and read once when next needed.
    auto written = mine.apply_changes("alpha", {ResourceChange::upsert("manifest.json", first, (*fresh)->version)});
    ASSERT_TRUE(succeeded(written));
    // The refused batch left the other writer's bytes in place, which is why the batch expecting
    // their version went through; this read has to answer with what that batch wrote.
    auto after = mine.read_shared_manifest("alpha");
    ASSERT_TRUE(succeeded(after));
    EXPECT_EQ((*after)->version, written->new_remote_version);
    // The manifest just written lists a.md and the one it replaced lists b.md, so an answer still
    // taken from the earlier read would show here.
    EXPECT_EQ((*after)->manifest->tracked_resources.at(0).relative_path, "a.md");
}

// The looks a device keeps, in memory.
class LooksInMemory final : public StoreLooks {
public:
    // Answers with null for a project that has no look yet. Otherwise the caller gets its own
    // copy, which a later keep for the same project does not alter.
    std::shared_ptr<const StoreLook> recall(std::string_view project_key) override {
        const auto found = looks_.find(project_key);
        return found == looks_.end() ? nullptr : std::make_shared<const StoreLook>(found->second);
    }
    void keep(std::string_view project_key, StoreLook look) override {
        // Replaces an earlier look of the project; insert or emplace would leave the old one
        // standing.
        looks_.insert_or_assign(std::string(project_key), std::move(look));
    }

private:
    // The transparent comparison lets recall search with a string_view without building a string
    // first.
    std::map<std::string, StoreLook, std::less<>> looks_;
};

// The folder's own sync may deliver another machine's manifest before or
// after the files it lists or removes: bytes still the version listed
// before, and a listed file gone, wait a while for the rest, and only then
// count as an edit made in the folder or as missing. Bytes nobody listed
// are an edit at once.
TEST_F(ICloudDriveProviderTest, WhatTheFolderMayStillBeDeliveringWaitsBeforeItCountsAsAChangeMadeThere) {
    auto mine = connected();
    // Moves only when the test advances it, so the ten minutes pass without waiting and their end
    // can be hit to the second.
    const auto clock = std::make_shared<testing::ManualClock>();
    mine.keep_store_looks_in(std::make_shared<LooksInMemory>());
    mine.use_clock(clock);
    // Writes a manifest listing a.md with the hash and size of the given content straight into the
    // folder, as a sync would deliver it. The file a.md itself is left alone, so the two can be
    // made to disagree.
    const auto list = [&](std::string_view content) {
        auto manifest = CloudManifest::create("alpha", std::nullopt, std::string(kConnectionId));
        auto resource = ManifestResource::create("a.md", ContextResourceType::file(), hash_bytes_sha256(content),
                                                 content.size(), Timestamp::from_unix(0));
        ASSERT_TRUE(manifest && resource && manifest->upsert_resource(*resource));
        write_test_file(project() / "manifest.json", *manifest->to_json());
    };
    const auto read = [&] {
        auto answer = mine.read_shared_manifest("alpha");
        EXPECT_TRUE(succeeded(answer));
        // A failed read is recorded and answered with an empty manifest, since the lambda has to
        // return something.
        return answer ? **answer : VersionedManifest{};
    };
    const auto edited = [](const VersionedManifest& answer) {
        std::vector<std::string> hashes;
        // Path and hash are joined into one text, so a single comparison checks both which file
        // was edited and what it now holds.
        for (const StoreEdit& edit : answer.store_edits) hashes.push_back(edit.relative_path + " " + edit.content_hash);
        return hashes;
    };
    const auto held = [](const VersionedManifest& answer) {
        std::vector<std::string> paths;
        for (const HeldFile& file : answer.held) paths.push_back(file.relative_path);
        return paths;
    };
    const std::vector<std::string> a_md{"a.md"};

    // The starting point: file and manifest agree on "old", which makes it the version listed
    // before once the manifest moves on.
    write_test_file(project() / "a.md", "old");
    list("old");
    EXPECT_TRUE(read().store_edits.empty());

    // Only the manifest changes. The file still holds "old", so this looks like a manifest that
    // arrived ahead of its file, and a.md is held instead of being reported as an edit.
    list("new");
    const VersionedManifest waiting = read();
    EXPECT_EQ(edited(waiting), std::vector<std::string>{});
    EXPECT_EQ(held(waiting), a_md);
    // No time has passed since the mismatch was first seen, so the whole hold is still to come.
    EXPECT_EQ(waiting.held.at(0).settles_in, ICloudDriveProvider::kUndeliveredHold);
    // While a file is held, the manifest in the answer keeps the hash it lists and is not adjusted
    // to the old bytes on the disk.
    EXPECT_EQ(waiting.manifest->tracked_resources.at(0).hash, hash_bytes_sha256("new"));
    // Stops at 9 minutes 59 seconds, the last second in which the file is still held.
    clock->advance(ICloudDriveProvider::kUndeliveredHold - std::chrono::seconds(1));
    EXPECT_EQ(held(read()), a_md);
    // At exactly 10 minutes the hold is over, so its end is not part of it. The old bytes now
    // count as an edit and are reported with their own hash.
    clock->advance(std::chrono::seconds(1));
    const VersionedManifest settled = read();
    EXPECT_EQ(held(settled), std::vector<std::string>{});
    EXPECT_EQ(edited(settled), std::vector<std::string>{"a.md " + hash_bytes_sha256("old")});

    // The listed bytes arrive after all, and the edit reported before is gone: it follows from
    // what the folder holds now.
    write_test_file(project() / "a.md", "new");
    EXPECT_TRUE(read().store_edits.empty());
    // These bytes match neither the listed version nor the one before, so no delivery can explain
    // them and the clock need not move.
    write_test_file(project() / "a.md", "another program's");
    const VersionedManifest outside = read();
    EXPECT_EQ(held(outside), std::vector<std::string>{});
    EXPECT_EQ(edited(outside), std::vector<std::string>{"a.md " + hash_bytes_sha256("another program's")});

    // A listed file that is gone waits by the same clock: it is not named as missing at first, and
    // is named once the full hold has passed.
    fs::remove(project() / "a.md");
    EXPECT_EQ(read().missing, std::vector<std::string>{});
    clock->advance(ICloudDriveProvider::kUndeliveredHold);
    EXPECT_EQ(read().missing, a_md);
}

// The versions given with a.md and gone.md match nothing on the disk and yet do not stop the
// batch, unlike the version on a manifest.json change. Deleting a file that is not there counts as
// applied.
TEST_F(ICloudDriveProviderTest, ABatchReportsPathsAsGivenAndTheLastWrittenContentHash) {
    auto made = connected();
    const auto outcome = made.apply_changes("alpha", {ResourceChange::upsert("a.md", "a", "ignored-version"),
                                                      ResourceChange::deletion("gone.md", "ignored-version"),
                                                      ResourceChange::upsert("./docs//b.md", "b"),
                                                      ResourceChange::upsert("manifest.json", "{\"m\":1}")});
    ASSERT_TRUE(succeeded(outcome));
    // The paths come back in the caller's spelling and order, so the caller can match them with
    // its changes, while "./docs//b.md" lands in docs/b.md on the disk.
    EXPECT_EQ(outcome->applied_paths, (std::vector<std::string>{"a.md", "gone.md", "./docs//b.md", "manifest.json"}));
    EXPECT_EQ(outcome->new_remote_version, hash_bytes_sha256("{\"m\":1}"));
    EXPECT_EQ(read_test_file(project() / "docs/b.md"), "b");

    const auto deletions = made.apply_changes("alpha", {ResourceChange::deletion("a.md")});
    ASSERT_TRUE(succeeded(deletions));
    // A batch that only deletes has no last written content, so there is no new version to report.
    EXPECT_EQ(deletions->new_remote_version, std::nullopt);
    EXPECT_FALSE(fs::exists(project() / "a.md"));
}

// All paths of a batch are checked before the first change is made, so a bad one at the end leaves
// the earlier ones undone.
TEST_F(ICloudDriveProviderTest, AnInvalidPathAnywhereInTheBatchWritesNothing) {
    auto made = connected();
    ASSERT_TRUE(succeeded(made.apply_changes("alpha", {ResourceChange::upsert("keep.md", "old")})));
    // Leads from inside the project to the temporary folder above the root. It is made before the
    // state is taken, so it belongs to both sides of the comparison.
    fs::create_directory_symlink(temp_.path(), project() / "escape");
    const auto before = folder_state(temp_.path());

    struct Case {
        std::string third_path;
        ErrorCode code;
    };
    // One case each for climbing out by dots, for an empty path, which is merely invalid, and for
    // a path that looks harmless but passes through a link.
    for (const auto& c : std::vector<Case>{{"../outside.md", ErrorCode::SecurityViolation},
                                           {"", ErrorCode::ValidationError},
                                           {"escape/outside.md", ErrorCode::SecurityViolation}}) {
        // Two valid changes come first and both touch keep.md, so applying changes while still
        // checking would leave it rewritten or gone.
        const auto result = made.apply_changes("alpha", {ResourceChange::upsert("keep.md", "new"),
                                                         ResourceChange::deletion("keep.md"),
                                                         ResourceChange::upsert(c.third_path, "x")});
        EXPECT_EQ(error_code_of(result), c.code) << c.third_path;
        EXPECT_EQ(folder_state(temp_.path()), before) << c.third_path;
    }
}

// A deletion names one file. A folder fails with the system's reason and keeps its contents, and a
// missing file is no failure.
TEST_F(ICloudDriveProviderTest, DeletesRemovePlainFilesOnlyNeverFolders) {
    auto made = connected();
    write_test_file(project() / "notes/a.md", "a");
    write_test_file(project() / "notes/b.md", "b");
    const auto result = made.apply_changes("alpha", {ResourceChange::deletion("notes")});
    ASSERT_EQ(error_code_of(result), ErrorCode::IoError);
    EXPECT_EQ(result.error().message,
              fmt::format("Failed to delete iCloud resource '{}': Is a directory", (project() / "notes").string()));
    EXPECT_EQ(read_test_file(project() / "notes/a.md"), "a");

    EXPECT_TRUE(succeeded(made.delete_resources("alpha", {"notes/a.md", "never-there.md"})));
    EXPECT_FALSE(fs::exists(project() / "notes/a.md"));
    EXPECT_EQ(read_test_file(project() / "notes/b.md"), "b");
}

// Covers a link that is the file itself and a link among its parent folders, for reading, writing
// and deleting. All are refused, and the folder outside stays as it was.
TEST_F(ICloudDriveProviderTest, ALinkInsideTheRootPointingOutsideIsRefused) {
    const fs::path outside = temp_ / "outside";
    write_test_file(outside / "secret.md", "secret");
    auto made = connected();
    fs::create_directories(project());
    fs::create_symlink(outside / "secret.md", project() / "secret.md");
    fs::create_directory_symlink(outside, project() / "linked");

    EXPECT_EQ(error_code_of(made.read_resource("alpha", "secret.md")), ErrorCode::SecurityViolation);
    EXPECT_EQ(error_code_of(made.apply_changes("alpha", {ResourceChange::upsert("secret.md", "overwritten")})),
              ErrorCode::SecurityViolation);
    // The file new.md does not exist yet, so the way out can only be found by looking at the
    // folder it would be created in.
    EXPECT_EQ(error_code_of(made.apply_changes("alpha", {ResourceChange::upsert("linked/new.md", "x")})),
              ErrorCode::SecurityViolation);
    EXPECT_EQ(error_code_of(made.delete_resources("alpha", {"linked/secret.md"})), ErrorCode::SecurityViolation);
    EXPECT_EQ(read_test_file(outside / "secret.md"), "secret");
    EXPECT_FALSE(fs::exists(outside / "new.md"));
}

// Discovery needs a connection. Being initialized does not follow from one: it stays false after
// connecting and even with projects present, while initialize still succeeds.
TEST_F(ICloudDriveProviderTest, DiscoverNeedsConnectInitializationKeepsTheDefaults) {
    auto made = provider();
    EXPECT_EQ(error_of(made.discover_projects()), AppError::provider("iCloud Drive provider is not connected"));
    EXPECT_EQ(made.is_initialized(), false);
    ASSERT_TRUE(succeeded(made.connect()));
    write_test_file(project() / "manifest.json");
    write_test_file(root_ / "projects/team/beta/manifest.json");
    // A key is the folder's path below the projects folder, so it may have several parts, and the
    // keys come back sorted.
    EXPECT_EQ(made.discover_projects(), (std::vector<std::string>{"alpha", "team/beta"}));
    EXPECT_EQ(made.is_initialized(), false);
    EXPECT_TRUE(succeeded(made.initialize()));
}

}  // namespace
}  // namespace quillset
