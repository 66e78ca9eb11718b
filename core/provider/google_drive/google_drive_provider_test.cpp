// test-label: google-drive
// The Google Drive provider over the fake Google Drive on loopback.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/common/application_identifier.hpp"
#include "core/common/hashing.hpp"
#include "core/common/json/json.hpp"
#include "core/domain/manifest.hpp"
#include "core/domain/oauth_credentials.hpp"
#include "core/provider/google_drive/google_drive_provider.hpp"
#include "testing/google_drive_test_context.hpp"

namespace quillset {
namespace {

using testing::FakeGoogleDrive;
using testing::GoogleDriveTestContext;
using testing::RecordedRequest;
using testing::ScriptedResponse;

constexpr std::string_view kDeviceId = "4b1f0a2e-8c3d-4e5f-9a6b-7c8d9e0f1a2b";

std::string decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The query of a listing, decoded; empty for other requests.
std::string query_of(const RecordedRequest& request) {
    const auto at = request.query.find("&q=");
    if (request.method != "GET" || request.path != "/drive/v3/files" || at == std::string::npos) return {};
    const auto end = request.query.find('&', at + 3);
    return decode(request.query.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3));
}

// One line per request: "list <name>", "create <name>", "upload", "download", "delete", "metadata", "about".
std::vector<std::string> summary(const std::vector<RecordedRequest>& requests) {
    std::vector<std::string> lines;
    for (const auto& request : requests) {
        if (request.path == "/drive/v3/about") {
            lines.push_back("about");
        } else if (request.method == "GET" && request.path == "/drive/v3/files") {
            const std::string query = query_of(request);
            const auto name = query.find("name = '");
            lines.push_back("list " + (name == std::string::npos
                                           ? query
                                           : query.substr(name + 8, query.find("' and", name) - name - 8)));
        } else if (request.method == "POST") {
            // A folder's body is its metadata; a file's multipart body begins with it.
            std::string_view metadata = request.body;
            if (request.path.starts_with("/upload/")) {
                const auto start = metadata.find("\r\n\r\n") + 4;
                metadata = metadata.substr(start, metadata.find("\r\n--", start) - start);
            }
            lines.push_back("create " + nlohmann::json::parse(metadata).at("name").get<std::string>());
        } else if (request.method == "PATCH") {
            lines.push_back("upload");
        } else if (request.method == "DELETE") {
            lines.push_back("delete");
        } else if (request.query == "alt=media") {
            lines.push_back("download");
        } else {
            lines.push_back("metadata");
        }
    }
    return lines;
}

CloudManifest manifest_of(std::string identity) {
    auto manifest = CloudManifest::create(identity, std::nullopt, kDeviceId);
    EXPECT_TRUE(manifest.has_value());
    return *manifest;
}

// ---- the object ----------------------------------------------------------------

TEST(GoogleDriveProvider, RootFolderNameAndStateBeforeConnect) {
    GoogleDriveTestContext context;
    EXPECT_EQ(context.provider()->root_folder_name(), "Quillset");
    EXPECT_EQ(context.provider(" \t\n")->root_folder_name(), "Quillset");
    EXPECT_EQ(context.provider(" Notes ")->root_folder_name(), " Notes ");

    auto fresh = context.provider();
    EXPECT_EQ(fresh->capabilities(), (ProviderCapabilities{false, true, true, false}));
    EXPECT_FALSE(fresh->is_connected());
    auto read = fresh->read_manifest("app");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, "Google Drive provider is not connected");
    EXPECT_TRUE(fresh->disconnect().has_value());
    EXPECT_TRUE(fresh->disconnect().has_value());
    EXPECT_EQ(fresh->is_initialized().value_or(true), false);
    EXPECT_TRUE(context.drive().requests().empty());
}

// ---- folder resolution ---------------------------------------------------------

