// test-label: dropbox
// The Dropbox provider over the fake Dropbox on loopback.
#include "core/provider/dropbox/dropbox_provider.hpp"

#include <ranges>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/common/application_identifier.hpp"
#include "core/common/json/codec.hpp"
#include "core/common/hashing.hpp"
#include "core/domain/oauth_credentials.hpp"
#include "core/provider/dropbox/dropbox_content_hash.hpp"
#include "core/provider/dropbox/dropbox_paths.hpp"
#include "core/provider/oauth/credential_loaders.hpp"
#include "core/provider/oauth/oauth_settings.hpp"
#include "core/service/provider_factory.hpp"
#include "testing/cloud_shared_stores.hpp"
#include "testing/dropbox_test_context.hpp"
#include "testing/provider_conformance.hpp"
#include "testing/result_assertions.hpp"
#include "testing/scoped_env.hpp"
#include "testing/two_device_fixture.hpp"

namespace quillset {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::DropboxTestContext;
using testing::error_code_of;
using testing::error_of;
using testing::FakeDropbox;
using testing::ScriptedResponse;
using testing::succeeded;

// The app folder as the conformance suite sees it: every file with its hash.
class FakeDropboxStore final : public testing::ProviderFixture {
public:
    FakeDropboxStore() = default;
    explicit FakeDropboxStore(testing::ServiceLoad load) { context_.dropbox().put_under(load); }

    std::unique_ptr<StorageProvider> make_provider() override { return context_.provider(); }
    std::vector<std::string> store_state() override {
        std::vector<std::string> lines;
        for (const auto& [path, file] : context_.dropbox().files()) {
            lines.push_back(path + " " + hash_bytes_sha256(file.content) + " " + file.rev);
        }
        return lines;
    }

private:
    DropboxTestContext context_;
};

}  // namespace
}  // namespace quillset

namespace quillset::testing {

INSTANTIATE_TEST_SUITE_P(
    Dropbox, ProviderConformanceTest,
    ::testing::Values(conformance_case("dropbox", ProviderContractTraits::of(ProviderType::Dropbox),
                                       [] { return std::make_unique<FakeDropboxStore>(); }),
                      conformance_case("dropbox_throttled", ProviderContractTraits::of(ProviderType::Dropbox),
                                       [] { return std::make_unique<FakeDropboxStore>(ServiceLoad::throttled()); })),
    conformance_case_name);

INSTANTIATE_TEST_SUITE_P(
    Dropbox, TwoDeviceSyncTest,
    ::testing::Values(two_device_case("fake_dropbox", [] { return std::make_unique<FakeDropboxSharedStore>(); }),
                      two_device_case("fake_dropbox_throttled",
                                      [] { return std::make_unique<FakeDropboxSharedStore>(ServiceLoad::throttled()); })),
    two_device_case_name);

}  // namespace quillset::testing

