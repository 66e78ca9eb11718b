// test-label: dropbox
// The Dropbox client against the fake Dropbox on loopback.
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/common/json/codec.hpp"
#include "core/provider/dropbox/dropbox_client.hpp"
#include "core/provider/http/url_encoding.hpp"
#include "core/provider/oauth/oauth_settings.hpp"
#include "core/provider/oauth/token_responses.hpp"
#include "testing/dropbox_test_context.hpp"
#include "testing/result_assertions.hpp"

namespace quillset {
namespace {

using std::chrono::milliseconds;
using testing::DropboxTestContext;
using testing::FakeDropbox;
using testing::RecordingSleeper;
using testing::ScriptedResponse;

constexpr std::string_view kToken = DropboxTestContext::kToken;
constexpr std::string_view kPath = "/docs/a.md";

std::vector<milliseconds> waits(const RecordingSleeper& sleeper) {
    std::vector<milliseconds> out;
    for (const auto pause : sleeper.pauses()) out.push_back(std::chrono::duration_cast<milliseconds>(pause));
    return out;
}

// One of the five calls, run against the fake with "/docs/a.md" in place.
struct Call {
    std::string endpoint;
    std::string operation;      // in "Dropbox <operation> request failed: <e>"
    std::string status_prefix;  // "Dropbox API error" or "Dropbox <operation> failed": the start of its status error
    std::function<Result<std::string>(const DropboxClient&)> run;
};

template <typename T>
Result<std::string> done(const Result<T>& result) {
    if (!result) return fail(result.error());
    return std::string("ok");
}

const std::vector<Call>& calls() {
    static const std::vector<Call> all{
        {"users/get_current_account", "get_current_account", "Dropbox API error",
         [](const DropboxClient& client) { return done(client.get_current_account(kToken)); }},
        {"files/upload", "upload_file", "Dropbox API error",
         [](const DropboxClient& client) {
             return done(client.upload_file(kToken, kPath, DropboxWriteMode::overwrite(), "new"));
         }},
        {"files/get_metadata", "get_metadata", "Dropbox get_metadata failed",
         [](const DropboxClient& client) { return done(client.get_metadata(kToken, kPath)); }},
        {"files/download", "download_file", "Dropbox download_file failed",
         [](const DropboxClient& client) { return done(client.download_file(kToken, kPath)); }},
        {"files/delete_v2", "delete_file", "Dropbox delete_file failed",
         [](const DropboxClient& client) { return done(client.delete_file(kToken, kPath, std::nullopt)); }},
    };
    return all;
}

struct Expected {
    std::size_t sends;
    std::vector<milliseconds> waits;
    // "ok", or "<CODE> <message>": "{prefix}" stands for the call's status
    // prefix, "{operation}" for its name, "{body}" for the last scripted body.
    std::string outcome;
    ErrorReason reason = ErrorReason::Unspecified;
    // Only the start of the message is fixed (it quotes the transport's or the reader's words).
    bool prefix_only = false;
};

// One answer shape of Dropbox's (status, headers, body), sent until the
// script runs out (the fake then answers for itself), and what each call
// makes of it.
struct ShapeCase {
    std::string name;
    std::vector<ScriptedResponse> script;
    Expected expected;                             // every call not named below
    std::map<std::string, Expected> by_endpoint;  // calls that read the shape their own way
    std::vector<std::string> only = {};           // the calls the shape is sent to; empty: all five
    std::uint64_t max_retries = 3;
};

ScriptedResponse text(int status, std::string body) { return ScriptedResponse::text(status, std::move(body)); }

ScriptedResponse with_header(ScriptedResponse response, std::string name, std::string value) {
    response.headers.push_back({std::move(name), std::move(value)});
    return response;
}

// A 429 in plain text, as Dropbox may send it, with a Retry-After.
ScriptedResponse plain_throttle(std::string retry_after) {
    return with_header(text(429, "Too Many Requests"), "Retry-After", std::move(retry_after));
}

// The fixed jitter of the test clients (0.5) puts the back-off before try n at 2^n s + 0.5 s.
const std::vector<milliseconds> kBackoff{milliseconds(1500), milliseconds(2500), milliseconds(4500)};
const std::vector<std::string> kLookups{"files/get_metadata", "files/download", "files/delete_v2"};

std::vector<ShapeCase> shape_cases() {
    using F = FakeDropbox;
    const Expected ok_after_one{2, {milliseconds(1500)}, "ok"};
    const auto refused = [](std::string message, ErrorReason reason) {
        return Expected{1, {}, "SECURITY_VIOLATION " + std::move(message), reason};
    };
    const Expected status_error{1, {}, "PROVIDER_ERROR {prefix} (HTTP 429): {body}"};
    return {
        // ---- rate limits (429): the service's wait, whichever call meets them
        {"throttled_with_retry_after", {F::too_many_requests("2")}, {2, {milliseconds(2000)}, "ok"}, {}},
        {"throttled_with_only_the_bodys_retry_after",
         {F::too_many_requests(std::nullopt, "too_many_write_operations", 3)},
         {2, {milliseconds(3000)}, "ok"},
         {}},
        {"throttled_in_plain_text", {text(429, "Too Many Requests")}, ok_after_one, {}},
        {"throttled_past_the_last_try",
         {F::too_many_requests("1"), F::too_many_requests("1"), F::too_many_requests("1"), F::too_many_requests("1")},
         {4, {milliseconds(1000), milliseconds(1000), milliseconds(1000)}, "PROVIDER_ERROR {prefix} (HTTP 429): {body}"},
         {}},
        {"retry_after_0", {plain_throttle("0")}, {2, {milliseconds(0)}, "ok"}, {}},
        {"retry_after_not_whole_seconds",
         {plain_throttle("1.5"), plain_throttle("Wed, 21 Oct 2026 07:28:00 GMT"), plain_throttle("-1")},
         {4, kBackoff, "ok"},
         {}},
        {"retry_after_past_300_seconds", {F::too_many_requests("301")}, status_error, {}},
        {"retry_after_past_64_bits", {plain_throttle("18446744073709551616")}, status_error, {}},
        {"body_retry_after_past_300_seconds", {F::too_many_requests(std::nullopt, "too_many_requests", 301)},
         status_error, {}},

        // ---- a contended write lock (409 too_many_write_operations): tried again, never a conflict
        {"too_many_write_operations_of_an_upload", {F::upload_failed("too_many_write_operations")}, ok_after_one, {},
         {"files/upload"}},
        {"too_many_write_operations_of_a_delete", {F::too_many_write_operations("files/delete_v2")}, ok_after_one, {},
         {"files/delete_v2"}},
        {"too_many_write_operations_of_a_delete_under_path_write",
         {F::error_409("path_write/too_many_write_operations/..")}, ok_after_one, {}, {"files/delete_v2"}},
        {"too_many_write_operations_with_retry_after",
         {with_header(F::upload_failed("too_many_write_operations"), "Retry-After", "3")},
         {2, {milliseconds(3000)}, "ok"},
         {},
         {"files/upload"}},
        {"too_many_write_operations_past_the_last_try",
         std::vector<ScriptedResponse>(4, F::upload_failed("too_many_write_operations")),
         {4, kBackoff, "PROVIDER_ERROR Dropbox API error (HTTP 409): {body}"},
         {},
         {"files/upload"}},

        // ---- bad input (400, plain text) is never tried again, whatever it says
        {"bad_input",
         {text(400, R"(Error in call to API function "files/upload": too_many_write_operations rate_limit)")},
         {1, {}, "PROVIDER_ERROR {prefix} (HTTP 400): {body}"},
         {}},

        // ---- server trouble (5xx): exponential back-off, or the Retry-After it sends
        {"server_error", {F::server_error(503)}, ok_after_one, {}},
        {"server_error_with_retry_after", {with_header(F::server_error(503), "Retry-After", "4")},
         {2, {milliseconds(4000)}, "ok"}, {}},
        {"server_error_naming_not_found", {text(500, "path/not_found")}, ok_after_one, {}},
        {"status_599_is_retried", {text(599, "odd")}, ok_after_one, {}},
        {"status_600_is_not", {text(600, "odd")}, {1, {}, "PROVIDER_ERROR {prefix} (HTTP 600): odd"}, {}},
        {"no_retries_allowed",
         {F::server_error(503)},
         {1, {}, "PROVIDER_ERROR {prefix} (HTTP 503): Service Unavailable"},
         {},
         {},
         0},
        // curl sends once more on a fresh connection when a reused one closes
        // without a word; the fresh one closing too is the transport failure.
        {"server_error_then_no_answer",
         {F::server_error(503), ScriptedResponse::close_without_answer(), ScriptedResponse::close_without_answer()},
         {3, {milliseconds(1500)}, "PROVIDER_ERROR Dropbox {operation} request failed: ", ErrorReason::Unspecified, true},
         {}},

        // ---- 401 by its AuthError tag: only an expired token is worth renewing
        {"expired_token", {F::unauthorized("expired_access_token")},
         refused("Dropbox access token expired (HTTP 401 expired_access_token)", ErrorReason::CredentialRejected), {}},
        {"revoked_token", {F::unauthorized("invalid_access_token")},
         refused("Dropbox access token is invalid or was revoked: reconnect Dropbox (HTTP 401 invalid_access_token)",
                 ErrorReason::ReconnectNeeded),
         {}},
        {"missing_scope", {F::unauthorized("missing_scope", "files.content.write")},
         refused("Dropbox access lacks the permission 'files.content.write': reconnect Dropbox to grant it "
                 "(HTTP 401 missing_scope)",
                 ErrorReason::ScopeMissing),
         {}},
        {"user_suspended", {F::unauthorized("user_suspended")},
         refused("Dropbox account is suspended (HTTP 401 user_suspended)", ErrorReason::AccountSuspended), {}},
        {"unauthorized_in_plain_text", {text(401, "rate_limit")},
         refused("Dropbox refused the access token: reconnect Dropbox (HTTP 401): rate_limit",
                 ErrorReason::ReconnectNeeded),
         {}},

        // ---- route errors (409) by their tags
        {"lookup_of_a_missing_path",
         {F::error_409("path/not_found/..")},
         {1, {}, "ok"},
         {{"files/download", {1, {}, "NOT_FOUND Dropbox file '/docs/a.md' not found: {body}"}}},
         {"files/get_metadata", "files/download"}},
        {"delete_of_a_missing_path", {F::error_409("path_lookup/not_found/..")}, {1, {}, "ok"}, {},
         {"files/delete_v2"}},
        {"lookup_refused_otherwise",
         {F::error_409("path/restricted_content/..")},
         {1, {}, "PROVIDER_ERROR {prefix} (HTTP 409): {body}"},
         {},
         kLookups},
        {"upload_conflict",
         {F::upload_failed("conflict", "file")},
         {1, {}, "CONFLICT_ERROR Dropbox concurrency revision conflict (HTTP 409 Conflict): {body}"},
         {},
         {"files/upload"}},
        {"delete_conflict",
         {F::error_409("path_write/conflict/file/..")},
         {1, {}, "CONFLICT_ERROR Dropbox delete revision conflict (HTTP 409 Conflict): {body}"},
         {},
         {"files/delete_v2"}},
        {"upload_to_a_full_account",
         {F::upload_failed("insufficient_space")},
         {1, {}, "PROVIDER_ERROR Dropbox account is full: cannot write '/docs/a.md' (insufficient_space)"},
         {},
         {"files/upload"}},
        {"upload_without_permission",
         {F::upload_failed("no_write_permission")},
         {1, {}, "PROVIDER_ERROR Dropbox refused to write '/docs/a.md': no_write_permission (the app may not write there)"},
         {},
         {"files/upload"}},
        {"upload_of_a_disallowed_name",
         {F::upload_failed("disallowed_name")},
         {1, {}, "PROVIDER_ERROR Dropbox refused to write '/docs/a.md': disallowed_name (Dropbox does not allow this name)"},
         {},
         {"files/upload"}},
        {"upload_to_a_malformed_path",
         {F::upload_failed("malformed_path")},
         {1, {}, "PROVIDER_ERROR Dropbox refused to write '/docs/a.md': malformed_path (Dropbox cannot use this path)"},
         {},
         {"files/upload"}},
        {"upload_refused_for_a_reason_of_its_own",
         {F::error_409("payload_too_large/..")},
         {1, {}, "PROVIDER_ERROR Dropbox refused to write '/docs/a.md': payload_too_large (HTTP 409): {body}"},
         {},
         {"files/upload"}},
        {"delete_without_permission",
         {F::error_409("path_write/no_write_permission/..")},
         {1, {}, "PROVIDER_ERROR Dropbox refused to delete '/docs/a.md': no_write_permission (the app may not write there)"},
         {},
         {"files/delete_v2"}},
        {"conflict_of_an_unreadable_body",
         {text(409, "conflict")},
         {1, {}, "PROVIDER_ERROR {prefix} (HTTP 409): conflict"},
         {}},

        // ---- successes that lack what success needs
        {"upload_answer_of_nothing", {ScriptedResponse::json(200, "{}")},
         {1, {}, "PROVIDER_ERROR Dropbox upload_file answer has no rev and path: {}"}, {}, {"files/upload"}},
        {"upload_answer_that_is_an_error_body",
         {ScriptedResponse::json(200, F::upload_failed("conflict", "file").body)},
         {1, {}, "PROVIDER_ERROR Dropbox upload_file answer has no rev and path: ", ErrorReason::Unspecified, true},
         {},
         {"files/upload"}},
        {"upload_answer_without_a_path", {ScriptedResponse::json(200, R"({"name":"a.md","rev":"015a3c7e01"})")},
         {1, {}, R"(PROVIDER_ERROR Dropbox upload_file answer has no path: {"name":text,"rev":text})"}, {},
         {"files/upload"}},
        {"success_whose_body_is_cut_short",
         {ScriptedResponse::truncated(200, R"({"name":"a.md","rev":"015a3c7e01"})", 5)},
         {1, {}, "SERIALIZATION_ERROR Failed to deserialize Dropbox response: ", ErrorReason::Unspecified, true},
         {{"files/get_metadata", {1, {}, "SERIALIZATION_ERROR Failed to parse Dropbox metadata: ", ErrorReason::Unspecified, true}},
          {"files/download", {1, {}, "PROVIDER_ERROR Failed to read Dropbox download body: ", ErrorReason::Unspecified, true}},
          {"files/delete_v2", {1, {}, "ok"}}}},
        {"error_body_not_utf8",
         {text(403, "\xFF\xFE denied")},
         {1, {}, "PROVIDER_ERROR {prefix} (HTTP 403): \xEF\xBF\xBD\xEF\xBF\xBD denied"},
         {}},
    };
}

std::string filled(std::string text, const Call& call, const std::string& body) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{prefix}", call.status_prefix},
                                      {"{operation}", call.operation},
                                      {"{body}", body}}) {
        if (const auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), value);
    }
    return text;
}