TEST(GoogleDriveFolders, RootFolderIsTheOldestOwnedOneOnTopElseOneElsewhereElseANewOne) {
    GoogleDriveTestContext context;
    auto& drive = context.drive();
    const std::string token(GoogleDriveTestContext::kToken);

    // Someone else's "Quillset" shared into My Drive is never taken, however old.
    drive.add_foreign_folder("Quillset");
    const std::string holder = drive.add_folder("Archive");
    const std::string elsewhere = drive.add_folder("Quillset", holder);
    EXPECT_EQ(context.provider()->ensure_root_folder(token).value_or(""), elsewhere);

    const std::string older = drive.add_folder("Quillset");
    drive.add_folder("Quillset");
    EXPECT_EQ(context.provider()->ensure_root_folder(token).value_or(""), older);

    GoogleDriveTestContext empty;
    auto provider = empty.provider();
    auto created = provider->ensure_root_folder(token);
    ASSERT_TRUE(created.has_value());
    const auto made = empty.drive().named("Quillset");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].id, *created);
    EXPECT_EQ(made[0].parents, std::vector<std::string>{empty.drive().root_id()});
    empty.drive().clear_requests();
    EXPECT_EQ(provider->ensure_root_folder(token).value_or(""), *created);
    EXPECT_TRUE(empty.drive().requests().empty());

    for (const auto& request : drive.requests()) {
        if (!query_of(request).empty()) { EXPECT_TRUE(query_of(request).ends_with(" and 'me' in owners")); }
    }
}

TEST(GoogleDriveFolders, AFolderTheUserMadeOutsideTheAppIsUnseenUntilOpenedWithIt) {
    GoogleDriveTestContext context;
    auto& drive = context.drive();
    const std::string token(GoogleDriveTestContext::kToken);
    const std::string users = drive.add_user_folder("Quillset");
    drive.add_user_file("manifest.json", drive.add_user_folder("p", users), "{}");

    // Under the drive.file scope the app sees neither: it keeps a root of its own and finds no project.
    auto provider = context.connected();
    const std::string own = provider->ensure_root_folder(token).value_or("");
    EXPECT_NE(own, users);
    EXPECT_EQ(drive.named("Quillset").size(), 2u);
    EXPECT_EQ(provider->discover_projects().value_or(std::vector<std::string>{"failed"}), std::vector<std::string>{});

    drive.open_with_app(users);
    EXPECT_EQ(context.provider()->ensure_root_folder(token).value_or(""), users);
}

TEST(GoogleDriveFolders, RootNamesWithQuotesAndBackslashesAreFoundAgain) {
    for (const std::string name : {"Team's Notes", "a\\b"}) {
        SCOPED_TRACE(name);
        GoogleDriveTestContext context;
        context.connected(name);
        context.connected(name);
        EXPECT_EQ(context.drive().named(name).size(), 1u);
        EXPECT_NE(query_of(context.drive().requests().at(1)).find(escape_drive_query_value(name)), std::string::npos);
    }
    EXPECT_EQ(escape_drive_query_value("Team's \\ x"), "Team\\'s \\\\ x");
}

TEST(GoogleDriveFolders, ProjectKeysResolveThroughNormalizationAndTheCache) {
    GoogleDriveTestContext context;
    const std::string token(GoogleDriveTestContext::kToken);
    auto provider = context.connected();
    auto& drive = context.drive();

    auto app = provider->ensure_folder_path(token, "team/app");
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(drive.folder_paths(), (std::vector<std::string>{"Quillset", "Quillset/team", "Quillset/team/app"}));
    drive.clear_requests();
    for (const std::string key : {"team\\app", "/team/app/", "team/./app"}) {
        EXPECT_EQ(provider->ensure_folder_path(token, key).value_or(""), *app) << key;
    }
    EXPECT_TRUE(drive.requests().empty());

    auto escaping = provider->ensure_folder_path(token, "team/../x");
    ASSERT_FALSE(escaping.has_value());
    EXPECT_TRUE(drive.requests().empty());

    // Only the path asked for is cached: "team" is walked again from the root folder.
    EXPECT_TRUE(provider->ensure_folder_path(token, "team").has_value());
    EXPECT_EQ(summary(drive.requests()), std::vector<std::string>{"list team"});

    ASSERT_TRUE(provider->disconnect().has_value());
    drive.clear_requests();
    EXPECT_EQ(provider->ensure_folder_path(token, "team/app").value_or(""), *app);
    EXPECT_EQ(summary(drive.requests()), (std::vector<std::string>{"list Quillset", "list team", "list app"}));
}

