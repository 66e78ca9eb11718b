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

// "ok", or "<CODE> <message>".
template <typename T>
std::string outcome(const Result<T>& result) {
    if (result) return "ok";
    return fmt::format("{} {}", error_code_wire_text(result.error().code), result.error().message);
}

// One of the five calls, run against the fake with "/docs/a.md" in place.
struct Call {
    std::string endpoint;
    // "Dropbox API error" or "Dropbox <operation> failed": the start of its status error.
    std::string status_prefix;
    bool api_rules;
    std::function<std::string(const DropboxClient&)> run;
};

const std::vector<Call>& calls() {
    static const std::vector<Call> all{
        {"users/get_current_account", "Dropbox API error", true,
         [](const DropboxClient& client) { return outcome(client.get_current_account(kToken)); }},
        {"files/upload", "Dropbox API error", true,
         [](const DropboxClient& client) {
             return outcome(client.upload_file(kToken, kPath, DropboxWriteMode::overwrite(), "new"));
         }},
        {"files/get_metadata", "Dropbox get_metadata failed", false,
         [](const DropboxClient& client) { return outcome(client.get_metadata(kToken, kPath)); }},
        {"files/download", "Dropbox download_file failed", false,
         [](const DropboxClient& client) { return outcome(client.download_file(kToken, kPath)); }},
        {"files/delete_v2", "Dropbox delete_file failed", false,
         [](const DropboxClient& client) { return outcome(client.delete_file(kToken, kPath, std::nullopt)); }},
    };
    return all;
}

struct Expected {
    std::size_t sends;
    std::vector<milliseconds> waits;
    // "ok", or "<CODE> <message>" with "{prefix}" standing for the call's status prefix.
    std::string outcome;
    // Only the start of the message is fixed (it quotes the transport's or the reader's words).
    bool prefix_only = false;
};

struct LoopCase {
    std::string name;
    std::vector<ScriptedResponse> script;  // then the fake answers for itself
    Expected api;                          // the account lookup and the upload
    Expected file;                         // the three file operations
    std::map<std::string, Expected> by_endpoint = {};
    std::uint64_t max_retries = 3;
};

ScriptedResponse with_retry_after(std::string value) { return FakeDropbox::too_many_requests(std::move(value)); }

ScriptedResponse text(int status, std::string body) { return ScriptedResponse::text(status, std::move(body)); }

const std::string kThrottled = FakeDropbox::too_many_requests().body;
const std::vector<milliseconds> kBackoff{milliseconds(50), milliseconds(100), milliseconds(200)};