TEST(DropboxRequestLoopTest, EveryAnswerShapeIsReadByItsStatusHeadersAndTags) {
    // One fake for every case: each case's script is used up by its call.
    DropboxTestContext context;
    for (const ShapeCase& row : shape_cases()) {
        for (const Call& call : calls()) {
            if (!row.only.empty() && std::find(row.only.begin(), row.only.end(), call.endpoint) == row.only.end()) {
                continue;
            }
            SCOPED_TRACE(row.name + " / " + call.endpoint);
            context.dropbox().clear_requests();
            context.dropbox().put_file(kPath, "old");
            context.dropbox().script(call.endpoint, row.script);
            RecordingSleeper sleeper;
            DropboxClient client = context.dropbox().client(&sleeper, DropboxTestContext::fixed_jitter);
            client.set_max_retries(row.max_retries);

            const Result<std::string> got = call.run(client);

            const auto special = row.by_endpoint.find(call.endpoint);
            const Expected& expected = special != row.by_endpoint.end() ? special->second : row.expected;
            const std::string outcome =
                got ? *got : fmt::format("{} {}", error_code_wire_text(got.error().code), got.error().message);
            const std::string wanted = filled(expected.outcome, call, row.script.back().body);
            EXPECT_EQ(context.dropbox().requests(call.endpoint).size(), expected.sends);
            EXPECT_EQ(waits(sleeper), expected.waits);
            if (expected.prefix_only) {
                EXPECT_THAT(outcome, ::testing::StartsWith(wanted));
                EXPECT_GT(outcome.size(), wanted.size());
            } else {
                EXPECT_EQ(outcome, wanted);
            }
            EXPECT_EQ(got ? ErrorReason::Unspecified : got.error().reason, expected.reason);
        }
    }
}