TEST(GoogleDriveFolders, LookupsReadOnThroughEmptyPagesThatOfferMore) {
    GoogleDriveTestContext context;
    const std::string root = context.drive().add_folder("Quillset");
    context.drive().script("GET", "/drive/v3/files",
                           {ScriptedResponse::json(200, R"({"files":[],"nextPageToken":"page~0"})"),
                            ScriptedResponse::json(200, R"({"nextPageToken":"page~0"})")});
    auto provider = context.connected();
    EXPECT_EQ(provider->ensure_root_folder(GoogleDriveTestContext::kToken).value_or(""), root);
    EXPECT_EQ(context.drive().named("Quillset").size(), 1u);
}

// Two devices create the same folder at once; the one that keeps the older
// folder removes its own newer one only when that is empty. Meanwhile the
// other device may have found the newer folder and written into it, while
// Drive answers the first page of its listing empty with a next page to come.
TEST(GoogleDriveFolders, ANewerDuplicateFolderIsRemovedOnlyWhenItsWholeListingIsEmpty) {
    const std::string token(GoogleDriveTestContext::kToken);
    for (const bool root : {true, false}) {
        for (const bool written_into : {true, false}) {
            SCOPED_TRACE(fmt::format("{} folder, {}", root ? "root" : "project",
                                     written_into ? "another device's manifest in it" : "empty"));
            GoogleDriveTestContext context;
            auto& drive = context.drive();
            const std::string name = root ? "Quillset" : "proj";
            const std::optional<std::string> parent =
                root ? std::nullopt : std::optional<std::string>(drive.add_folder("Quillset"));
            std::string older;
            std::string ours;
            // Another device's folder lands just before this one's; then, between
            // this device finding it the older and listing its own, the other
            // device writes into this device's folder.
            drive.before_next("POST", "/drive/v3/files", [&] {
                older = drive.add_folder(name, parent);
                drive.before_next("GET", "/drive/v3/files", [&] {
                    drive.before_next("GET", "/drive/v3/files", [&] {
                        ours = drive.named(name).back().id;
                        if (written_into) {
                            drive.add_file("manifest.json", root ? drive.add_folder("widgets", ours) : ours, "{}");
                        }
                        drive.script("GET", "/drive/v3/files",
                                     {ScriptedResponse::json(200, R"({"files":[],"nextPageToken":"page~0"})")});
                    });
                });
            });
            auto provider = context.provider();
            auto kept = root ? provider->ensure_root_folder(token) : provider->ensure_folder_path(token, name);
            ASSERT_TRUE(kept.has_value()) << kept.error().to_string();
            EXPECT_EQ(*kept, older);
            ASSERT_FALSE(ours.empty());
            EXPECT_EQ(drive.item(ours).has_value(), written_into);
            EXPECT_EQ(drive.named("manifest.json").size(), written_into ? 1u : 0u);
        }
    }
}

// ---- the push engine -----------------------------------------------------------