std::vector<LoopCase> loop_cases() {
    const ScriptedResponse throttled = FakeDropbox::too_many_requests();
    const std::string gone = FakeDropbox::error_409("path/not_found/..").body;
    const std::string conflict = FakeDropbox::error_409("path/conflict/file/..").body;
    return {
        {"throttled_four_times",
         {throttled, throttled, throttled, throttled},
         {4, kBackoff, "PROVIDER_ERROR {prefix} (HTTP 429): " + kThrottled},
         {4, kBackoff, "PROVIDER_ERROR {prefix} (HTTP 429): " + kThrottled}},
        {"throttled_four_times_with_retry_after",
         {with_retry_after("1"), with_retry_after("1"), with_retry_after("1"), with_retry_after("1")},
         {4, {milliseconds(1010), milliseconds(1010), milliseconds(1010)}, "PROVIDER_ERROR {prefix} (HTTP 429): " + kThrottled},
         {4, kBackoff, "PROVIDER_ERROR {prefix} (HTTP 429): " + kThrottled}},
        {"retry_after_2_0_and_a_fraction",
         {with_retry_after("2"), with_retry_after("0"), with_retry_after("1.5")},
         {4, {milliseconds(2010), milliseconds(10), milliseconds(200)}, "ok"},
         {4, kBackoff, "ok"}},
        {"retry_after_plus_minus_and_date",
         {with_retry_after("+3"), with_retry_after("-1"), with_retry_after("Wed, 21 Oct 2026 07:28:00 GMT")},
         {4, {milliseconds(3010), milliseconds(100), milliseconds(200)}, "ok"},
         {4, kBackoff, "ok"}},
        {"retry_after_past_300_seconds",
         {with_retry_after("301")},
         {1, {}, "PROVIDER_ERROR {prefix} (HTTP 429): " + kThrottled},
         {2, {milliseconds(50)}, "ok"}},
        {"retry_after_past_64_bits",
         {with_retry_after("18446744073709551616")},
         {1, {}, "PROVIDER_ERROR {prefix} (HTTP 429): " + kThrottled},
         {2, {milliseconds(50)}, "ok"}},
        {"server_error_then_success", {FakeDropbox::server_error(503)}, {2, {milliseconds(50)}, "ok"},
         {2, {milliseconds(50)}, "ok"}},
        {"bad_request_rate_limit",
         {text(400, "rate_limit")},
         {2, {milliseconds(50)}, "ok"},
         {1, {}, "PROVIDER_ERROR {prefix} (HTTP 400): rate_limit"}},
        {"bad_request_too_many_write_operations",
         {text(400, "too_many_write_operations")},
         {2, {milliseconds(50)}, "ok"},
         {2, {milliseconds(50)}, "ok"}},
        {"forbidden_rate_limit",
         {text(403, "rate_limit")},
         {1, {}, "PROVIDER_ERROR {prefix} (HTTP 403): rate_limit"},
         {1, {}, "PROVIDER_ERROR {prefix} (HTTP 403): rate_limit"}},
        {"throttled_not_found",
         {text(429, "not_found")},
         {1, {}, "NOT_FOUND Dropbox resource not found (HTTP 429): not_found"},
         {2, {milliseconds(50)}, "ok"}},
        {"server_error_not_found",
         {text(500, "not_found")},
         {1, {}, "NOT_FOUND Dropbox resource not found (HTTP 500): not_found"},
         {2, {milliseconds(50)}, "ok"}},
        {"unauthorized_rate_limit",
         {text(401, "rate_limit")},
         {1, {}, "SECURITY_VIOLATION Dropbox authentication token expired or invalid (HTTP 401): rate_limit"},
         {1, {}, "SECURITY_VIOLATION Dropbox token unauthorized (HTTP 401): rate_limit"}},
        {"conflict_not_found",
         {FakeDropbox::error_409("path/not_found/..")},
         {1, {}, "CONFLICT_ERROR Dropbox concurrency revision conflict (HTTP 409 Conflict): " + gone},
         {1, {}, "ok"},
         {{"files/download", {1, {}, "NOT_FOUND Dropbox file '/docs/a.md' not found: " + gone}}}},
        {"conflict",
         {FakeDropbox::error_409("path/conflict/file/..")},
         {1, {}, "CONFLICT_ERROR Dropbox concurrency revision conflict (HTTP 409 Conflict): " + conflict},
         {1, {}, "PROVIDER_ERROR {prefix} (HTTP 409): " + conflict},
         {{"files/delete_v2", {1, {}, "CONFLICT_ERROR Dropbox delete revision conflict (HTTP 409 Conflict): " + conflict}}}},
        {"status_599_is_retried", {text(599, "odd")}, {2, {milliseconds(50)}, "ok"}, {2, {milliseconds(50)}, "ok"}},
        {"status_600_is_not",
         {text(600, "odd")},
         {1, {}, "PROVIDER_ERROR {prefix} (HTTP 600): odd"},
         {1, {}, "PROVIDER_ERROR {prefix} (HTTP 600): odd"}},
        // curl sends once more on a fresh connection when a reused one closes
        // without a word; the fresh one closing too is the transport failure.
        {"server_error_then_no_answer",
         {FakeDropbox::server_error(503), ScriptedResponse::close_without_answer(),
          ScriptedResponse::close_without_answer()},
         {3, {milliseconds(50)}, "PROVIDER_ERROR Dropbox {operation} request failed: ", true},
         {3, {milliseconds(50)}, "PROVIDER_ERROR Dropbox {operation} request failed: ", true}},
        {"success_whose_body_is_cut_short",
         {ScriptedResponse::truncated(200, R"({"name":"a.md","rev":"015a3c7e01"})", 5)},
         {1, {}, "SERIALIZATION_ERROR Failed to deserialize Dropbox response: ", true},
         {1, {}, "ok"},
         {{"files/get_metadata", {1, {}, "SERIALIZATION_ERROR Failed to parse Dropbox metadata: ", true}},
          {"files/download", {1, {}, "PROVIDER_ERROR Failed to read Dropbox download body: ", true}}}},
        {"error_body_not_utf8",
         {text(403, "\xFF\xFE denied")},
         {1, {}, "PROVIDER_ERROR {prefix} (HTTP 403): \xEF\xBF\xBD\xEF\xBF\xBD denied"},
         {1, {}, "PROVIDER_ERROR {prefix} (HTTP 403): \xEF\xBF\xBD\xEF\xBF\xBD denied"}},
        {"no_retries_allowed",
         {FakeDropbox::server_error(503)},
         {1, {}, "PROVIDER_ERROR {prefix} (HTTP 503): Service Unavailable"},
         {1, {}, "PROVIDER_ERROR {prefix} (HTTP 503): Service Unavailable"},
         {},
         0},
    };
}