TEST(DropboxRequestLoopTest, AnswerBodiesAreRedactedInMessages) {
    DropboxTestContext context;
    context.dropbox().script("users/get_current_account",
                             {ScriptedResponse::json(403, R"({"access_token":"sl.secretvalue1234567890"})")});
    const auto account = context.client().get_current_account(kToken);
    ASSERT_FALSE(account);
    EXPECT_THAT(account.error().message, ::testing::Not(::testing::HasSubstr("secretvalue")));
    EXPECT_THAT(account.error().message, ::testing::StartsWith("Dropbox API error (HTTP 403): "));
}

// ---- the requests as they go out

TEST(DropboxRequestsTest, HeadersStartWithTheDefaultsAndDropAnAuthorizationThatCannotStandInAHeader) {
    const auto names = [](const http::HttpHeaders& headers) {
        std::vector<std::string> out;
        for (const auto& header : headers) out.push_back(header.name + "=" + header.value);
        return out;
    };
    const std::string agent = "User-Agent=Quillset/1.0 (Desktop Context Sync)";
    const std::string accept = "Accept=application/json";
    EXPECT_THAT(names(dropbox_request_headers("")), ::testing::ElementsAre(agent, accept, "Authorization=Bearer "));
    EXPECT_THAT(names(dropbox_request_headers("a\tb")), ::testing::ElementsAre(agent, accept, "Authorization=Bearer a\tb"));
    EXPECT_THAT(names(dropbox_request_headers("t\xC3\xA9")),
                ::testing::ElementsAre(agent, accept, "Authorization=Bearer t\xC3\xA9"));
    for (const std::string& token : {std::string("a\nb"), std::string("a\rb"), std::string("a\x7f" "b")}) {
        EXPECT_THAT(names(dropbox_request_headers(token)), ::testing::ElementsAre(agent, accept));
    }
}