TEST(GoogleDrivePush, ANewNestedFileCreatesItsFoldersThenTheFileWithItsContent) {
    GoogleDriveTestContext context;
    auto provider = context.connected();
    auto& drive = context.drive();
    drive.clear_requests();

    auto outcome = provider->apply_changes(
        "proj", {ResourceChange::upsert("docs/guides/a.md", "hello"), ResourceChange::upsert("docs\\empty.md", "")});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
    EXPECT_EQ(outcome->applied_paths, (std::vector<std::string>{"docs/guides/a.md", "docs\\empty.md"}));
    EXPECT_TRUE(outcome->all_applied);
    EXPECT_EQ(summary(drive.requests()),
              (std::vector<std::string>{// each new folder is looked for again: another device may have made one too
                                        "list proj", "create proj", "list proj", "list docs", "list docs",
                                        "create docs", "list docs", "list guides", "create guides", "list guides",
                                        "create a.md",
                                        // the empty file: its folder found
                                        "list docs", "list empty.md", "list docs", "create empty.md"}));
    const auto empty = drive.named("empty.md").at(0);
    EXPECT_EQ(outcome->new_remote_version, empty.head_revision);
    EXPECT_EQ(empty.mime_type, "text/plain");
    EXPECT_EQ(drive.named("a.md").at(0).parents, std::vector<std::string>{drive.named("guides").at(0).id});
    EXPECT_EQ(drive.tree(), (std::map<std::string, std::string>{{"Quillset/proj/docs/guides/a.md", "hello"},
                                                               {"Quillset/proj/docs/empty.md", ""}}));
}

TEST(GoogleDrivePush, ExpectedVersionsAreCheckedAgainstTheFileTheBatchAndTheManifest) {
    GoogleDriveTestContext context;
    auto writer = context.connected();
    auto& drive = context.drive();
    ASSERT_TRUE(writer->apply_changes("p", {ResourceChange::upsert("x.md", "1")}).has_value());
    auto other = writer->apply_changes("p", {ResourceChange::upsert("y.md", "1")});
    ASSERT_TRUE(other.has_value());
    const std::string batch_token = *other->new_remote_version;  // y.md's revision
    ASSERT_TRUE(context.connected()->write_manifest("p", manifest_of("app")).has_value());
    const auto x = drive.named("x.md").at(0);
    const std::string manifest_revision = *drive.named("manifest.json").at(0).head_revision;

    struct VersionCase {
        const char* name;
        bool same_object;
        std::string expected;
        bool accepted;
    };
    const std::vector<VersionCase> cases = {
        {"head revision", false, *x.head_revision, true},
        {"file id", false, x.id, true},
        {"the batch token cached on this object", true, batch_token, true},
        {"the batch token on a new object", false, batch_token, false},
        {"the manifest's current revision", false, manifest_revision, true},
        {"version alone", true, std::to_string(x.version), false},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = c.same_object ? nullptr : context.connected();
        GoogleDriveProvider& provider = c.same_object ? *writer : *fresh;
        const auto before = drive.named("x.md").at(0);
        auto written = provider.apply_changes("p", {ResourceChange::upsert("x.md", "next", c.expected)});
        if (c.accepted) {
            ASSERT_TRUE(written.has_value()) << written.error().to_string();
            // The revision moved; the next case expects the current one.
            continue;
        }
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().code, ErrorCode::ConflictError);
        EXPECT_EQ(written.error().message, fmt::format("Stale remote version token for 'x.md': expected '{}', but "
                                                       "remote is rev='Some(\"{}\")'",
                                                       c.expected, *before.head_revision));
        EXPECT_EQ(drive.named("x.md").at(0).version, before.version);
    }
    // The head revision case changed x.md, so later cases compare against the new one.
    EXPECT_EQ(drive.tree().at("Quillset/p/x.md"), "next");
    // A delete is never checked; an expected version for a missing file creates it.
    ASSERT_TRUE(writer->apply_changes("p", {ResourceChange::deletion("x.md", "stale"),
                                            ResourceChange::upsert("z.md", "z", "stale")})
                    .has_value());
    EXPECT_FALSE(drive.tree().contains("Quillset/p/x.md"));
    EXPECT_EQ(drive.tree().at("Quillset/p/z.md"), "z");
}

