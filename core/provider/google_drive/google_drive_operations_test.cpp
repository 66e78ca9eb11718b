// test-label: google-drive
// Connect with its token refresh, the reads, discovery and the health check of
// the Google Drive provider, over the fake Google Drive on loopback.
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/common/application_identifier.hpp"
#include "core/common/json/json.hpp"
#include "core/domain/manifest.hpp"
#include "core/domain/oauth_credentials.hpp"
#include "core/provider/google_drive/google_drive_provider.hpp"
#include "testing/google_drive_test_context.hpp"

namespace quillset {
namespace {

using testing::FakeGoogleDrive;
using testing::GoogleDriveTestContext;
using testing::OAuthServerRequest;
using testing::ScriptedResponse;
using Context = GoogleDriveTestContext;


std::size_t about_calls(Context& context) {
    std::size_t count = 0;
    for (const auto& request : context.drive().requests()) count += request.path == "/drive/v3/about" ? 1 : 0;
    return count;
}

std::size_t token_calls(Context& context) {
    std::size_t count = 0;
    for (const auto& request : context.oauth().requests()) {
        count += request.endpoint == OAuthServerRequest::Endpoint::Token ? 1 : 0;
    }
    return count;
}

OAuthCredentials stored_credentials(Context& context) {
    auto parsed = json::parse<OAuthCredentials>(context.stored_secret().value_or(""));
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(OAuthCredentials{});
}

void remove_secret(Context& context) {
    ASSERT_TRUE(context.store()
                    .remove(kApplicationIdentifier, credential_account_name(ProviderType::GoogleDrive,
                                                                            Context::kConnectionId))
                    .has_value());
}

ScriptedResponse token_answer(std::string body) { return ScriptedResponse::json(200, std::move(body)); }

// ---- connect and refresh -------------------------------------------------------

struct ConnectCase {
    const char* name;
    std::function<void(Context&)> arrange;
    std::optional<ErrorCode> code;
    std::string message;
    std::size_t abouts;
    std::size_t refreshes;
    std::function<void(Context&, GoogleDriveProvider&)> check = [](Context&, GoogleDriveProvider&) {};
};

TEST(GoogleDriveConnect, ChecksTheTokenRefreshesItOnceAndResolvesTheRootFolder) {
    using enum ErrorCode;
    const std::string unauthorized = "Google Drive authentication token expired or invalid (HTTP 401): *";
    const auto expire = [](Context& c) {
        c.store_refreshable_credentials();
        c.drive().expire_token(Context::kToken);
    };
    const std::vector<ConnectCase> cases = {
        {"a good token", [](Context&) {}, std::nullopt, "", 1, 0,
         [](Context& c, GoogleDriveProvider& p) {
             EXPECT_EQ(p.account_name(), "Quill User");
             EXPECT_EQ(c.drive().folder_paths(), std::vector<std::string>{"Quillset"});
         }},
        {"an account with only an e-mail address", [](Context& c) { c.drive().set_about_user(std::nullopt, "a@b.c"); },
         std::nullopt, "", 1, 0, [](Context&, GoogleDriveProvider& p) { EXPECT_EQ(p.account_name(), "a@b.c"); }},
        {"an account with neither name", [](Context& c) { c.drive().set_about_user(std::nullopt, std::nullopt); },
         std::nullopt, "", 1, 0, [](Context&, GoogleDriveProvider& p) { EXPECT_EQ(p.account_name(), std::nullopt); }},
        {"401, refreshed", expire, std::nullopt, "", 2, 1,
         [](Context& c, GoogleDriveProvider& p) {
             const OAuthCredentials stored = stored_credentials(c);
             EXPECT_NE(stored.access_token, Context::kToken);
             EXPECT_EQ(stored.refresh_token, c.oauth().requests().back().field("refresh_token"));
             EXPECT_EQ(stored.expires_at, c.clock().now().plus_seconds(3599));
             EXPECT_EQ(stored.token_type, "Bearer");
             EXPECT_EQ(p.account_name(), "Quill User");
         }},
        {"a refresh answer without lifetime, scope or refresh token",
         [&](Context& c) {
             expire(c);
             c.drive().add_token("tok-2");
             c.oauth().script_token_response(token_answer(R"({"access_token":"tok-2","token_type":"Bearer"})"));
         },
         std::nullopt, "", 2, 1,
         [](Context& c, GoogleDriveProvider&) {
             const OAuthCredentials stored = stored_credentials(c);
             EXPECT_EQ(stored.access_token, "tok-2");
             EXPECT_EQ(stored.expires_at, std::nullopt);
             EXPECT_EQ(stored.scope, "drive.file");
             EXPECT_TRUE(stored.refresh_token.has_value());
         }},
        {"a lifetime past the latest time",
         [&](Context& c) {
             expire(c);
             c.drive().add_token("tok-3");
             c.oauth().script_token_response(token_answer(
                 R"({"access_token":"tok-3","token_type":"Bearer","expires_in":9223372036854775807,"scope":"s"})"));
         },
         std::nullopt, "", 2, 1,
         [](Context& c, GoogleDriveProvider&) {
             EXPECT_EQ(stored_credentials(c).expires_at, std::nullopt);
             EXPECT_EQ(stored_credentials(c).scope, "s");
         }},
        {"404 naming an expired token",
         [](Context& c) {
             c.store_refreshable_credentials();
             c.drive().script("GET", "/drive/v3/about", {ScriptedResponse::json(404, "token expired")});
         },
         std::nullopt, "", 2, 1},
        {"404 naming it Expired",
         [](Context& c) {
             c.store_refreshable_credentials();
             c.drive().script("GET", "/drive/v3/about", {ScriptedResponse::json(404, "Expired")});
         },
         NotFound, "Google Drive resource not found (HTTP 404): Expired", 1, 0},
        {"404 without the word",
         [](Context& c) {
             c.store_refreshable_credentials();
             c.drive().script("GET", "/drive/v3/about", {ScriptedResponse::json(404, "gone")});
         },
         NotFound, "Google Drive resource not found (HTTP 404): gone", 1, 0},
        {"the refresh refused",
         [&](Context& c) {
             expire(c);
             c.oauth().script_token_response(ScriptedResponse::json(400, R"({"error":"invalid_grant"})"));
         },
         SecurityViolation, unauthorized, 1, 1,
         [](Context& c, GoogleDriveProvider& p) {
             EXPECT_EQ(stored_credentials(c).access_token, Context::kToken);
             EXPECT_FALSE(p.is_connected());
         }},
        {"the second check failing",
         [](Context& c) {
             c.store_refreshable_credentials();
             c.drive().script("GET", "/drive/v3/about",
                              {ScriptedResponse::json(401, "expired"), ScriptedResponse::json(404, "gone")});
         },
         NotFound, "Google Drive resource not found (HTTP 404): gone", 2, 1,
         [](Context& c, GoogleDriveProvider&) { EXPECT_NE(stored_credentials(c).access_token, Context::kToken); }},
        {"a bare stored token",
         [](Context& c) { c.store_secret("bare-token-refused"); },
         SecurityViolation, unauthorized, 1, 0,
         [](Context& c, GoogleDriveProvider&) { EXPECT_EQ(c.stored_secret(), "bare-token-refused"); }},
        {"the root folder failing",
         [](Context& c) {
             c.drive().script("GET", "/drive/v3/files", {FakeGoogleDrive::error(400, "invalid", "Invalid Value")});
         },
         ProviderError, "Google Drive API error (HTTP 400): *", 1, 0,
         [](Context&, GoogleDriveProvider& p) {
             EXPECT_FALSE(p.is_connected());
             EXPECT_EQ(p.account_name(), "Quill User");
         }},
        {"no credentials stored", [](Context& c) { remove_secret(c); }, SecurityViolation,
         "No Google Drive credentials found for connection '" + std::string(Context::kConnectionId) + "'", 0, 0},
    };
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(c.name);
        Context context;
        c.arrange(context);
        auto provider = context.provider();
        auto connected = provider->connect();
        EXPECT_EQ(about_calls(context), c.abouts);
        EXPECT_EQ(token_calls(context), c.refreshes);
        if (c.code) {
            ASSERT_FALSE(connected.has_value());
            EXPECT_EQ(connected.error().code, *c.code);
            EXPECT_TRUE(testing::matches_wildcard(c.message, connected.error().message)) << connected.error().message;
        } else {
            ASSERT_TRUE(connected.has_value()) << connected.error().to_string();
            EXPECT_TRUE(provider->is_connected());
        }
        c.check(context, *provider);
    }
}

// ---- reads -----------------------------------------------------------------------

TEST(GoogleDriveReads, ManifestsAndResourcesComeBackAsStoredOrFailAsTheyShould) {
    Context context;
    auto& drive = context.drive();
    const std::string root = drive.add_folder("Quillset");
    const std::string bad = drive.add_folder("bad-bytes", root);
    drive.add_file("manifest.json", bad, "{\"schemaVersion\":\xff}");
    const std::string zero = drive.add_folder("zero", root);
    auto manifest = CloudManifest::create("github.com/acme/app", std::nullopt, "4b1f0a2e-8c3d-4e5f-9a6b-7c8d9e0f1a2b");
    ASSERT_TRUE(manifest.has_value());
    manifest->schema_version = 0;
    drive.add_file("manifest.json", zero, json::write_compact(*manifest).value());
    const std::string app = drive.add_folder("app", root);
    const std::string binary("\x89PNG\r\n\x1a\n\0\xff", 10);
    drive.add_file("logo.png", drive.add_folder("img", app), binary);
    auto provider = context.connected();

    auto not_utf8 = provider->read_manifest("bad-bytes");
    ASSERT_FALSE(not_utf8.has_value());
    EXPECT_EQ(not_utf8.error().code, ErrorCode::SerializationError);
    EXPECT_TRUE(not_utf8.error().message.starts_with("Invalid UTF-8 in remote manifest.json: "));

    auto version_zero = provider->read_manifest("zero");
    ASSERT_FALSE(version_zero.has_value());
    EXPECT_EQ(version_zero.error().message, "Schema version must be greater than 0");

    EXPECT_EQ(provider->read_resource("app", "img/logo.png").value_or(""), binary);

    const auto folders = drive.folder_paths();
    auto missing = provider->read_resource("app", "docs/guide.md");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
    EXPECT_EQ(missing.error().message, "Resource 'docs/guide.md' not found in project 'app' on Google Drive");
    EXPECT_EQ(drive.folder_paths(), folders);
}

// ---- discovery ---------------------------------------------------------------------

TEST(GoogleDriveDiscovery, ReportsWholeKeysOfManifestsUnderTheRootFolder) {
    Context context;
    auto& drive = context.drive();
    const std::string old_root = drive.add_folder("Quillset", drive.add_folder("Archive"));
    const std::string root = drive.add_folder("Quillset");
    const std::string alpha = drive.add_folder("alpha", root);
    drive.add_file("manifest.json", alpha, "{}");
    drive.add_file("manifest.json", alpha, "{}");
    drive.add_file("manifest.json", drive.add_folder("beta", drive.add_folder("team", root)), "{}");
    drive.add_file("manifest.json", root, "{}");
    drive.trash(drive.add_file("manifest.json", drive.add_folder("gamma", root), "{}"));
    drive.add_folder("manifest.json", drive.add_folder("delta", root));
    drive.add_file("manifest.json", drive.add_folder("legacy", old_root), "{}");
    drive.add_file("manifest.json", drive.add_folder(" spaced", root), "{}");
    const std::string binned = drive.add_folder("binned", root);
    drive.add_file("manifest.json", drive.add_folder("inner", binned), "{}");
    drive.trash(binned);
    drive.add_file("manifest.json", drive.add_folder("inner-kept", binned), "{}");

    auto provider = context.connected();
    EXPECT_EQ(provider->discover_projects().value_or(std::vector<std::string>{"failed"}),
              (std::vector<std::string>{"alpha", "team/beta"}));

    drive.script("GET", "/drive/v3/files/" + alpha, {FakeGoogleDrive::error(404, "notFound", "File not found")});
    EXPECT_EQ(context.connected()->discover_projects().value_or(std::vector<std::string>{"failed"}),
              std::vector<std::string>{"team/beta"});
}

TEST(GoogleDriveDiscovery, ReadsEveryPageAndCreatesAMissingRootFolder) {
    Context empty;
    auto none = empty.connected()->discover_projects();
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(empty.drive().folder_paths(), std::vector<std::string>{"Quillset"});

    Context context;
    auto& drive = context.drive();
    const std::string root = drive.add_folder("Quillset");
    for (int i = 0; i < 150; ++i) drive.add_file("manifest.json", drive.add_folder(fmt::format("p{:03}", i), root), "{}");
    const auto discovered = [&]() -> std::vector<std::string> {
        return context.connected()->discover_projects().value_or(std::vector<std::string>{"failed"});
    };
    auto keys = discovered();
    ASSERT_EQ(keys.size(), 150u);
    EXPECT_EQ(keys.front(), "p000");
    EXPECT_EQ(keys.back(), "p149");

    // Drive may answer an empty first page, and short pages after it, before the end.
    auto provider = context.connected();
    drive.script("GET", "/drive/v3/files", {ScriptedResponse::json(200, R"({"files":[],"nextPageToken":"page~0"})")});
    EXPECT_EQ(provider->discover_projects().value_or(std::vector<std::string>{"failed"}), keys);
    drive.answer_uneven_pages(7);
    EXPECT_EQ(discovered(), keys);
}

// ---- health ------------------------------------------------------------------------

struct HealthCase {
    const char* name;
    bool connect_first;
    std::function<void(Context&)> arrange;
    ConnectionHealthState state;
    std::optional<std::string> message;  // "*" stands for any text
    bool latency;
};

TEST(GoogleDriveHealth, ReportsEachOutcomeAsAHealthValue) {
    using enum ConnectionHealthState;
    const std::vector<HealthCase> cases = {
        {"never connected", false, [](Context&) {}, Healthy, "Connected as quill.user@example.com", true},
        {"no credentials", false, [](Context& c) { remove_secret(c); }, Disconnected,
         "No Google Drive credentials found for connection '" + std::string(Context::kConnectionId) + "'", false},
        {"401", false, [](Context& c) { c.drive().expire_token(Context::kToken); }, Disconnected,
         "Google token expired or revoked", false},
        {"rate limited to the end", false,
         [](Context& c) {
             c.drive().script("GET", "/drive/v3/about", std::vector<ScriptedResponse>(4, ScriptedResponse::json(403, "rateLimitExceeded")));
         },
         Error, "Google Drive health check failed: Google Drive API error (HTTP 403): rateLimitExceeded", false},
        {"no e-mail address", false, [](Context& c) { c.drive().set_about_user("Quill", std::nullopt); }, Healthy,
         "Connected as Google Drive User", true},
        {"an empty e-mail address", false, [](Context& c) { c.drive().set_about_user("Quill", ""); }, Healthy,
         "Connected as ", true},
        {"the root folder present", true, [](Context&) {}, Healthy, std::nullopt, true},
        {"the root folder gone", true, [](Context& c) { c.drive().remove(c.drive().named("Quillset").at(0).id); },
         Degraded, "Configured Google Drive folder '*' not found", true},
        {"the folder check failing", true,
         [](Context& c) {
             c.drive().script("GET", "/drive/v3/files/*", std::vector<ScriptedResponse>(4, ScriptedResponse::json(500, "down")));
         },
         Error, "Failed to verify Google Drive destination folder: Google Drive API error (HTTP 500): down", true},
    };
    for (const HealthCase& c : cases) {
        SCOPED_TRACE(c.name);
        Context context;
        auto provider = c.connect_first ? context.connected() : context.provider();
        c.arrange(context);
        context.drive().clear_requests();
        auto health = provider->health_check();
        ASSERT_TRUE(health.has_value());
        EXPECT_EQ(health->state, c.state);
        EXPECT_EQ(health->message.has_value(), c.message.has_value());
        if (c.message && health->message) {
            EXPECT_TRUE(testing::matches_wildcard(*c.message, *health->message)) << *health->message;
        }
        EXPECT_EQ(health->latency_ms.has_value(), c.latency);
        if (c.state == Disconnected && c.message->starts_with("No Google")) {
            EXPECT_TRUE(context.drive().requests().empty());
        }
    }
}

TEST(GoogleDriveHealth, AStalledFolderCheckStaysOutOfTheLatency) {
    Context context;
    auto provider = context.connected();
    const std::string root = context.drive().named("Quillset").at(0).id;
    context.drive().delay_next("GET", "/drive/v3/files/" + root, std::chrono::milliseconds(800));
    const auto started = std::chrono::steady_clock::now();
    auto health = provider->health_check();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_TRUE(health.has_value());
    ASSERT_TRUE(health->latency_ms.has_value());
    // The whole check took the stall and more; the latency leaves the stall out, however slow the rest was.
    ASSERT_GE(elapsed, std::chrono::milliseconds(800));
    EXPECT_LE(*health->latency_ms, static_cast<std::uint64_t>(elapsed.count() - 800));
    EXPECT_EQ(health->state, ConnectionHealthState::Healthy);
}

// ---- one connection ----------------------------------------------------------------

TEST(GoogleDriveProviderTransport, AConnectAndASyncTravelOverOneConnection) {
    Context context;
    auto provider = context.connected();
    auto manifest = CloudManifest::create("github.com/acme/app", std::nullopt, "4b1f0a2e-8c3d-4e5f-9a6b-7c8d9e0f1a2b");
    ASSERT_TRUE(manifest.has_value());
    ASSERT_TRUE(provider->apply_changes("app", {ResourceChange::upsert("AGENTS.md", "rules")}).has_value());
    ASSERT_TRUE(provider->write_manifest("app", *manifest).has_value());
    ASSERT_TRUE(provider->read_manifest("app").has_value());
    const auto requests = context.drive().requests();
    ASSERT_GT(requests.size(), 5u);
    for (const auto& request : requests) EXPECT_EQ(request.connection, requests.front().connection);
}

}  // namespace
}  // namespace quillset