TEST(DropboxRequestsTest, EachCallSendsItsBodyOrArgumentByteForByte) {
    DropboxTestContext context;
    FakeDropbox& dropbox = context.dropbox();
    const std::string rev = dropbox.put_file(kPath, "v1");
    const DropboxClient client = context.client();

    ASSERT_TRUE(testing::succeeded(client.get_current_account(kToken)));
    ASSERT_TRUE(testing::succeeded(client.get_metadata(kToken, kPath)));
    ASSERT_TRUE(testing::succeeded(client.download_file(kToken, kPath)));
    const auto updated = client.upload_file(kToken, kPath, DropboxWriteMode::update(rev), "v2");
    ASSERT_TRUE(testing::succeeded(updated));
    ASSERT_TRUE(testing::succeeded(client.upload_file(kToken, "/docs/b.md", DropboxWriteMode::overwrite(), "b")));
    ASSERT_TRUE(testing::succeeded(client.delete_file(kToken, kPath, updated->rev)));
    ASSERT_TRUE(testing::succeeded(client.delete_file(kToken, "/docs/b.md", std::nullopt)));

    const auto log = dropbox.requests();
    ASSERT_EQ(log.size(), 7U);
    const auto header = [](const testing::RecordedRequest& request, std::string_view name) {
        return std::string(request.header(name).value_or("<absent>"));
    };
    for (const auto& request : log) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(header(request, "Authorization"), "Bearer " + std::string(kToken));
        EXPECT_EQ(header(request, "User-Agent"), "Quillset/1.0 (Desktop Context Sync)");
    }
    EXPECT_EQ(log[0].body, "null");
    EXPECT_EQ(header(log[0], "Content-Type"), "application/json");
    EXPECT_EQ(log[1].body,
              R"({"include_deleted":false,"include_has_explicit_shared_members":false,"include_media_info":false,"path":"/docs/a.md"})");
    EXPECT_EQ(header(log[2], "Accept"), "application/octet-stream");
    EXPECT_EQ(header(log[2], "Dropbox-API-Arg"), R"({"path":"/docs/a.md"})");
    EXPECT_EQ(header(log[2], "Content-Type"), "<absent>");
    EXPECT_EQ(log[2].body, "");
    EXPECT_EQ(header(log[3], "Content-Type"), "application/octet-stream");
    EXPECT_EQ(header(log[3], "Dropbox-API-Arg"),
              R"({"autorename":false,"mode":{".tag":"update","update":")" + rev +
                  R"("},"mute":false,"path":"/docs/a.md","strict_conflict":false})");
    EXPECT_EQ(log[3].body, "v2");
    EXPECT_EQ(header(log[4], "Dropbox-API-Arg"),
              R"({"autorename":false,"mode":{".tag":"overwrite"},"mute":false,"path":"/docs/b.md","strict_conflict":false})");
    EXPECT_EQ(log[5].body, R"({"parent_rev":")" + updated->rev.value_or("") + R"(","path":"/docs/a.md"})");
    EXPECT_EQ(log[6].body, R"({"path":"/docs/b.md"})");
    EXPECT_TRUE(dropbox.files().empty());
}