namespace quillset {
namespace {

constexpr std::string_view kKey = "p1";

// ---- remote paths

TEST(DropboxRemotePathTest, ProjectFolderFollowsTheRootFolder) {
    struct Case {
        std::string root, key, path, expected;
    };
    const std::vector<Case> cases{
        {"/Apps/Quillset", "p1", "AGENTS.md", "/projects/p1/AGENTS.md"},
        {"/Apps/Quillset", "p1", "manifest.json", "/projects/p1/manifest.json"},
        {"", "p1", "a.md", "/projects/p1/a.md"},
        {"/", "p1", "a.md", "/projects/p1/a.md"},
        {"Quillset", "p1", "a.md", "/projects/p1/a.md"},
        {"///Apps/Quillset//", "p1", "a.md", "/projects/p1/a.md"},
        {"My Notes", "p1", "a.md", "/My Notes/projects/p1/a.md"},
        {"/My Notes/", "p1", "a.md", "/My Notes/projects/p1/a.md"},
        {"A/B", "p1", "a.md", "/A/B/projects/p1/a.md"},
        {"/apps/Quillset", "p1", "a.md", "/apps/Quillset/projects/p1/a.md"},
        {"/Apps/Quillset/work", "p1", "a.md", "/Apps/Quillset/work/projects/p1/a.md"},
        {" spaced ", "p1", "a.md", "/ spaced /projects/p1/a.md"},
        {"/Apps/Quillset", "a/b/c", "docs\\x.md", "/projects/a/b/c/docs/x.md"},
        {"/Apps/Quillset", "  p1  ", "a.md", "/projects/p1/a.md"},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(dropbox_remote_path(row.root, row.key, row.path).value_or("<error>"), row.expected)
            << row.root << " | " << row.key << " | " << row.path;
    }
    EXPECT_EQ(error_of(dropbox_remote_path("/Apps/Quillset", " ", "a.md")),
              AppError::validation("Relative path cannot be empty"));
    EXPECT_EQ(error_of(dropbox_remote_path("/Apps/Quillset", "p1", "")),
              AppError::validation("Relative path cannot be empty"));
    EXPECT_EQ(error_code_of(dropbox_remote_path("/Apps/Quillset", "../p1", "a.md")), ErrorCode::SecurityViolation);
    EXPECT_EQ(error_code_of(dropbox_remote_path("/Apps/Quillset", "p1", "a/../../b.md")), ErrorCode::SecurityViolation);
}

TEST(DropboxProviderTest, BlankDestinationsMeanTheAppFolderOthersAreKeptAsGiven) {
    DropboxTestContext context;
    for (const auto& destination : {std::optional<std::string>(), std::optional<std::string>(""),
                                    std::optional<std::string>(" \t ")}) {
        EXPECT_EQ(context.provider(destination)->root_path(), "/Apps/Quillset");
    }
    EXPECT_EQ(context.provider(" Notes ")->root_path(), " Notes ");
}

// ---- batches

constexpr std::string_view kFilePath = "/projects/p1/docs/a.md";
constexpr std::string_view kManifestPath = "/projects/p1/manifest.json";

// The requests since the log was cleared, in a short form:
// "get_metadata <path>", "upload <path> <mode>[:<rev>]", "delete <path>[ parent_rev=<rev>]".
std::vector<std::string> sent(const FakeDropbox& dropbox) {
    std::vector<std::string> out;
    const auto endpoints = dropbox.endpoints();
    const auto requests = dropbox.requests();
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const std::string& endpoint = endpoints[i];
        const auto arg = nlohmann::json::parse(endpoint == "files/upload" || endpoint == "files/download"
                                                   ? std::string(requests[i].header("Dropbox-API-Arg").value_or("{}"))
                                                   : requests[i].body,
                                               nullptr, false);
        if (endpoint == "files/get_metadata") {
            out.push_back("get_metadata " + arg.value("path", ""));
        } else if (endpoint == "files/upload") {
            const auto& mode = arg["mode"];
            out.push_back(fmt::format("upload {} {}{}", arg.value("path", ""), mode.value(".tag", ""),
                                      mode.contains("update") ? ":" + mode["update"].get<std::string>() : ""));
        } else if (endpoint == "files/delete_v2") {
            out.push_back(fmt::format("delete {}{}", arg.value("path", ""),
                                      arg.contains("parent_rev") ? " parent_rev=" + arg["parent_rev"].get<std::string>()
                                                                 : ""));
        } else {
            out.push_back(endpoint);
        }
    }
    return out;
}

std::string filled(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [mark, value] : values) {
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

TEST(DropboxBatchTest, ExpectedVersionsAreTheFilesOwnRevOrTheManifestsCurrentOneWhateverTheCacheHolds) {
    enum class Expect { None, FileRev, ManifestRev, CachedOnly };
    struct Case {
        std::string name;
        bool upsert;
        Expect expect;
        bool file_present;
        std::vector<std::string> requests;  // {F} the file's rev, {M} the manifest's, {X} the cached one
        std::string outcome;                // "ok", or the CONFLICT_ERROR message
    };
    const std::string meta_file = "get_metadata /projects/p1/docs/a.md";
    const std::string meta_manifest = "get_metadata /projects/p1/manifest.json";
    const std::vector<Case> cases{
        {"upsert_unchecked", true, Expect::None, true, {"upload /projects/p1/docs/a.md overwrite"}, "ok"},
        {"upsert_own_rev", true, Expect::FileRev, true, {meta_file, "upload /projects/p1/docs/a.md update:{F}"}, "ok"},
        {"upsert_manifest_rev", true, Expect::ManifestRev, true,
         {meta_file, meta_manifest, "upload /projects/p1/docs/a.md update:{F}"}, "ok"},
        {"upsert_manifest_rev_file_gone", true, Expect::ManifestRev, false,
         {meta_file, meta_manifest, "upload /projects/p1/docs/a.md overwrite"}, "ok"},
        {"upsert_stale", true, Expect::CachedOnly, true, {meta_file, meta_manifest},
         "Stale remote revision for 'docs/a.md': expected '{X}', but remote is rev='Some(\"{F}\")'"},
        {"upsert_stale_file_gone", true, Expect::CachedOnly, false, {meta_file, meta_manifest},
         "Stale remote revision for 'docs/a.md': expected '{X}', but remote is rev='None'"},
        {"delete_unchecked", false, Expect::None, true, {"delete /projects/p1/docs/a.md"}, "ok"},
        {"delete_own_rev", false, Expect::FileRev, true, {meta_file, "delete /projects/p1/docs/a.md parent_rev={F}"}, "ok"},
        {"delete_manifest_rev", false, Expect::ManifestRev, true,
         {meta_file, meta_manifest, "delete /projects/p1/docs/a.md parent_rev={F}"}, "ok"},
        {"delete_manifest_rev_file_gone", false, Expect::ManifestRev, false, {meta_file, meta_manifest}, "ok"},
        {"delete_stale", false, Expect::CachedOnly, true, {meta_file, meta_manifest},
         "Stale remote revision for 'docs/a.md': expected '{X}', but remote is rev='Some(\"{F}\")'"},
        {"delete_stale_file_gone", false, Expect::CachedOnly, false, {meta_file, meta_manifest},
         "Stale remote version token for 'docs/a.md': file already deleted"},
    };
    // One fake for every case, emptied before each.
    DropboxTestContext context;
    FakeDropbox& dropbox = context.dropbox();
    for (const Case& row : cases) {
        for (const bool cached : {false, true}) {
            SCOPED_TRACE(row.name + (cached ? " / cache holds the expected token" : " / fresh provider"));
            dropbox.remove("/projects");
            const std::string manifest_rev = dropbox.put_file(kManifestPath, "{}");
            auto provider = context.connected();
            // A batch of this provider leaves the rev of its upload in its cache.
            auto earlier = provider->apply_changes(kKey, {ResourceChange::upsert("other.md", "x")});
            ASSERT_TRUE(succeeded(earlier));
            const std::string cached_rev = earlier->new_remote_version.value_or("");
            if (!cached) provider = context.connected();
            std::string file_rev = "<none>";
            if (row.file_present) file_rev = dropbox.put_file(kFilePath, "v1");
            std::optional<std::string> expected;
            if (row.expect == Expect::FileRev) expected = file_rev;
            if (row.expect == Expect::ManifestRev) expected = manifest_rev;
            if (row.expect == Expect::CachedOnly) expected = cached_rev;
            dropbox.clear_requests();

            const ResourceChange change = row.upsert ? ResourceChange::upsert("docs/a.md", "v2", expected)
                                                     : ResourceChange::deletion("docs/a.md", expected);
            const auto outcome = provider->apply_changes(kKey, {change});

            const std::map<std::string, std::string> values{{"{F}", file_rev}, {"{M}", manifest_rev}, {"{X}", cached_rev}};
            std::vector<std::string> requests;
            for (const auto& request : row.requests) requests.push_back(filled(request, values));
            EXPECT_EQ(sent(dropbox), requests);
            if (row.outcome == "ok") {
                ASSERT_TRUE(succeeded(outcome));
                EXPECT_THAT(outcome->applied_paths, ElementsAre("docs/a.md"));
                if (row.upsert) {
                    EXPECT_EQ(dropbox.file(kFilePath).value_or(FakeDropbox::File{}).content, "v2");
                    EXPECT_EQ(outcome->new_remote_version, dropbox.file(kFilePath).value_or(FakeDropbox::File{}).rev);
                } else {
                    EXPECT_FALSE(dropbox.file(kFilePath).has_value());
                    EXPECT_EQ(outcome->new_remote_version, std::nullopt);
                }
            } else {
                EXPECT_EQ(error_of(outcome), AppError::conflict(filled(row.outcome, values)));
                if (row.file_present) {
                    EXPECT_EQ(dropbox.file(kFilePath).value_or(FakeDropbox::File{}).content, "v1");
                }
            }
            // A failed batch leaves the cache as it was.
            if (cached && row.outcome != "ok") { EXPECT_EQ(provider->cached_revision(kKey), cached_rev); }
        }
    }
}

TEST(DropboxBatchTest, AWriterBetweenTheCheckAndTheUploadIsRefusedByDropbox) {
    DropboxTestContext context;
    const std::string rev = context.dropbox().put_file(kFilePath, "v1");
    auto provider = context.connected();
    context.dropbox().write_before_next_upload(kFilePath, "theirs");
    const auto outcome = provider->apply_changes(kKey, {ResourceChange::upsert("docs/a.md", "mine", rev)});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, ErrorCode::ConflictError);
    EXPECT_THAT(outcome.error().message, StartsWith("Dropbox concurrency revision conflict (HTTP 409 Conflict): "));
    EXPECT_EQ(context.dropbox().file(kFilePath).value_or(FakeDropbox::File{}).content, "theirs");
}

TEST(DropboxBatchTest, TheManifestIsWrittenOnlyOverTheVersionItsWriterRead) {
    DropboxTestContext context;
    const std::string read = context.dropbox().put_file(kManifestPath, "{\"a\":1}");
    auto provider = context.connected();
    context.dropbox().put_file(kManifestPath, "{\"a\":2}");
    const auto moved = provider->apply_changes(
        kKey, {ResourceChange::upsert("docs/a.md", "x"), ResourceChange::upsert("manifest.json", "{\"a\":3}", read)});
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().code, ErrorCode::StaleRemoteError);
    EXPECT_EQ(context.dropbox().file(kManifestPath).value_or(FakeDropbox::File{}).content, "{\"a\":2}");

    // Another writer between the check and the upload: Dropbox's own refusal is the same stale kind.
    const std::string current = context.dropbox().file(kManifestPath).value_or(FakeDropbox::File{}).rev;
    context.dropbox().write_before_next_upload(kManifestPath, "{\"a\":4}");
    const auto raced = provider->apply_changes(kKey, {ResourceChange::upsert("manifest.json", "{\"a\":5}", current)});
    ASSERT_FALSE(raced);
    EXPECT_EQ(raced.error().code, ErrorCode::StaleRemoteError);

    const std::string latest = context.dropbox().file(kManifestPath).value_or(FakeDropbox::File{}).rev;
    const auto written = provider->apply_changes(kKey, {ResourceChange::upsert("manifest.json", "{\"a\":6}", latest)});
    ASSERT_TRUE(succeeded(written));
    EXPECT_EQ(context.dropbox().file(kManifestPath).value_or(FakeDropbox::File{}).content, "{\"a\":6}");

    // Moved after the batch's files were written: the stale kind, never claiming nothing was committed.
    const std::string before = context.dropbox().file(kManifestPath).value_or(FakeDropbox::File{}).rev;
    context.dropbox().write_before_next_upload(kManifestPath, "{\"a\":7}");
    const auto after_files = provider->apply_changes(
        kKey, {ResourceChange::upsert("docs/b.md", "b"), ResourceChange::upsert("manifest.json", "{\"a\":8}", before)});
    EXPECT_EQ(error_of(after_files),
              AppError(ErrorCode::StaleRemoteError,
                       "Remote manifest of 'p1' changed since it was read; 1 file change(s) of the batch were made in "
                       "Dropbox before it, and the manifest does not list them"));
    EXPECT_EQ(context.dropbox().file("/projects/p1/docs/b.md").value_or(FakeDropbox::File{}).content, "b");

    // A writer that found no manifest creates one only while there is still none.
    const auto created = provider->apply_changes("p2", {ResourceChange::upsert("manifest.json", "{}", "none")});
    ASSERT_TRUE(succeeded(created));
    const auto again = provider->apply_changes("p2", {ResourceChange::upsert("manifest.json", "{\"b\":1}", "none")});
    EXPECT_EQ(error_code_of(again), ErrorCode::StaleRemoteError);
}