std::string operation_of(const std::string& endpoint) {
    static const std::map<std::string, std::string> names{{"users/get_current_account", "get_current_account"},
                                                          {"files/upload", "upload_file"},
                                                          {"files/get_metadata", "get_metadata"},
                                                          {"files/download", "download_file"},
                                                          {"files/delete_v2", "delete_file"}};
    return names.at(endpoint);
}

std::string filled(std::string text, const Call& call) {
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"{prefix}", call.status_prefix}, {"{operation}", operation_of(call.endpoint)}}) {
        if (const auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), value);
    }
    return text;
}

TEST(DropboxRequestLoopTest, EveryCallTriesWaitsAndWordsItsOutcomeByItsFamilyRules) {
    // One fake for every case: each case's script is used up by its call.
    DropboxTestContext context;
    for (const LoopCase& row : loop_cases()) {
        for (const Call& call : calls()) {
            SCOPED_TRACE(row.name + " / " + call.endpoint);
            context.dropbox().clear_requests();
            context.dropbox().put_file(kPath, "old");
            context.dropbox().script(call.endpoint, row.script);
            RecordingSleeper sleeper;
            DropboxClient client = context.dropbox().client(&sleeper);
            client.set_max_retries(row.max_retries);

            const std::string got = call.run(client);

            const auto special = row.by_endpoint.find(call.endpoint);
            const Expected& expected =
                special != row.by_endpoint.end() ? special->second : (call.api_rules ? row.api : row.file);
            EXPECT_EQ(context.dropbox().requests(call.endpoint).size(), expected.sends);
            EXPECT_EQ(waits(sleeper), expected.waits);
            if (expected.prefix_only) {
                EXPECT_THAT(got, ::testing::StartsWith(filled(expected.outcome, call)));
                EXPECT_GT(got.size(), filled(expected.outcome, call).size());
            } else {
                EXPECT_EQ(got, filled(expected.outcome, call));
            }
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
    for (const std::string token : {std::string("a\nb"), std::string("a\rb"), std::string("a\x7f" "b")}) {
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

TEST(DropboxClientOverFakeTest, RefusedTokensAreSecurityViolations) {
    DropboxTestContext context;
    context.dropbox().add_token("expired");
    context.dropbox().expire_token("expired");
    const DropboxClient client = context.client();
    for (const std::string token : {"expired", "never-issued"}) {
        const auto account = client.get_current_account(token);
        ASSERT_FALSE(account);
        EXPECT_EQ(account.error().code, ErrorCode::SecurityViolation);
        const auto metadata = client.get_metadata(token, kPath);
        ASSERT_FALSE(metadata);
        EXPECT_THAT(metadata.error().message, ::testing::StartsWith("Dropbox token unauthorized (HTTP 401): "));
    }
    const auto account = client.get_current_account(kToken);
    ASSERT_TRUE(testing::succeeded(account));
    EXPECT_EQ(account->name.display_name, FakeDropbox::kDisplayName);
    EXPECT_EQ(account->email, FakeDropbox::kEmail);
}

}  // namespace
}  // namespace quillset