TEST(DropboxRequestsTest, WriteModesHaveDropboxsJsonForm) {
    const auto form = [](const DropboxWriteMode& mode) {
        json::Writer writer;
        mode.write_json(writer);
        return std::move(writer).finish().value_or("<failed>");
    };
    EXPECT_EQ(form(DropboxWriteMode::add()), R"({".tag":"add"})");
    EXPECT_EQ(form(DropboxWriteMode::overwrite()), R"({".tag":"overwrite"})");
    EXPECT_EQ(form(DropboxWriteMode::update("015a3c7e01")), R"({".tag":"update","update":"015a3c7e01"})");
}

TEST(DropboxRequestsTest, PathsOutsideAsciiTravelEscapedAndAreStoredUnderTheirRealNames) {
    // The fake refuses raw bytes outside ASCII in "Dropbox-API-Arg", as Dropbox does.
    DropboxTestContext context;
    const DropboxClient client = context.client();
    const std::string accented = "/docs/caf\xC3\xA9.md";
    const std::string emoji = "/docs/\xF0\x9F\x98\x80.md";
    const std::string del = "/docs/a\x7f" "b.md";
    for (const std::string& path : {accented, emoji, del}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(testing::succeeded(client.upload_file(kToken, path, DropboxWriteMode::overwrite(), path)));
        const auto downloaded = client.download_file(kToken, path);
        ASSERT_TRUE(testing::succeeded(downloaded));
        EXPECT_EQ(downloaded->first, path);
        EXPECT_EQ(downloaded->second.path_display, path);
        EXPECT_EQ(context.dropbox().file(path).value_or(FakeDropbox::File{}).content, path);
    }
    const auto uploads = context.dropbox().requests("files/upload");
    ASSERT_EQ(uploads.size(), 3U);
    EXPECT_THAT(std::string(uploads[0].header("Dropbox-API-Arg").value_or("")), ::testing::HasSubstr(R"("/docs/caf\u00e9.md")"));
    EXPECT_THAT(std::string(uploads[1].header("Dropbox-API-Arg").value_or("")),
                ::testing::HasSubstr(R"("/docs/\ud83d\ude00.md")"));
    EXPECT_THAT(std::string(uploads[2].header("Dropbox-API-Arg").value_or("")), ::testing::HasSubstr(R"("/docs/a\u007fb.md")"));
    EXPECT_EQ(std::string(context.dropbox().requests("files/download")[0].header("Dropbox-API-Arg").value_or("")),
              R"({"path":"/docs/caf\u00e9.md"})");
}