TEST(DropboxBatchTest, DeletionsAfterTheManifestLeaveBytesAnotherWriterPutThereSinceTheManifestWasRead) {
    DropboxTestContext context;
    FakeDropbox& dropbox = context.dropbox();
    // The manifest the batch plans from lists three files, each as the store holds it.
    auto planned = CloudManifest::create(kKey, std::nullopt, "1f0e4b58-2d7c-4c4e-9a53-8d1a3f6c2b11").value();
    for (const std::string name : {"a", "b", "c"}) {
        const std::string bytes = name + " as listed";
        dropbox.put_file(fmt::format("/projects/p1/docs/{}.md", name), bytes);
        ASSERT_TRUE(succeeded(planned.upsert_resource(
            ManifestResource::create("docs/" + name + ".md", ContextResourceType::file(), hash_bytes_sha256(bytes),
                                     bytes.size(), Timestamp::from_unix(1'767'225'600))
                .value())));
    }
    const std::string read = dropbox.put_file(kManifestPath, planned.to_json().value());
    auto provider = context.connected();

    // Once this batch's manifest is out, other devices plan from it and may
    // list the paths again: one writes docs/c.md before the deletions start,
    // another docs/a.md between this batch's look at it and its deletion.
    dropbox.set_time(Timestamp::from_unix(1'767'225'600 + 60));
    dropbox.before_next("files/delete_v2", [&] {
        dropbox.put_file("/projects/p1/docs/c.md", "c by another device");
        dropbox.before_next("files/delete_v2", [&] { dropbox.put_file(kFilePath, "a by another device"); });
    });
    auto emptied = planned;
    for (const std::string name : {"a", "b", "c"}) emptied.remove_resource("docs/" + name + ".md");
    const auto outcome = provider->apply_changes(
        kKey, {ResourceChange::upsert("manifest.json", emptied.to_json().value(), read), ResourceChange::deletion("docs/b.md"),
               ResourceChange::deletion("docs/a.md"), ResourceChange::deletion("docs/c.md")});
    ASSERT_TRUE(succeeded(outcome));
    EXPECT_FALSE(dropbox.file("/projects/p1/docs/b.md").has_value());
    EXPECT_EQ(dropbox.file(kFilePath).value_or(FakeDropbox::File{}).content, "a by another device");
    EXPECT_EQ(dropbox.file("/projects/p1/docs/c.md").value_or(FakeDropbox::File{}).content, "c by another device");
}

TEST(DropboxBatchTest, BytesARetrySendsAgainAreNoLongerFreeForAWriterPlanningFromAnOlderManifest) {
    DropboxTestContext context;
    FakeDropbox& dropbox = context.dropbox();
    const auto listing = [](std::string_view bytes, std::int64_t at) {
        auto manifest = CloudManifest::create(kKey, std::nullopt, "1f0e4b58-2d7c-4c4e-9a53-8d1a3f6c2b11").value();
        manifest.updated_at = Timestamp::from_unix(at);
        EXPECT_TRUE(succeeded(manifest.upsert_resource(
            ManifestResource::create("docs/a.md", ContextResourceType::file(), hash_bytes_sha256(bytes), bytes.size(),
                                     Timestamp::from_unix(at))
                .value())));
        return manifest.to_json().value();
    };
    constexpr std::int64_t kStart = 1'767'225'600;
    dropbox.set_time(Timestamp::from_unix(kStart));
    dropbox.put_file(kFilePath, "base");
    dropbox.put_file(kManifestPath, listing("base", kStart));
    // This device's first attempt sent its bytes and lost the manifest to another device's batch.
    dropbox.set_time(Timestamp::from_unix(kStart + 60));
    dropbox.put_file(kFilePath, "mine");
    dropbox.set_time(Timestamp::from_unix(kStart + 120));
    const std::string theirs_read = dropbox.put_file(kManifestPath, listing("base", kStart + 120));
    auto retrying = context.connected();
    auto other = context.connected();

    // A third device plans from that manifest and looks at docs/a.md only
    // once this device's retry, which sends the same bytes, is committed.
    dropbox.set_time(Timestamp::from_unix(kStart + 180));
    Result<ChangeBatchOutcome> retried = fail(AppError::provider("not run"));
    dropbox.before_next("files/get_metadata", [&] {
        retried = retrying->apply_changes(kKey, {ResourceChange::upsert("docs/a.md", "mine"),
                                                 ResourceChange::upsert("manifest.json", listing("mine", kStart + 180),
                                                                        theirs_read)});
    });
    const auto late = other->apply_changes(
        kKey, {ResourceChange::upsert("docs/a.md", "late"),
               ResourceChange::upsert("manifest.json", listing("late", kStart + 180), theirs_read)});
    ASSERT_TRUE(succeeded(retried));
    EXPECT_EQ(error_code_of(late), ErrorCode::StaleRemoteError);
    EXPECT_EQ(dropbox.file(kFilePath).value_or(FakeDropbox::File{}).content, "mine");
}

// A manifest of the project listing each path with its bytes.
std::string listing(const std::map<std::string, std::string>& files) {
    auto manifest = CloudManifest::create(kKey, std::nullopt, "1f0e4b58-2d7c-4c4e-9a53-8d1a3f6c2b11").value();
    for (const auto& [path, bytes] : files) {
        EXPECT_TRUE(succeeded(manifest.upsert_resource(
            ManifestResource::create(path, ContextResourceType::file(), hash_bytes_sha256(bytes), bytes.size(),
                                     Timestamp::from_unix(1'767'225'600))
                .value())));
    }
    return manifest.to_json().value();
}

// A manifest of the project listing docs/a.md with `bytes`.
std::string listing_a(std::string_view bytes) { return listing({{"docs/a.md", std::string(bytes)}}); }

// The refusal of a batch that finds another writer's unlisted bytes at docs/a.md.
const AppError kHeldAtA(ErrorCode::StaleRemoteError,
                        "'docs/a.md' in Dropbox holds bytes another device may still be writing; nothing was "
                        "committed, and the next sync will try again");

// Bytes another writer left where no manifest lists them may be its batch
// under way: they hold this batch off, naming the path, but only until
// Dropbox's clock has passed the hold since they were written. Bytes this
// device recorded leaving there unlisted are its own to write over at once,
// and to remove after the manifest.
TEST(DropboxBatchTest, UnlistedBytesHoldABatchOffOnlyForAWhileAndNeverTheDeviceThatLeftThem) {
    DropboxTestContext context;
    FakeDropbox& dropbox = context.dropbox();
    const auto listing = listing_a;
    dropbox.put_file(kFilePath, "base");
    dropbox.put_file(kManifestPath, listing("base"));
    auto provider = context.connected();
    const auto write = [&](std::string_view bytes, std::vector<std::string> own = {}) {
        ResourceChange change = ResourceChange::upsert("docs/a.md", std::string(bytes));
        change.own_unlisted_hashes = std::move(own);
        const std::string read = dropbox.file(kManifestPath).value_or(FakeDropbox::File{}).rev;
        return provider->apply_changes(kKey, {change, ResourceChange::upsert("manifest.json", listing(bytes), read)});
    };
    const AppError& held = kHeldAtA;

    dropbox.put_file(kFilePath, "theirs");
    EXPECT_EQ(error_of(write("mine")), held);
    dropbox.pass_time(DropboxProvider::kUnlistedBytesHold - std::chrono::minutes(1));
    EXPECT_EQ(error_of(write("mine")), held);
    EXPECT_EQ(dropbox.file(kFilePath).value_or(FakeDropbox::File{}).content, "theirs");
    // Past the hold they are another program's edit of a listed file: written
    // over only by a writer whose read took them in as such.
    dropbox.pass_time(std::chrono::minutes(1));
    EXPECT_EQ(error_of(write("mine")), held);
    auto read = provider->read_versioned_manifest(kKey);
    ASSERT_TRUE(succeeded(read));
    ASSERT_EQ(read->store_edits.size(), 1u);
    EXPECT_EQ(read->store_edits[0].content_hash, hash_bytes_sha256("theirs"));
    ASSERT_TRUE(succeeded(write("mine")));
    EXPECT_EQ(dropbox.file(kFilePath).value_or(FakeDropbox::File{}).content, "mine");

    dropbox.put_file(kFilePath, "left by this device");
    ASSERT_TRUE(succeeded(write("mine again", {hash_bytes_sha256("an older upload"), hash_bytes_sha256("left by this device")})));
    EXPECT_EQ(dropbox.file(kFilePath).value_or(FakeDropbox::File{}).content, "mine again");

    // After the manifest, a deletion removes this device's own unlisted bytes, never another writer's.
    for (const bool own : {true, false}) {
        dropbox.put_file("/projects/p1/docs/b.md", "unlisted");
        ResourceChange deletion = ResourceChange::deletion("docs/b.md");
        if (own) deletion.own_unlisted_hashes = {hash_bytes_sha256("unlisted")};
        const std::string read = dropbox.file(kManifestPath).value_or(FakeDropbox::File{}).rev;
        ASSERT_TRUE(succeeded(provider->apply_changes(
            kKey, {ResourceChange::upsert("manifest.json", listing("mine again"), read), deletion})));
        EXPECT_EQ(dropbox.file("/projects/p1/docs/b.md").has_value(), !own);
    }
}

// Own unlisted bytes are known by their hash alone: an empty file is this
// device's own only when the hash it recorded is the empty file's, whatever
// size the file in the store has.
TEST(DropboxBatchTest, AnEmptyFileIsThisDevicesOwnOnlyWhenItRecordedTheEmptyFile) {
    const std::string empty = dropbox_content_hash("");
    EXPECT_EQ(dropbox_content_hash_of_listed(hash_bytes_sha256(""), 0), empty);
    EXPECT_NE(dropbox_content_hash_of_listed(hash_bytes_sha256("other bytes"), 0), empty);
    EXPECT_EQ(dropbox_content_hash_of_listed("sha256:" + hash_bytes_sha256("x"), 1), dropbox_content_hash("x"));
    EXPECT_EQ(dropbox_content_hash_of_listed(hash_bytes_sha256("x"), 5 * 1024 * 1024), std::nullopt);
    EXPECT_EQ(dropbox_content_hash_of_listed("not a hash", 0), std::nullopt);

    DropboxTestContext context;
    FakeDropbox& dropbox = context.dropbox();
    dropbox.put_file(kFilePath, "base");
    dropbox.put_file(kManifestPath, listing_a("base"));
    auto provider = context.connected();
    const auto write = [&](std::string own) {
        ResourceChange change = ResourceChange::upsert("docs/a.md", "mine");
        change.own_unlisted_hashes = {std::move(own)};
        const std::string read = dropbox.file(kManifestPath).value_or(FakeDropbox::File{}).rev;
        return provider->apply_changes(kKey, {change, ResourceChange::upsert("manifest.json", listing_a("mine"), read)});
    };
    // Another device's batch under way has just left an empty file where this device once left other bytes.
    dropbox.put_file(kFilePath, "");
    EXPECT_EQ(error_of(write(hash_bytes_sha256("an older upload"))), kHeldAtA);
    EXPECT_EQ(dropbox.file(kFilePath).value_or(FakeDropbox::File{}).content, "");
    ASSERT_TRUE(succeeded(write(hash_bytes_sha256(""))));
    EXPECT_EQ(dropbox.file(kFilePath).value_or(FakeDropbox::File{}).content, "mine");
}

// The paths the manifest lists with bytes the store does not hold.
std::vector<std::string> listed_but_not_held(const FakeDropbox& dropbox) {
    std::vector<std::string> paths;
    auto manifest = CloudManifest::from_json(dropbox.file(kManifestPath).value_or(FakeDropbox::File{}).content);
    if (!manifest) return {"<no manifest>"};
    for (const ManifestResource& resource : manifest->tracked_resources) {
        const auto stored = dropbox.file(fmt::format("/projects/p1/{}", resource.relative_path));
        if (!stored || hash_bytes_sha256(stored->content) != resource.hash) paths.push_back(resource.relative_path);
    }
    return paths;
}

// A batch slower than half the hold on its bytes (a laptop asleep between
// its upload and its manifest): by then another device may have taken them
// as abandoned and written over them. Its manifest never lists bytes the
// store no longer holds: it confirms its paths first and gives way, naming
// the path; with its bytes still in place it commits at once.
TEST(DropboxBatchTest, ABatchSlowerThanTheHoldListsOnlyBytesTheStoreStillHolds) {
    DropboxTestContext context;
    FakeDropbox& dropbox = context.dropbox();
    dropbox.put_file(kManifestPath, CloudManifest::create(kKey, std::nullopt, "1f0e4b58-2d7c-4c4e-9a53-8d1a3f6c2b11")
                                        .value()
                                        .to_json()
                                        .value());
    auto provider = context.connected();
    const auto write = [&](std::string_view bytes) {
        const std::string read = dropbox.file(kManifestPath).value_or(FakeDropbox::File{}).rev;
        return provider->apply_changes(kKey, {ResourceChange::upsert("docs/a.md", std::string(bytes)),
                                              ResourceChange::upsert("manifest.json", listing_a(bytes), read)});
    };
    // Right after the batch's upload, Dropbox's clock moves on by `pause`
    // and, when given, another device writes its bytes at docs/a.md.
    const auto pause_after_upload = [&](std::chrono::seconds pause, std::optional<std::string> theirs) {
        dropbox.before_next("files/upload", [&dropbox, pause, theirs] {
            dropbox.before_next("files/get_metadata", [&dropbox, pause, theirs] {
                dropbox.pass_time(pause);
                if (theirs) dropbox.put_file(kFilePath, *theirs);
            });
        });
    };
    const std::string manifest_before = dropbox.file(kManifestPath).value_or(FakeDropbox::File{}).content;

    pause_after_upload(DropboxProvider::kUnlistedBytesHold, "theirs");
    EXPECT_EQ(error_of(write("mine")),
              AppError(ErrorCode::StaleRemoteError,
                       "'docs/a.md' in Dropbox no longer holds the bytes this batch uploaded: another device wrote it "
                       "while the batch was under way; nothing was committed, and the next sync will start over"));
    EXPECT_EQ(dropbox.file(kManifestPath).value_or(FakeDropbox::File{}).content, manifest_before);
    EXPECT_EQ(dropbox.file(kFilePath).value_or(FakeDropbox::File{}).content, "theirs");

    // The next attempt gives way to those bytes while their batch may be
    // under way, then goes over them, and lists what the store holds.
    EXPECT_EQ(error_of(write("mine")), kHeldAtA);
    dropbox.pass_time(DropboxProvider::kUnlistedBytesHold);
    ASSERT_TRUE(succeeded(write("mine")));
    EXPECT_EQ(dropbox.file(kFilePath).value_or(FakeDropbox::File{}).content, "mine");
    EXPECT_EQ(listed_but_not_held(dropbox), std::vector<std::string>{});

    // Slow but untouched, after the hold or just short of half of it: committed
    // at once, docs/a.md looked at again (before the manifest and after it)
    // only when half the hold has passed.
    for (const auto pause : {std::chrono::seconds(DropboxProvider::kUnlistedBytesHold) * 2,
                             std::chrono::seconds(DropboxProvider::kUnlistedBytesHold) / 2 - std::chrono::seconds(5)}) {
        const std::string bytes = fmt::format("after {} s", pause.count());
        pause_after_upload(pause, std::nullopt);
        dropbox.clear_requests();
        ASSERT_TRUE(succeeded(write(bytes)));
        EXPECT_EQ(std::ranges::count(sent(dropbox), "get_metadata " + std::string(kFilePath)),
                  pause >= DropboxProvider::kUnlistedBytesHold / 2 ? 3 : 1);
        EXPECT_EQ(dropbox.file(kFilePath).value_or(FakeDropbox::File{}).content, bytes);
        EXPECT_EQ(listed_but_not_held(dropbox), std::vector<std::string>{});
    }
}

// A batch whose manifest lands only once Dropbox's clock has passed the hold
// on its bytes (the upload waiting out Retry-After, a laptop asleep):
// another device may have taken them as abandoned and written over them
// before the manifest landed. That device planned from an older manifest,
// so its own now fails; the batch puts its listed bytes back, on the
// revision it found, and the store holds what the manifest lists. Bytes
// written after the manifest landed may be a device's that planned from it:
// they stay. A batch still young when its manifest lands looks at nothing again.
TEST(DropboxBatchTest, AManifestLandingAfterTheHoldPutsBackListedBytesWrittenOverBeforeIt) {
    constexpr std::string_view kOtherPath = "/projects/p1/docs/b.md";
    struct Case {
        std::string name;
        std::chrono::seconds stall;  // Dropbox's clock, before the manifest lands
        // Another writer, right before the manifest lands; answers the rev it left at docs/a.md.
        std::function<std::string(FakeDropbox&)> meanwhile;
        std::string held_at_a;                    // docs/a.md after the batch
        std::vector<std::string> after_manifest;  // the requests after the manifest's upload; {T}: the rev left
    };
    const std::chrono::seconds hold = DropboxProvider::kUnlistedBytesHold;
    const std::string look_a = "get_metadata " + std::string(kFilePath);
    const std::string look_b = "get_metadata " + std::string(kOtherPath);
    const auto writes_over_a = [](FakeDropbox& dropbox) { return dropbox.put_file(kFilePath, "theirs"); };
    const std::vector<Case> cases{
        {"written over before the manifest landed", hold, writes_over_a, "mine a",
         {look_b, look_a, "upload /projects/p1/docs/a.md update:{T}"}},
        {"written over after it landed", hold,
         [](FakeDropbox& dropbox) {
             dropbox.before_next("files/get_metadata", [&dropbox] { dropbox.put_file(kFilePath, "planned from it"); });
             return std::string();
         },
         "planned from it", {look_b, look_a}},
        {"written again between the look and the put-back", hold,
         [](FakeDropbox& dropbox) {
             dropbox.before_next_upload_of("docs/a.md", [&dropbox] { dropbox.put_file(kFilePath, "later"); });
             return dropbox.put_file(kFilePath, "theirs");
         },
         "later", {look_b, look_a, "upload /projects/p1/docs/a.md update:{T}", look_a}},
        {"young when it landed", hold / 2 - std::chrono::seconds(5), [](FakeDropbox&) { return std::string(); },
         "mine a", {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        DropboxTestContext context;
        FakeDropbox& dropbox = context.dropbox();
        const std::string read = dropbox.put_file(kManifestPath, listing({}));
        auto provider = context.connected();
        std::string theirs_rev;
        dropbox.before_next_upload_of("manifest.json", [&] {
            dropbox.pass_time(row.stall);
            theirs_rev = row.meanwhile(dropbox);
        });
        const std::map<std::string, std::string> files{{"docs/a.md", "mine a"}, {"docs/b.md", "mine b"}};
        const auto outcome = provider->apply_changes(
            kKey, {ResourceChange::upsert("docs/a.md", files.at("docs/a.md")),
                   ResourceChange::upsert("docs/b.md", files.at("docs/b.md")),
                   ResourceChange::upsert("manifest.json", listing(files), read)});
        ASSERT_TRUE(succeeded(outcome));
        // The batch's revision stays its manifest's: the version the next sync plans from.
        EXPECT_EQ(outcome->new_remote_version, dropbox.file(kManifestPath).value_or(FakeDropbox::File{}).rev);
        EXPECT_EQ(dropbox.file(kFilePath).value_or(FakeDropbox::File{}).content, row.held_at_a);
        EXPECT_EQ(dropbox.file(kOtherPath).value_or(FakeDropbox::File{}).content, "mine b");
        const auto requests = sent(dropbox);
        const auto manifest_upload = std::ranges::find_if(
            requests, [](const std::string& request) { return request.starts_with("upload /projects/p1/manifest.json"); });
        ASSERT_NE(manifest_upload, requests.end());
        std::vector<std::string> expected;
        for (const std::string& request : row.after_manifest) expected.push_back(filled(request, {{"{T}", theirs_rev}}));
        EXPECT_EQ(std::vector<std::string>(std::next(manifest_upload), requests.end()), expected);
        if (row.held_at_a == "mine a") {
            EXPECT_EQ(listed_but_not_held(dropbox), std::vector<std::string>{});
        }
    }
}

// Two devices write the same bytes at a new path, and the other device's
// manifest lands first. Dropbox keeps identical bytes at their revision, so
// the file this batch created still looks like its own; but the manifest
// that beat this batch lists those bytes: taking the file back would leave
// that manifest listing a file the store lacks. It stays.
TEST(DropboxBatchTest, AFileARefusedBatchCreatedStaysWhileTheManifestThatBeatItListsItsBytes) {
    DropboxTestContext context;
    FakeDropbox& dropbox = context.dropbox();
    const std::string planned_from = dropbox.put_file(kManifestPath, listing({}));
    auto mine = context.connected();
    auto theirs = context.connected();
    const auto batch = [&](StorageProvider& provider) {
        return provider.apply_changes(kKey, {ResourceChange::upsert("docs/a.md", "same"),
                                             ResourceChange::upsert("manifest.json", listing_a("same"), planned_from)});
    };
    Result<ChangeBatchOutcome> their_batch = fail(AppError::provider("not run"));
    // Their batch plans from the same manifest; the identical bytes it finds go over as its own.
    dropbox.before_next_upload_of("manifest.json", [&] { their_batch = batch(*theirs); });
    EXPECT_EQ(error_code_of(batch(*mine)), ErrorCode::StaleRemoteError);
    ASSERT_TRUE(succeeded(their_batch));
    EXPECT_EQ(dropbox.file(kFilePath).value_or(FakeDropbox::File{}).content, "same");
    EXPECT_EQ(listed_but_not_held(dropbox), std::vector<std::string>{});
}

// The wording of a put-back that failed, by its path and cause.
std::string put_back_failure(std::string_view path, std::string_view cause) {
    return fmt::format("Dropbox may hold another device's bytes of '{}' in place of the version this device's "
                       "manifest lists; putting that version back failed, and the next sync tries again: {}",
                       path, cause);
}

// A late manifest whose put-back fails stays committed: the batch answers
// the put-backs it still owes (the failed one and those it had not looked
// at yet), with the error and the manifest's revision, and still removes
// what the manifest stopped listing. Each owed put-back, handed back later,
// goes through.
TEST(DropboxBatchTest, APutBackThatFailsLeavesTheManifestCommittedAndIsAnsweredAsOwed) {
    constexpr std::string_view kOtherPath = "/projects/p1/docs/b.md";
    DropboxTestContext context;
    FakeDropbox& dropbox = context.dropbox();
    const std::string read = dropbox.put_file(kManifestPath, listing({}));
    dropbox.put_file("/projects/p1/docs/c.md", "gone next");
    auto provider = context.connected();
    dropbox.before_next_upload_of("manifest.json", [&] {
        dropbox.pass_time(DropboxProvider::kUnlistedBytesHold);
        dropbox.put_file(kFilePath, "theirs a");
        dropbox.put_file(kOtherPath, "theirs b");
        // The newest bytes are looked at first: docs/b.md's put-back fails.
        dropbox.answer_uploads_of("docs/b.md", std::vector<ScriptedResponse>(4, FakeDropbox::server_error(503)));
    });
    const std::map<std::string, std::string> files{{"docs/a.md", "mine a"}, {"docs/b.md", "mine b"}};
    const std::string listed = listing(files);
    dropbox.clear_requests();
    const auto outcome = provider->apply_changes(
        kKey, {ResourceChange::upsert("docs/a.md", files.at("docs/a.md")),
               ResourceChange::upsert("docs/b.md", files.at("docs/b.md")),
               ResourceChange::upsert("manifest.json", listed, read), ResourceChange::deletion("docs/c.md")});
    ASSERT_TRUE(succeeded(outcome));
    const auto manifest = dropbox.file(kManifestPath).value_or(FakeDropbox::File{});
    EXPECT_EQ(manifest.content, listed);
    EXPECT_EQ(outcome->new_remote_version, manifest.rev);
    EXPECT_EQ(provider->cached_revision(kKey), manifest.rev);
    EXPECT_FALSE(outcome->all_applied);
    EXPECT_THAT(outcome->applied_paths, ElementsAre("docs/a.md", "docs/b.md", "manifest.json", "docs/c.md"));
    ASSERT_TRUE(outcome->put_back_error.has_value());
    EXPECT_EQ(*outcome->put_back_error,
              AppError::provider(put_back_failure("docs/b.md", "Dropbox API error (HTTP 503): Service Unavailable")));
    // Owed since the manifest landed, by Dropbox's clock.
    auto landed = context.client().get_metadata(DropboxTestContext::kToken, kManifestPath);
    ASSERT_TRUE(succeeded(landed) && landed->has_value());
    const Timestamp landed_at =
        Timestamp::parse_rfc3339((*landed)->server_modified.value_or("")).value_or(Timestamp::max_value());
    EXPECT_EQ(outcome->owed_put_backs,
              (std::vector<OwedPutBack>{{"docs/b.md", hash_bytes_sha256("mine b"), 6, landed_at},
                                        {"docs/a.md", hash_bytes_sha256("mine a"), 6, landed_at}}));
    EXPECT_FALSE(dropbox.file("/projects/p1/docs/c.md").has_value());
    EXPECT_EQ(std::ranges::count(sent(dropbox), "get_metadata " + std::string(kFilePath)), 1);  // ahead of its upload only

    for (const OwedPutBack& owed : outcome->owed_put_backs) {
        EXPECT_EQ(provider->put_back(kKey, owed, files.at(owed.relative_path)), Result<bool>(true));
    }
    EXPECT_EQ(listed_but_not_held(dropbox), std::vector<std::string>{});
}

// An owed put-back handed back later. It puts its bytes back only over bytes
// written before the manifest listing them landed, on the revision found,
// and only while the manifest still lists them; it needs the bytes only when
// it has to write them. Bytes written since, a file gone, or a manifest that
// moved on settle it with nothing written; a failing write leaves it owed.
TEST(DropboxProviderTest, AnOwedPutBackGoesBackOnlyOverBytesWrittenBeforeItsManifestLandedWhileThatStillListsThem) {
    struct Case {
        std::string name;
        // The store as the row leaves it, from "theirs" written before the manifest landed.
        std::function<void(FakeDropbox&)> then;
        bool bytes_given;
        Result<bool> settled;
        std::string held;                    // docs/a.md after the call; "" when gone
        std::vector<std::string> requests;  // {T}: the rev of "theirs"
    };
    const std::string look = "get_metadata " + std::string(kFilePath);
    const std::string put_back = "upload " + std::string(kFilePath) + " update:{T}";
    const std::string read_manifest = "files/download";
    const auto nothing = [](FakeDropbox&) {};
    const std::vector<Case> cases{
        {"written over before the manifest landed", nothing, true, true, "mine", {read_manifest, look, put_back}},
        {"the same, this device's copy changed since", nothing, false, false, "theirs", {read_manifest, look}},
        {"written again after it landed",
         [](FakeDropbox& dropbox) { dropbox.put_file(kFilePath, "planned from it"); }, true, true, "planned from it",
         {read_manifest, look}},
        {"put back already", [](FakeDropbox& dropbox) { dropbox.put_file(kFilePath, "mine"); }, false, true, "mine",
         {read_manifest, look}},
        {"gone", [](FakeDropbox& dropbox) { dropbox.remove(kFilePath); }, true, true, "", {read_manifest, look}},
        {"the manifest moved on", [](FakeDropbox& dropbox) { dropbox.put_file(kManifestPath, listing_a("newer")); },
         true, true, "theirs", {read_manifest}},
        {"no manifest any more", [](FakeDropbox& dropbox) { dropbox.remove(kManifestPath); }, true, true, "theirs",
         {read_manifest}},
        {"written again between the look and the put-back",
         [](FakeDropbox& dropbox) {
             dropbox.before_next_upload_of("docs/a.md", [&dropbox] { dropbox.put_file(kFilePath, "later"); });
         },
         true, true, "later", {read_manifest, look, put_back, look}},
        {"the put-back fails",
         [](FakeDropbox& dropbox) {
             dropbox.answer_uploads_of("docs/a.md", std::vector<ScriptedResponse>(4, FakeDropbox::server_error(503)));
         },
         true,
         fail(AppError::provider(put_back_failure("docs/a.md", "Dropbox API error (HTTP 503): Service Unavailable"))),
         "theirs", {read_manifest, look, put_back, put_back, put_back, put_back}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        DropboxTestContext context;
        FakeDropbox& dropbox = context.dropbox();
        dropbox.put_file(kManifestPath, listing_a("mine"));
        const std::string theirs_rev = dropbox.put_file(kFilePath, "theirs");
        dropbox.pass_time(std::chrono::minutes(1));
        const OwedPutBack owed{"docs/a.md", hash_bytes_sha256("mine"), 4, dropbox.now()};
        dropbox.pass_time(std::chrono::minutes(1));
        auto provider = context.connected();
        row.then(dropbox);
        dropbox.clear_requests();
        const auto bytes = row.bytes_given ? std::optional<std::string>("mine") : std::nullopt;
        EXPECT_EQ(provider->put_back(kKey, owed, bytes), row.settled);
        EXPECT_EQ(dropbox.file(kFilePath).value_or(FakeDropbox::File{}).content, row.held);
        std::vector<std::string> expected;
        for (const std::string& request : row.requests) expected.push_back(filled(request, {{"{T}", theirs_rev}}));
        EXPECT_EQ(sent(dropbox), expected);
    }
}

TEST(DropboxBatchTest, AManifestAFullAccountRefusesIsReportedAsAFullAccount) {
    DropboxTestContext context;
    FakeDropbox& dropbox = context.dropbox();
    const std::string read = dropbox.put_file(kManifestPath, "{}");
    auto provider = context.connected();
    // Room for the data file, none for the manifest after it.
    dropbox.set_space(2 + 4);
    const auto full = provider->apply_changes(
        kKey, {ResourceChange::upsert("docs/a.md", "data"), ResourceChange::upsert("manifest.json", "{\"a\":1}", read)});
    EXPECT_EQ(error_of(full),
              AppError::provider("Dropbox account is full: cannot write '/projects/p1/manifest.json' (insufficient_space)"));
    EXPECT_EQ(dropbox.file(kFilePath).value_or(FakeDropbox::File{}).content, "data");
    EXPECT_EQ(dropbox.file(kManifestPath).value_or(FakeDropbox::File{}).content, "{}");
}

TEST(DropboxBatchTest, ABatchRunsInOrderStopsAtItsFirstFailureAndReportsItsLastUploadsRev) {
    DropboxTestContext context;
    FakeDropbox& dropbox = context.dropbox();
    const std::string c_rev = dropbox.put_file("/projects/p1/c.md", "c");
    auto provider = context.connected();
    auto first = provider->apply_changes(kKey, {ResourceChange::upsert("docs\\a.md", "a"), ResourceChange::upsert("b.md", "b"),
                                               ResourceChange::deletion("c.md")});
    ASSERT_TRUE(succeeded(first));
    EXPECT_THAT(first->applied_paths, ElementsAre("docs\\a.md", "b.md", "c.md"));
    EXPECT_EQ(dropbox.file("/projects/p1/docs/a.md").value_or(FakeDropbox::File{}).content, "a");
    const std::string b_rev = dropbox.file("/projects/p1/b.md").value_or(FakeDropbox::File{}).rev;
    EXPECT_EQ(first->new_remote_version, b_rev);
    EXPECT_EQ(provider->cached_revision(kKey), b_rev);

    // A ".." anywhere fails the batch before anything is sent.
    dropbox.clear_requests();
    const auto refused = provider->apply_changes(
        kKey, {ResourceChange::upsert("x.md", "x"), ResourceChange::upsert("y.md", "y"), ResourceChange::upsert("..", "z")});
    EXPECT_EQ(error_code_of(refused), ErrorCode::SecurityViolation);
    EXPECT_TRUE(dropbox.requests().empty());

    // A failure at the third of five keeps the first two and tries none after it.
    dropbox.put_file("/projects/p1/c.md", "c again");
    const auto stopped = provider->apply_changes(
        kKey, {ResourceChange::upsert("1.md", "1"), ResourceChange::upsert("2.md", "2"),
               ResourceChange::deletion("c.md", c_rev), ResourceChange::upsert("4.md", "4"), ResourceChange::upsert("5.md", "5")});
    EXPECT_EQ(error_code_of(stopped), ErrorCode::ConflictError);
    EXPECT_TRUE(dropbox.file("/projects/p1/2.md").has_value());
    EXPECT_FALSE(dropbox.file("/projects/p1/4.md").has_value());
    EXPECT_EQ(provider->cached_revision(kKey), b_rev);

    // Deletions alone report no revision and leave the cache.
    const auto deletions = provider->apply_changes(kKey, {ResourceChange::deletion("1.md"), ResourceChange::deletion("gone.md")});
    ASSERT_TRUE(succeeded(deletions));
    EXPECT_EQ(deletions->new_remote_version, std::nullopt);
    EXPECT_EQ(provider->cached_revision(kKey), b_rev);

    // An answer without a rev is no upload: the batch stops there and the cache stays as it was.
    dropbox.script("files/upload", {ScriptedResponse::json(200, R"({"name":"7.md","path_lower":"/projects/p1/7.md"})")});
    const auto without = provider->apply_changes(kKey, {ResourceChange::upsert("7.md", "7"), ResourceChange::upsert("8.md", "8")});
    EXPECT_EQ(error_of(without),
              AppError::provider(R"(Dropbox upload_file answer has no rev: {"name":text,"path_lower":text})"));
    EXPECT_FALSE(dropbox.file("/projects/p1/8.md").has_value());
    EXPECT_EQ(provider->cached_revision(kKey), b_rev);

    // Disconnect forgets the cache.
    ASSERT_TRUE(succeeded(provider->disconnect()));
    EXPECT_EQ(provider->cached_revision(kKey), std::nullopt);
}

// ---- connect, refresh and health

std::string credentials_json(std::string_view access, std::optional<std::string> refresh, std::string_view scope) {
    return json::write_compact(
               OAuthCredentials::create(std::string(access), std::move(refresh), "bearer", std::nullopt, std::string(scope)))
        .value_or("");
}

TEST(DropboxConnectTest, ARefusedTokenIsRenewedOnceWithTheStoredRefreshToken) {
    struct Case {
        std::string name;
        bool stored_as_credentials = true;  // else a bare token
        bool token_refused = true;
        std::optional<std::string> client_secret = std::nullopt;
        std::vector<ScriptedResponse> token_answers = {};  // else the authorization server answers
        std::vector<ScriptedResponse> account_answers = {};  // the first account lookups, else the fake's own
        bool renewed_token_refused = false;
        // "ok", or "<CODE> <message start>"
        std::string outcome = "ok";
        std::size_t account_requests = 2;
        std::vector<std::string> form_names = {"grant_type", "refresh_token", "client_id"};
        bool stored_changed = true;
    };
    const std::vector<Case> cases{
        {.name = "good_token", .token_refused = false, .account_requests = 1, .form_names = {}, .stored_changed = false},
        {.name = "refreshed"},
        {.name = "refreshed_with_secret",
         .client_secret = "app-secret",
         .form_names = {"grant_type", "refresh_token", "client_id", "client_secret"}},
        {.name = "bare_token",
         .stored_as_credentials = false,
         .outcome = "SECURITY_VIOLATION Failed to parse OAuth credentials: ",
         .account_requests = 1,
         .form_names = {},
         .stored_changed = false},
        {.name = "refresh_refused",
         .token_answers = {ScriptedResponse::json(400, R"({"error":"invalid_grant","refresh_token":"sl.u.AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})")},
         .outcome = "SECURITY_VIOLATION Dropbox token refresh failed (HTTP 400): ",
         .account_requests = 1,
         .stored_changed = false},
        {.name = "refresh_not_json",
         .token_answers = {ScriptedResponse::text(200, "<html>sl.secret-page</html>")},
         .outcome = "SERIALIZATION_ERROR Failed to parse Dropbox token refresh response: ",
         .account_requests = 1,
         .stored_changed = false},
        {.name = "renewed_token_refused_too",
         .renewed_token_refused = true,
         .outcome = "SECURITY_VIOLATION Dropbox access token is invalid or was revoked: reconnect Dropbox"},
        {.name = "refresh_answers_no_access_token",
         .token_answers = {ScriptedResponse::json(200, R"({"access_token":"","token_type":"bearer"})")},
         .outcome = "PROVIDER_ERROR Dropbox token refresh response carries no access token: {\"access_token\":\"\",",
         .account_requests = 1,
         .stored_changed = false},
        // Renewing cannot help a token Dropbox refuses for another cause.
        {.name = "revoked_token",
         .token_refused = false,
         .account_answers = {FakeDropbox::unauthorized("invalid_access_token")},
         .outcome = "SECURITY_VIOLATION Dropbox access token is invalid or was revoked: reconnect Dropbox",
         .account_requests = 1,
         .form_names = {},
         .stored_changed = false},
        {.name = "missing_scope",
         .token_refused = false,
         .account_answers = {FakeDropbox::unauthorized("missing_scope", "account_info.read")},
         .outcome = "SECURITY_VIOLATION Dropbox access lacks the permission 'account_info.read'",
         .account_requests = 1,
         .form_names = {},
         .stored_changed = false},
        {.name = "user_suspended",
         .token_refused = false,
         .account_answers = {FakeDropbox::unauthorized("user_suspended")},
         .outcome = "SECURITY_VIOLATION Dropbox account is suspended",
         .account_requests = 1,
         .form_names = {},
         .stored_changed = false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        testing::ScopedEnv secret("QUILLSET_DROPBOX_CLIENT_SECRET", row.client_secret);
        DropboxTestContext context;
        FakeDropbox& dropbox = context.dropbox();
        const std::string refresh = dropbox.oauth().issue_refresh_token("files.content.read");
        const std::string old_token = "sl.old-token";
        dropbox.add_token(old_token);
        if (row.token_refused) dropbox.expire_token(old_token);
        const std::string stored = row.stored_as_credentials ? credentials_json(old_token, refresh, "account_info.read")
                                                             : old_token;
        context.store_secret(stored);
        for (const auto& answer : row.token_answers) dropbox.script("oauth2/token", {answer});
        dropbox.script("users/get_current_account", row.account_answers);
        if (row.renewed_token_refused) {
            dropbox.script("users/get_current_account",
                           {FakeDropbox::unauthorized("expired_access_token"), FakeDropbox::unauthorized()});
        }
        auto provider = context.provider();

        const auto connected = provider->connect();

        if (row.outcome == "ok") {
            ASSERT_TRUE(succeeded(connected));
            EXPECT_TRUE(provider->is_connected());
            EXPECT_EQ(provider->account_name(), std::string(FakeDropbox::kDisplayName));
        } else {
            ASSERT_FALSE(connected);
            EXPECT_THAT(fmt::format("{} {}", error_code_wire_text(connected.error().code), connected.error().message),
                        StartsWith(row.outcome));
            EXPECT_THAT(connected.error().message, ::testing::Not(HasSubstr("sl.u.AAAA")));
            EXPECT_THAT(connected.error().message, ::testing::Not(HasSubstr("secret-page")));
            EXPECT_FALSE(provider->is_connected());
        }
        EXPECT_EQ(dropbox.requests("users/get_current_account").size(), row.account_requests);
        std::vector<std::string> names;
        const auto refreshes = dropbox.requests("oauth2/token");
        EXPECT_LE(refreshes.size(), 1U);
        if (!refreshes.empty()) {
            EXPECT_EQ(refreshes[0].header("Authorization"), std::nullopt);
            for (const auto& field : dropbox.oauth().requests().empty() ? std::vector<std::pair<std::string, std::string>>{}
                                                                        : dropbox.oauth().requests().back().fields) {
                names.push_back(field.first);
            }
            if (!row.token_answers.empty()) {
                // A scripted answer never reaches the server: read the form as sent.
                names.clear();
                for (const auto& pair : refreshes[0].body.substr(0) | std::views::split('&')) {
                    const std::string text(pair.begin(), pair.end());
                    names.push_back(text.substr(0, text.find('=')));
                }
            }
        }
        EXPECT_EQ(names, row.form_names);

        const auto after = context.stored_secret();
        if (!row.stored_changed) {
            EXPECT_EQ(after, stored);
            continue;
        }
        const auto renewed = json::parse<OAuthCredentials>(after.value_or(""));
        ASSERT_TRUE(renewed.has_value());
        EXPECT_EQ(renewed->access_token, dropbox.oauth().issued_access_tokens().back());
        EXPECT_EQ(renewed->refresh_token, refresh);
        EXPECT_EQ(renewed->scope, "files.content.read");
        EXPECT_EQ(renewed->expires_at, context.clock().now().plus_seconds(14400));
    }
}

TEST(DropboxConnectTest, AServerFailureIsNotATokenProblemAndAnUnrepresentableExpiryIsDropped) {
    DropboxTestContext context;
    FakeDropbox& dropbox = context.dropbox();
    const ScriptedResponse unavailable = FakeDropbox::server_error(503);
    dropbox.script("users/get_current_account", {unavailable, unavailable, unavailable, unavailable});
    auto provider = context.provider();
    EXPECT_EQ(error_of(provider->connect()), AppError::provider("Dropbox API error (HTTP 503): Service Unavailable"));
    EXPECT_TRUE(dropbox.requests("oauth2/token").empty());

    const std::string refresh = dropbox.oauth().issue_refresh_token();
    dropbox.expire_token(DropboxTestContext::kToken);
    context.store_secret(credentials_json(DropboxTestContext::kToken, refresh, "s"));
    dropbox.script("oauth2/token", {ScriptedResponse::json(200, R"({"access_token":"sl.minted-by-hand","token_type":"bearer","expires_in":18446744073709551615})")});
    dropbox.add_token("sl.minted-by-hand");
    ASSERT_TRUE(succeeded(provider->connect()));
    const auto renewed = json::parse<OAuthCredentials>(context.stored_secret().value_or(""));
    ASSERT_TRUE(renewed.has_value());
    EXPECT_EQ(renewed->access_token, "sl.minted-by-hand");
    EXPECT_EQ(renewed->expires_at, std::nullopt);
    EXPECT_EQ(renewed->refresh_token, refresh);
    EXPECT_EQ(renewed->scope, "s");

    // Without a refresh token nothing can be renewed.
    dropbox.expire_token("sl.minted-by-hand");
    context.store_secret(credentials_json("sl.minted-by-hand", std::nullopt, "s"));
    EXPECT_EQ(error_of(provider->connect()), AppError(ErrorCode::SecurityViolation,
                                                      "Cannot refresh Dropbox token: No refresh token stored in credentials"));
    EXPECT_TRUE(provider->is_connected());  // a failed connect changes nothing
}

TEST(DropboxHealthTest, EveryOutcomeIsAState) {
    DropboxTestContext context;
    FakeDropbox& dropbox = context.dropbox();
    auto provider = context.provider();
    const auto healthy = provider->health_check();
    ASSERT_TRUE(succeeded(healthy));
    EXPECT_EQ(healthy->state, ConnectionHealthState::Healthy);
    EXPECT_EQ(healthy->message, "Connected as Ada Lovelace");
    EXPECT_TRUE(healthy->latency_ms.has_value());
    EXPECT_FALSE(provider->is_connected());

    dropbox.set_display_name("");
    EXPECT_EQ(provider->health_check()->message, "Connected as ada@example.com");
    ASSERT_TRUE(succeeded(provider->connect()));
    EXPECT_EQ(provider->account_name(), "ada@example.com");

    // A refused token: the health says whether the next sync renews it or what the user must do.
    const auto refused = [&](ScriptedResponse answer) {
        dropbox.script("users/get_current_account", {std::move(answer)});
        const auto health = provider->health_check();
        return health ? fmt::format("{} {}", json::write_compact(health->state).value_or(""), health->message.value_or(""))
                      : health.error().to_string();
    };
    EXPECT_EQ(refused(FakeDropbox::unauthorized("invalid_access_token")),
              "\"disconnected\" Dropbox access token is invalid or was revoked: reconnect Dropbox "
              "(HTTP 401 invalid_access_token)");
    EXPECT_EQ(refused(FakeDropbox::unauthorized("missing_scope", "files.content.write")),
              "\"disconnected\" Dropbox access lacks the permission 'files.content.write': reconnect Dropbox to grant "
              "it (HTTP 401 missing_scope)");
    EXPECT_EQ(refused(FakeDropbox::unauthorized("expired_access_token")),
              "\"disconnected\" Dropbox access token expired and cannot be renewed: reconnect Dropbox");
    context.store_secret(credentials_json(DropboxTestContext::kToken, "sl.u.refresh", "account_info.read"));
    EXPECT_EQ(refused(FakeDropbox::unauthorized("expired_access_token")),
              "\"degraded\" Dropbox access token expired: the next sync renews it with the stored refresh token");
    EXPECT_TRUE(dropbox.requests("oauth2/token").empty());
    const ScriptedResponse unavailable = FakeDropbox::server_error(503);
    dropbox.script("users/get_current_account", {unavailable, unavailable, unavailable, unavailable});
    EXPECT_EQ(provider->health_check(),
              Result<ConnectionHealth>(ConnectionHealth{
                  ConnectionHealthState::Error,
                  "Dropbox health check failed: Dropbox API error (HTTP 503): Service Unavailable", std::nullopt}));
    ASSERT_TRUE(succeeded(context.store().remove(kApplicationIdentifier,
                                                 credential_account_name(ProviderType::Dropbox,
                                                                         DropboxTestContext::kConnectionId))));
    EXPECT_EQ(provider->health_check(),
              Result<ConnectionHealth>(ConnectionHealth{
                  ConnectionHealthState::Disconnected,
                  fmt::format("No Dropbox credentials found in secure storage for connection '{}'",
                              DropboxTestContext::kConnectionId),
                  std::nullopt}));
}

// ---- store operations

CloudManifest sample_manifest() {
    auto manifest = CloudManifest::create("alpha", "Alpha", "1f0e4b58-2d7c-4c4e-9a53-8d1a3f6c2b11");
    return manifest.value();
}

TEST(DropboxStoreTest, NothingIsReadOrSentBeforeConnectOrForAnUnusableKey) {
    DropboxTestContext context;
    FakeDropbox& dropbox = context.dropbox();
    auto provider = context.provider();
    // A store that fails every call shows whether it was asked.
    context.store().fail_with(AppError(ErrorCode::SecurityViolation, "store was read"));
    const AppError not_connected = AppError::provider("Dropbox provider is not connected");
    EXPECT_EQ(error_of(provider->read_manifest(kKey)), not_connected);
    EXPECT_EQ(error_of(provider->write_manifest(kKey, sample_manifest())), not_connected);
    EXPECT_EQ(error_of(provider->read_resource(kKey, "a.md")), not_connected);
    EXPECT_EQ(error_of(provider->apply_changes(kKey, {})), not_connected);
    EXPECT_EQ(error_of(provider->delete_resources(kKey, {})), not_connected);
    EXPECT_TRUE(dropbox.requests().empty());

    context.store().fail_with(std::nullopt);
    ASSERT_TRUE(succeeded(provider->connect()));
    dropbox.clear_requests();
    const AppError blank = AppError::validation("Relative path cannot be empty");
    EXPECT_EQ(error_of(provider->read_manifest(" ")), blank);
    EXPECT_EQ(error_of(provider->read_resource(kKey, " ")), blank);
    EXPECT_EQ(error_of(provider->apply_changes(" ", {ResourceChange::upsert("a.md", "a")})), blank);
    CloudManifest unversioned = sample_manifest();
    unversioned.schema_version = 0;
    EXPECT_EQ(error_of(provider->write_manifest(kKey, unversioned)),
              AppError::validation("Schema version must be greater than 0"));
    EXPECT_TRUE(dropbox.requests().empty());
    // An empty batch needs nothing of the key.
    EXPECT_EQ(provider->apply_changes(" ", {}), Result<ChangeBatchOutcome>(ChangeBatchOutcome::empty()));

    ASSERT_TRUE(succeeded(provider->disconnect()));
    EXPECT_EQ(error_of(provider->read_manifest(kKey)), not_connected);
}

TEST(DropboxStoreTest, TheManifestIsReadAsUtf8JsonAndAMissingOneIsNone) {
    DropboxTestContext context;
    FakeDropbox& dropbox = context.dropbox();
    auto provider = context.connected();
    EXPECT_EQ(provider->read_manifest(kKey), Result<std::optional<CloudManifest>>(std::nullopt));
    EXPECT_EQ(error_code_of(provider->read_resource(kKey, "a.md")), ErrorCode::NotFound);
    EXPECT_THAT(error_of(provider->read_resource(kKey, "a.md")).value_or(AppError::provider("")).message,
                StartsWith("Dropbox file '/projects/p1/a.md' not found: "));

    dropbox.put_file(kManifestPath, "\xFF\xFE");
    EXPECT_EQ(error_of(provider->read_manifest(kKey)),
              AppError(ErrorCode::SerializationError,
                       "Invalid UTF-8 in remote manifest.json: invalid utf-8 sequence of 1 bytes from index 0"));
    dropbox.put_file(kManifestPath, "not json");
    const auto not_json = provider->read_manifest(kKey);
    EXPECT_EQ(error_code_of(not_json), ErrorCode::SerializationError);
    EXPECT_EQ(error_of(not_json).value_or(AppError::provider("")).message, "JSON serialization / deserialization failed");

    const CloudManifest manifest = sample_manifest();
    ASSERT_TRUE(succeeded(provider->write_manifest(kKey, manifest)));
    EXPECT_EQ(provider->read_manifest(kKey), Result<std::optional<CloudManifest>>(manifest));
    EXPECT_EQ(provider->cached_revision(kKey), dropbox.file(kManifestPath).value_or(FakeDropbox::File{}).rev);
    EXPECT_TRUE(succeeded(provider->delete_resources(kKey, {"manifest.json", "never-there.md"})));
    EXPECT_FALSE(dropbox.file(kManifestPath).has_value());
}

}  // namespace
}  // namespace quillset