TEST(GoogleDrivePush, AFailedChangeEndsTheBatchAndLeavesTheCacheAlone) {
    GoogleDriveTestContext context;
    auto provider = context.connected();
    auto& drive = context.drive();
    auto first = provider->apply_changes("p", {ResourceChange::upsert("a.md", "a0")});
    ASSERT_TRUE(first.has_value());
    const std::string cached = *first->new_remote_version;
    ASSERT_TRUE(provider->apply_changes("p", {ResourceChange::upsert("a.md", "a1")}).has_value());
    // a.md's revision has moved on; only the cache still knows `cached`, and the cache is not updated below.

    drive.script("POST", "/upload/drive/v3/files", {FakeGoogleDrive::error(400, "badRequest", "no")});
    auto failed = provider->apply_changes("p", {ResourceChange::upsert("a.md", "a2"), ResourceChange::upsert("b.md", "b"),
                                                ResourceChange::upsert("c.md", "c")});
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message.starts_with("Google Drive API error (HTTP 400): ")) << failed.error().message;
    EXPECT_EQ(drive.tree(), (std::map<std::string, std::string>{{"Quillset/p/a.md", "a2"}}));

    auto outcome = provider->apply_changes("p", {ResourceChange::upsert("a.md", "a3", cached)});
    ASSERT_FALSE(outcome.has_value());  // the cache holds the second batch's token, not `cached`
    auto second_token = provider->apply_changes("p", {ResourceChange::deletion("gone.md")});
    ASSERT_TRUE(second_token.has_value());
    EXPECT_EQ(second_token->new_remote_version, "gdrive-1767225600000");
    context.clock().advance(std::chrono::milliseconds(42));
    auto deletions = provider->delete_resources("p", {"a.md", "missing.md"});
    ASSERT_TRUE(deletions.has_value());
    EXPECT_TRUE(drive.tree().empty());
    auto stamp = provider->apply_changes("p", {ResourceChange::deletion("a.md")});
    EXPECT_EQ(stamp->new_remote_version, "gdrive-1767225600042");
}

TEST(GoogleDrivePush, AFullDriveEndsTheBatchSayingSoWithoutRetrying) {
    GoogleDriveTestContext context;
    auto provider = context.connected();
    auto& drive = context.drive();
    ASSERT_TRUE(provider->apply_changes("p", {ResourceChange::upsert("a.md", "a0")}).has_value());
    drive.set_storage_full(true);
    drive.clear_requests();
    for (const std::string path : {"a.md", "new/b.md"}) {
        SCOPED_TRACE(path);
        auto refused = provider->apply_changes("p", {ResourceChange::upsert(path, "more")});
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code, ErrorCode::ProviderError);
        EXPECT_TRUE(refused.error().message.starts_with("Google Drive is full: ")) << refused.error().message;
    }
    EXPECT_TRUE(context.sleeper().pauses().empty());
    EXPECT_EQ(drive.tree(), (std::map<std::string, std::string>{{"Quillset/p/a.md", "a0"}}));

    drive.set_storage_full(false);
    EXPECT_TRUE(provider->apply_changes("p", {ResourceChange::upsert("new/b.md", "more")}).has_value());
}

TEST(GoogleDrivePush, ANewManifestWhoseUploadFailsLeavesNoFile) {
    GoogleDriveTestContext context;
    auto provider = context.connected();
    context.drive().script("POST", "/upload/drive/v3/files",
                           std::vector<ScriptedResponse>(4, FakeGoogleDrive::error(500, "backendError")));
    auto written = provider->write_manifest("p", manifest_of("app"));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, ErrorCode::ProviderError);
    EXPECT_TRUE(context.drive().named("manifest.json").empty());
    auto read = provider->read_manifest("p");
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_FALSE(read->has_value());
}

TEST(GoogleDrivePush, TheManifestIsWrittenOnlyOverTheRevisionTheRunFound) {
    GoogleDriveTestContext context;
    auto provider = context.connected();
    auto& drive = context.drive();
    ASSERT_TRUE(provider->write_manifest("p", manifest_of("app")).has_value());
    const std::string manifest_id = drive.named("manifest.json").at(0).id;

    // Another device writes the manifest while this batch creates its resource.
    drive.before_next("POST", "/upload/drive/v3/files", [&] { drive.write(manifest_id, "theirs"); });
    auto outcome =
        provider->apply_changes("p", {ResourceChange::upsert("a.md", "a"), ResourceChange::upsert("manifest.json", "mine")});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().code, ErrorCode::StaleRemoteError);
    EXPECT_EQ(drive.tree().at("Quillset/p/manifest.json"), "theirs");
    EXPECT_EQ(drive.tree().at("Quillset/p/a.md"), "a");

    // Undisturbed, the same batch writes both, the manifest twice over included.
    auto again = provider->apply_changes("p", {ResourceChange::upsert("manifest.json", "one"),
                                               ResourceChange::upsert("a.md", "b"),
                                               ResourceChange::upsert("manifest.json", "two")});
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    EXPECT_EQ(again->new_remote_version, drive.named("manifest.json").at(0).head_revision);
    EXPECT_EQ(drive.tree().at("Quillset/p/manifest.json"), "two");
}