TEST(DropboxAuthorizeUrlTest, QueryHoldsItsEightParametersInOrderEachValueEncoded) {
    const DropboxClient client;
    const PkcePair pkce{"verifier-stays-home", "chal+lenge/=", "st ate"};
    const std::string start =
        "https://www.dropbox.com/oauth2/authorize?client_id=k%C3%A9y&redirect_uri=http%3A%2F%2Flocalhost%3A8080%2Fcallback"
        "&response_type=code&token_access_type=offline&code_challenge=chal%2Blenge%2F%3D&code_challenge_method=S256"
        "&state=st%20ate&scope=";
    EXPECT_EQ(client.build_dropbox_authorize_url("k\xC3\xA9y", "http://localhost:8080/callback", pkce),
              start + "files.content.write%20files.content.read%20files.metadata.write%20files.metadata.read"
                      "%20account_info.read");
    EXPECT_EQ(client.build_dropbox_authorize_url("k\xC3\xA9y", "http://localhost:8080/callback", pkce,
                                                 std::vector<std::string>{}),
              start);
    EXPECT_EQ(http::percent_encode(""), "");
    EXPECT_EQ(http::percent_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(http::percent_encode("a b+c"), "a%20b%2Bc");
}

TEST(DropboxAuthorizeUrlTest, ASignInThroughTheFakeAuthorizationServerMintsATokenThatOpensTheAccount) {
    DropboxTestContext context;
    const DropboxClient client = context.client();
    const std::string redirect = "http://localhost:8080/callback";
    const PkcePair pkce = generate_pkce_pair();
    const std::string client_id = dropbox_client_id().value_or(std::string(kDropboxClientIdPlaceholder));

    // The browser follows the pages to the redirect back to the application, where nothing listens.
    const http::HttpClient browser;
    (void)browser.send(http::HttpRequest::get(client.build_dropbox_authorize_url(client_id, redirect, pkce)));
    const std::string location = context.dropbox().oauth().requests().back().location.value_or("");
    const std::size_t code_at = location.find("code=");
    ASSERT_NE(code_at, std::string::npos) << location;
    const std::string code = location.substr(code_at + 5, location.find('&', code_at) - code_at - 5);

    http::HttpRequest exchange = http::HttpRequest::post(client.token_url());
    exchange.form({{"code", code},
                   {"grant_type", "authorization_code"},
                   {"client_id", client_id},
                   {"redirect_uri", redirect},
                   {"code_verifier", pkce.code_verifier}});
    const auto answer = client.http().send(exchange);
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->status, 200) << answer->body;
    const auto tokens = json::parse<DropboxTokenResponse>(answer->body);
    ASSERT_TRUE(tokens.has_value());

    EXPECT_TRUE(testing::succeeded(client.get_current_account(tokens->access_token)));
    EXPECT_FALSE(client.get_current_account("sl.never-minted"));
}

// ---- the metadata record

TEST(DropboxMetadataTest, ReadsDropboxsRecordStrictly) {
    struct Case {
        std::string text;
        std::optional<DropboxMetadata> expected;  // none: refused
    };
    DropboxMetadata only_rev;
    only_rev.rev = "015a3c7e01";
    DropboxMetadata largest;
    largest.size = 18446744073709551615ULL;
    DropboxMetadata not_downloadable;
    not_downloadable.is_downloadable = false;
    DropboxMetadata odd;
    odd.tag = "deleted-ish";
    odd.client_modified = "yesterday";
    odd.name = "b";
    const std::vector<Case> cases{
        {"{}", DropboxMetadata{}},
        {" \n{\"rev\":\"015a3c7e01\"}\t ", only_rev},
        {R"({"rev":null})", DropboxMetadata{}},
        {R"({".tag":null})", std::nullopt},
        {R"({"name":null})", std::nullopt},
        {R"({"name":5})", std::nullopt},
        {R"({"rev":null,"rev":"015a3c7e01"})", std::nullopt},
        {R"({"x":1,"x":2})", DropboxMetadata{}},
        {R"({"size":18446744073709551615})", largest},
        {R"({"size":18446744073709551616})", std::nullopt},
        {R"({"size":-1})", std::nullopt},
        {R"({"size":1.0})", std::nullopt},
        {R"({"size":1e3})", std::nullopt},
        {R"({"size":"12"})", std::nullopt},
        {R"({"is_downloadable":"true"})", std::nullopt},
        {R"({"is_downloadable":false})", not_downloadable},
        {R"({"REV":"015a3c7e01"})", DropboxMetadata{}},
        {R"({"media":{"a":[1,{"b":2}]},"rev":"015a3c7e01"})", only_rev},
        {R"({".tag":"deleted-ish","client_modified":"yesterday","name":"b"})", odd},
        {R"({} {})", std::nullopt},
        {R"({}x)", std::nullopt},
        {"", std::nullopt},
        {R"("text")", std::nullopt},
        {R"(["file","a.md"])", std::nullopt},
        {"{\"name\":\"\xFF\"}", std::nullopt},
        {std::string(10'000, '[') + std::string(10'000, ']'), std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text.substr(0, 80));
        const auto read = json::parse<DropboxMetadata>(row.text);
        if (row.expected) {
            ASSERT_TRUE(read.has_value()) << read.error().to_string();
            EXPECT_EQ(*read, *row.expected);
        } else {
            EXPECT_FALSE(read.has_value());
        }
    }
    EXPECT_THAT(json::parse<DropboxMetadata>("5").error().to_string(), ::testing::HasSubstr("struct DropboxMetadata"));
}

TEST(DropboxDownloadTest, MetadataHeaderThatIsMissingOrUnreadableGivesTheDefaultRecord) {
    const std::vector<http::HttpHeaders> headers{
        {},
        {{"Dropbox-API-Result", "{not json"}},
        {{"Dropbox-API-Result", "{\"name\":\"caf\xC3\xA9\"}"}},
        {{"Dropbox-API-Result", R"({"size":-4})"}},
    };
    DropboxTestContext context;
    for (const auto& header : headers) {
        ScriptedResponse answer{200, header, "content"};
        context.dropbox().script("files/download", {answer});
        const auto downloaded = context.client().download_file(kToken, kPath);
        ASSERT_TRUE(testing::succeeded(downloaded));
        EXPECT_EQ(downloaded->first, "content");
        EXPECT_EQ(downloaded->second, DropboxMetadata{});
    }
}

TEST(DropboxDownloadTest, ContentCutShortIsAnErrorNeverPartialContent) {
    DropboxTestContext context;
    context.dropbox().script("files/download", {ScriptedResponse::truncated(200, "the whole file", 4)});
    const auto downloaded = context.client().download_file(kToken, kPath);
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().code, ErrorCode::ProviderError);
    EXPECT_THAT(downloaded.error().message, ::testing::StartsWith("Failed to read Dropbox download body: "));
    EXPECT_EQ(context.dropbox().requests("files/download").size(), 1U);
}

// ---- the client over the fake's own state