TEST(GoogleDrivePush, AManifestWrittenOverAnotherDevicesAfterTheCheckPutsTheirsBackAndIsStale) {
    GoogleDriveTestContext context;
    auto provider = context.connected();
    auto& drive = context.drive();
    ASSERT_TRUE(provider->write_manifest("p", manifest_of("app")).has_value());
    const std::string manifest_id = drive.named("manifest.json").at(0).id;
    const std::string upload_path = "/upload/drive/v3/files/" + manifest_id;

    // The other device's write lands between this batch's check and its upload.
    drive.before_next("PATCH", upload_path, [&] { drive.write(manifest_id, "theirs"); });
    auto outcome = provider->apply_changes("p", {ResourceChange::upsert("manifest.json", "mine")});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().code, ErrorCode::StaleRemoteError);
    EXPECT_EQ(drive.tree().at("Quillset/p/manifest.json"), "theirs");

    // Undisturbed, the next batch writes over the manifest it found.
    auto again = provider->apply_changes("p", {ResourceChange::upsert("manifest.json", "mine")});
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    EXPECT_EQ(drive.tree().at("Quillset/p/manifest.json"), "mine");
}

// A manifest listing a.md with these bytes.
std::string manifest_listing_a(std::string_view bytes) {
    CloudManifest manifest = manifest_of("app");
    auto resource = ManifestResource::create("a.md", ContextResourceType::file(), hash_bytes_sha256(bytes),
                                             bytes.size(), Timestamp{});
    EXPECT_TRUE(resource.has_value());
    EXPECT_TRUE(manifest.upsert_resource(std::move(*resource)).has_value());
    return *manifest.to_json();
}

// Project "p" holding a.md as "base" and a manifest listing it, and a batch
// that is to lose the manifest to another device.
class GoogleDriveLostBatch : public ::testing::Test {
protected:
    GoogleDriveLostBatch() {
        EXPECT_TRUE(provider_->apply_changes("p", {ResourceChange::upsert("a.md", "base"),
                                                   ResourceChange::upsert("manifest.json", listing("base"))})
                        .has_value());
        a_id_ = drive_.named("a.md").at(0).id;
        manifest_id_ = drive_.named("manifest.json").at(0).id;
    }

    static std::string listing(std::string_view bytes) { return manifest_listing_a(bytes); }

    GoogleDriveTestContext context_;
    std::unique_ptr<GoogleDriveProvider> provider_ = context_.connected();
    FakeGoogleDrive& drive_ = context_.drive();
    std::string a_id_;
    std::string manifest_id_;
};

TEST_F(GoogleDriveLostBatch, PutsBackTheFilesItWroteOverTheWinners) {
    // The other device's whole batch lands after this batch's check, just before it writes a.md.
    const std::string theirs = listing("theirs");
    drive_.before_next("PATCH", "/upload/drive/v3/files/" + a_id_, [&] {
        drive_.write(a_id_, "theirs");
        drive_.write(manifest_id_, theirs);
    });
    auto outcome = provider_->apply_changes("p", {ResourceChange::upsert("a.md", "mine"),
                                                  ResourceChange::upsert("new.md", "only mine"),
                                                  ResourceChange::upsert("manifest.json", listing("mine"))});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().code, ErrorCode::StaleRemoteError);
    EXPECT_EQ(drive_.tree(), (std::map<std::string, std::string>{{"Quillset/p/a.md", "theirs"},
                                                                 {"Quillset/p/manifest.json", theirs}}));
}