TEST(DropboxClientOverFakeTest, RevisionChecksRefuseStaleWrites) {
    DropboxTestContext context;
    const DropboxClient client = context.client();
    const std::string first = context.dropbox().put_file(kPath, "v1");
    const std::string second = context.dropbox().put_file(kPath, "v2");
    ASSERT_NE(first, second);

    const auto update = client.upload_file(kToken, kPath, DropboxWriteMode::update(first), "mine");
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().code, ErrorCode::ConflictError);
    EXPECT_THAT(update.error().message,
                ::testing::StartsWith("Dropbox concurrency revision conflict (HTTP 409 Conflict): "));

    const auto removed = client.delete_file(kToken, kPath, first);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().code, ErrorCode::ConflictError);
    EXPECT_THAT(removed.error().message, ::testing::StartsWith("Dropbox delete revision conflict (HTTP 409 Conflict): "));
    EXPECT_EQ(context.dropbox().file(kPath), (FakeDropbox::File{"v2", second}));

    const auto current = client.upload_file(kToken, kPath, DropboxWriteMode::update(second), "mine");
    ASSERT_TRUE(testing::succeeded(current));
    EXPECT_NE(current->rev, second);
    EXPECT_EQ(context.dropbox().file(kPath), (FakeDropbox::File{"mine", current->rev.value_or("")}));
}

TEST(DropboxClientOverFakeTest, AMissingPathHasNoMetadataCannotBeDownloadedAndCountsAsDeleted) {
    DropboxTestContext context;
    const DropboxClient client = context.client();
    const auto metadata = client.get_metadata(kToken, "/Docs/Missing.md");
    ASSERT_TRUE(testing::succeeded(metadata));
    EXPECT_FALSE(metadata->has_value());

    const auto downloaded = client.download_file(kToken, "/Docs/Missing.md");
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().code, ErrorCode::NotFound);
    EXPECT_THAT(downloaded.error().message, ::testing::StartsWith("Dropbox file '/Docs/Missing.md' not found: {"));

    EXPECT_TRUE(testing::succeeded(client.delete_file(kToken, "/Docs/Missing.md", std::nullopt)));
    EXPECT_TRUE(testing::succeeded(client.delete_file(kToken, "/Docs/Missing.md", "015a3c7e01")));
}

TEST(DropboxClientOverFakeTest, PathsDifferingInCaseNameOneFileAndTwoClientsShareIt) {
    DropboxTestContext context;
    const DropboxClient one = context.client();
    const DropboxClient other = context.dropbox().client(&context.sleeper());
    const auto written = one.upload_file(kToken, "/Projects/A.md", DropboxWriteMode::overwrite(), "first");
    ASSERT_TRUE(testing::succeeded(written));
    EXPECT_EQ(written->path_lower, "/projects/a.md");
    EXPECT_EQ(written->size, 5U);
    EXPECT_EQ(written->content_hash, testing::dropbox_content_hash("first"));

    const auto seen = other.download_file(kToken, "/projects/a.md");
    ASSERT_TRUE(testing::succeeded(seen));
    EXPECT_EQ(seen->first, "first");
    EXPECT_EQ(seen->second.path_display, "/Projects/A.md");
    EXPECT_EQ(seen->second.rev, written->rev);

    ASSERT_TRUE(testing::succeeded(other.upload_file(kToken, "/PROJECTS/a.MD", DropboxWriteMode::overwrite(), "second")));
    const auto again = one.get_metadata(kToken, "/projects/A.md");
    ASSERT_TRUE(testing::succeeded(again));
    ASSERT_TRUE(again->has_value());
    EXPECT_NE((*again)->rev, written->rev);
    EXPECT_EQ(context.dropbox().files(), (std::map<std::string, FakeDropbox::File>{
                                             {"/Projects/A.md", {"second", (*again)->rev.value_or("")}}}));
}

TEST(DropboxClientOverFakeTest, RefusedTokensAreSecurityViolationsNamingWhy) {
    DropboxTestContext context;
    context.dropbox().add_token("expired");
    context.dropbox().expire_token("expired");
    const DropboxClient client = context.client();
    for (const auto& [token, reason] : {std::pair<std::string, ErrorReason>{"expired", ErrorReason::CredentialRejected},
                                        {"never-issued", ErrorReason::ReconnectNeeded}}) {
        const auto account = client.get_current_account(token);
        ASSERT_FALSE(account);
        EXPECT_EQ(account.error().code, ErrorCode::SecurityViolation);
        EXPECT_EQ(account.error().reason, reason);
        const auto metadata = client.get_metadata(token, kPath);
        ASSERT_FALSE(metadata);
        EXPECT_EQ(metadata.error(), account.error());
    }
    const auto account = client.get_current_account(kToken);
    ASSERT_TRUE(testing::succeeded(account));
    EXPECT_EQ(account->name.display_name, FakeDropbox::kDisplayName);
    EXPECT_EQ(account->email, FakeDropbox::kEmail);
}

}  // namespace
}  // namespace quillset