TEST_F(GoogleDriveLostBatch, PuttingBackTheListedBytesLeavesAFileAnotherDeviceWroteSince) {
    // Another device commits a manifest that still lists a.md as "base" while
    // this batch writes a.md; a third device commits a.md anew while this
    // batch looks for the revision to put back.
    drive_.before_next("PATCH", "/upload/drive/v3/files/" + a_id_,
                       [&] { drive_.write(manifest_id_, listing("base") + "\n"); });
    const std::string third = listing("third");
    drive_.before_next("GET", "/drive/v3/files/" + a_id_ + "/revisions", [&] {
        drive_.write(a_id_, "third");
        drive_.write(manifest_id_, third);
    });
    auto outcome = provider_->apply_changes("p", {ResourceChange::upsert("a.md", "mine"),
                                                  ResourceChange::upsert("manifest.json", listing("mine"))});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().code, ErrorCode::StaleRemoteError);
    EXPECT_EQ(drive_.tree(), (std::map<std::string, std::string>{{"Quillset/p/a.md", "third"},
                                                                 {"Quillset/p/manifest.json", third}}));
}

TEST_F(GoogleDriveLostBatch, LeavesAFileItCreatedWhenAnotherDeviceWroteIntoItSince) {
    // Before this batch's manifest: another device commits its own manifest,
    // and a third writes into the file this batch created, its manifest still to come.
    const std::string theirs = listing("base") + "\n";
    drive_.before_next("PATCH", "/upload/drive/v3/files/" + manifest_id_, [&] {
        drive_.write(manifest_id_, theirs);
        drive_.write(drive_.named("new.md").at(0).id, "third");
    });
    auto outcome = provider_->apply_changes(
        "p", {ResourceChange::upsert("new.md", "mine"), ResourceChange::upsert("manifest.json", listing("base"))});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().code, ErrorCode::StaleRemoteError);
    EXPECT_EQ(drive_.tree(), (std::map<std::string, std::string>{{"Quillset/p/a.md", "base"},
                                                                 {"Quillset/p/manifest.json", theirs},
                                                                 {"Quillset/p/new.md", "third"}}));
}

TEST(GoogleDrivePush, OfTwoDevicesCreatingTheManifestAtOnceTheLaterGivesWayWithItsNewFiles) {
    GoogleDriveTestContext context;
    auto provider = context.connected();
    auto& drive = context.drive();
    ASSERT_TRUE(provider->apply_changes("p", {ResourceChange::upsert("seed.md", "seed")}).has_value());
    const std::string folder_id = drive.named("p").at(0).id;
    const std::string theirs = manifest_listing_a("theirs");

    struct Case {
        const char* name;
        std::vector<ResourceChange> batch;
    };
    const std::vector<Case> cases{
        {"the other lands before this batch's a.md",
         {ResourceChange::upsert("a.md", "mine"), ResourceChange::upsert("manifest.json", manifest_listing_a("mine"))}},
        {"the other lands before this batch's manifest", {ResourceChange::upsert("manifest.json", "{}")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& item : drive.items()) {
            if (item.name == "a.md" || item.name == "manifest.json") drive.remove(item.id);
        }
        drive.before_next("POST", "/upload/drive/v3/files", [&] {
            drive.add_file("a.md", folder_id, "theirs");
            drive.add_file("manifest.json", folder_id, theirs);
        });
        auto outcome = provider->apply_changes("p", c.batch);
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().code, ErrorCode::StaleRemoteError);
        EXPECT_EQ(drive.tree(), (std::map<std::string, std::string>{{"Quillset/p/a.md", "theirs"},
                                                                    {"Quillset/p/manifest.json", theirs},
                                                                    {"Quillset/p/seed.md", "seed"}}));
        EXPECT_EQ(drive.named("manifest.json").size(), 1U);
        EXPECT_EQ(drive.named("a.md").size(), 1U);
    }
}

}  // namespace
}  // namespace quillset
