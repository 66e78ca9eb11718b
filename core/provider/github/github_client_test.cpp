// test-label: http
#include "core/provider/github/github_client.hpp"

#include <atomic>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/logging/log.hpp"
#include "core/logging/log_buffer.hpp"
#include "core/provider/github/blob_content.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

using testing::FakeHttpServer;
using testing::RecordedRequest;
using testing::ScopedEnv;
using testing::ScriptedResponse;
using testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs a GitHubClient against a scripted HTTP server and checks both directions: the exact
// requests it sends, and the values or errors it makes of the answers. A test scripts the server
// first, then calls the client, then reads the recorded requests, the returned error or the log.
// GoogleTest builds a new fixture for each test, so recorded requests and scripted answers do not
// carry over. The last tests need no server: they check the client's defaults, the branch name
// rule and the decoding of blob contents.
constexpr std::string_view kRef =
    R"({"ref":"refs/heads/main","node_id":"n","url":"u","object":{"sha":"c1","type":"commit","url":"u"}})";

// Answers every Git data request of the client with a well-formed body.
ScriptedResponse well_formed_answer(const RecordedRequest& request) {
    // The answer is chosen by path shape, not by owner or repository. The trailing slash in
    // "/git/commits/", "/git/trees/" and "/git/blobs/" marks a read of one object; the same paths
    // without it are creations and fall through to the ends_with test below.
    const std::string& path = request.path;
    if (path == "/user") return ScriptedResponse::json(200, R"({"login":"octo","id":1})");
    // "/git/ref" also matches "/git/refs", so one line serves reading, creating and updating a
    // ref; only the creation, a POST, answers 201.
    if (path.find("/git/ref") != std::string::npos) return ScriptedResponse::json(request.method == "POST" ? 201 : 200, std::string(kRef));
    if (path.find("/git/commits/") != std::string::npos) {
        return ScriptedResponse::json(200, R"({"sha":"c1","tree":{"sha":"t1"},"parents":[]})");
    }
    if (path.find("/git/trees/") != std::string::npos) return ScriptedResponse::json(200, R"({"sha":"t1","tree":[]})");
    if (path.find("/git/blobs/") != std::string::npos) {
        // Inside the raw string the \n are JSON escapes, so the parsed content has real line
        // breaks within the base64. Without them it is "aGVs" and "bG8=", that is "hel" and "lo":
        // the five bytes of "hello".
        return ScriptedResponse::json(200, R"({"sha":"b1","size":5,"content":"aGVs\nbG8=\n","encoding":"base64"})");
    }
    if (path.ends_with("/git/blobs") || path.ends_with("/git/trees") || path.ends_with("/git/commits")) {
        return ScriptedResponse::json(201, R"({"sha":"new","url":"u"})");
    }
    return ScriptedResponse::json(200, R"({"id":9,"name":"ctx","full_name":"octo/ctx","private":true})");
}

class GitHubClientTest : public ::testing::Test {
protected:
    GitHubClientTest() : client_(server_.base_url(), server_.base_url() + "/") {}

    RecordedRequest last() const { return server_.requests().back(); }

    // Must stay declared before client_: members are initialised in declaration order, and the
    // client's constructor arguments call server_.base_url().
    FakeHttpServer server_;
    GitHubClient client_;
};

// Each call is paired with the request it should produce, and the pairs are compared with the
// server's record by index at the end. Calls must therefore be checked in the order they are sent,
// one request a call.
TEST_F(GitHubClientTest, SendsExactRequestLinesHeadersAndBodies) {
    server_.set_fallback(well_formed_answer);
    // The surrounding white space must not reach the header: the loop below expects exactly
    // "Bearer ghp_token".
    const std::string token = " \t ghp_token\n";
    struct Expected {
        std::string method;
        std::string target;
        std::string body;
    };
    std::vector<Expected> expected;
    // Adds the expectation even when the call failed, so that one failure does not shift the later
    // pairs.
    const auto check = [&](bool ok, Expected e) {
        EXPECT_TRUE(ok) << e.target;
        expected.push_back(std::move(e));
    };

    check(client_.get_user(token).has_value(), {"GET", "/user", ""});
    check(client_.get_repository(token, "octo", "ctx").has_value(), {"GET", "/repos/octo/ctx", ""});
    // The full ref name and the bare name on the next call must give the same path, since the
    // prefix is removed before the path is built.
    check(client_.get_ref(token, "octo", "ctx", "refs/heads/main").has_value(),
          {"GET", "/repos/octo/ctx/git/ref/heads/main", ""});
    check(client_.get_ref(token, "octo", "ctx", "main").has_value(), {"GET", "/repos/octo/ctx/git/ref/heads/main", ""});
    check(client_.get_commit(token, "octo", "ctx", "c1").has_value(), {"GET", "/repos/octo/ctx/git/commits/c1", ""});
    // Leaves `recursive` at its default of true, which is what adds "?recursive=1".
    check(client_.get_tree(token, "octo", "ctx", "t1").has_value(),
          {"GET", "/repos/octo/ctx/git/trees/t1?recursive=1", ""});
    const auto blob = client_.get_blob(token, "octo", "ctx", "b1");
    check(blob.has_value(), {"GET", "/repos/octo/ctx/git/blobs/b1", ""});
    EXPECT_EQ(blob.value_or(""), "hello");
    // Content goes out as base64 even when it is plain text: the five bytes of "hello" become
    // eight characters, the last one padding.
    check(client_.create_blob(token, "octo", "ctx", "hello").value_or("") == "new",
          {"POST", "/repos/octo/ctx/git/blobs", R"({"content":"aGVsbG8=","encoding":"base64"})"});
    // The two absent values are written differently: a missing base_tree leaves its key out, while
    // a missing sha is sent as null. GitHub reads a null sha as the removal of that path, so
    // dropping the key would change the meaning.
    check(client_.create_tree(token, "octo", "ctx", std::nullopt, {{"a.md", "100644", "blob", std::nullopt}})
                  .value_or("") == "new",
          {"POST", "/repos/octo/ctx/git/trees", R"({"tree":[{"path":"a.md","mode":"100644","type":"blob","sha":null}]})"});
    // Entries keep the caller's order: b.md stays ahead of a.md.
    check(client_.create_tree(token, "octo", "ctx", "t0",
                              {{"b.md", "100644", "blob", "b1"}, {"a.md", "100644", "blob", std::nullopt}})
              .has_value(),
          {"POST", "/repos/octo/ctx/git/trees",
           R"({"base_tree":"t0","tree":[{"path":"b.md","mode":"100644","type":"blob","sha":"b1"},)"
           R"({"path":"a.md","mode":"100644","type":"blob","sha":null}]})"});
    // A first commit has no parents, and the key is still sent, as an empty array. The expected
    // body is a raw string, so its \" and \n are the two-character JSON escapes.
    check(client_.create_commit(token, "octo", "ctx", "Sync \"ctx\"\n", "t1", {}).value_or("") == "new",
          {"POST", "/repos/octo/ctx/git/commits", R"({"message":"Sync \"ctx\"\n","tree":"t1","parents":[]})"});
    check(client_.create_commit(token, "octo", "ctx", "m", "t1", {"p1", "p2"}).has_value(),
          {"POST", "/repos/octo/ctx/git/commits", R"({"message":"m","tree":"t1","parents":["p1","p2"]})"});
    // Updating uses the plural "refs" in the path where reading uses the singular "ref". Both
    // leading prefixes are gone, and `force` is sent even when false.
    check(client_.update_ref(token, "octo", "ctx", "refs/heads/refs/heads/main", "c2", false).has_value(),
          {"PATCH", "/repos/octo/ctx/git/refs/heads/main", R"({"sha":"c2","force":false})"});
    // Here the branch travels in the body as a full ref name, so the prefix is put back after
    // being removed; the next call shows it is not doubled.
    check(client_.create_ref(token, "octo", "ctx", "main", "c2").has_value(),
          {"POST", "/repos/octo/ctx/git/refs", R"({"ref":"refs/heads/main","sha":"c2"})"});
    check(client_.create_ref(token, "octo", "ctx", "refs/heads/main", "c2").has_value(),
          {"POST", "/repos/octo/ctx/git/refs", R"({"ref":"refs/heads/main","sha":"c2"})"});
    // Names are single path segments, whatever they hold.
    check(client_.get_ref(token, "a b", "../x?y#z", "heads/main").has_value(),
          {"GET", "/repos/a%20b/..%2Fx%3Fy%23z/git/ref/heads/heads%2Fmain", ""});

    const auto requests = server_.requests();
    // Stops the test on a mismatch, because the loop indexes `expected` by request number and
    // could run past its end.
    ASSERT_EQ(requests.size(), expected.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        const auto& seen = requests[i];
        EXPECT_EQ(seen.method, expected[i].method) << expected[i].target;
        EXPECT_EQ(seen.target, expected[i].target);
        EXPECT_EQ(seen.body, expected[i].body) << expected[i].target;
        EXPECT_EQ(seen.header("Authorization"), "Bearer ghp_token");
        EXPECT_EQ(seen.header("User-Agent"), "Quillset-Desktop/0.1.0");
        EXPECT_EQ(seen.header("Accept"), "application/vnd.github.v3+json");
        // A request without a body must carry no Content-Type at all, which header() reports as
        // nullopt.
        EXPECT_EQ(seen.header("Content-Type"),
                  expected[i].body.empty() ? std::nullopt : std::optional<std::string_view>("application/json"));
        // One connection carries every call.
        EXPECT_EQ(seen.connection, requests[0].connection);
    }
}

// One handler answers every call with the status of the current row, so what differs between rows
// is how each operation words and classifies that status.
TEST_F(GitHubClientTest, MapsStatusesPerOperation) {
    // Atomic because the test writes it while the handler reads it on the serving side.
    std::atomic<int> status = 0;
    server_.set_fallback(
        [&](const RecordedRequest&) { return ScriptedResponse::json(status.load(), "{\"message\":\"no \xFF\"}"); });
    // The server sends the byte FF, which is not valid UTF-8; the error message must hold U+FFFD
    // in its place, the bytes EF BF BD.
    const std::string body = "{\"message\":\"no \xEF\xBF\xBD\"}";
    using Call = std::function<AppError()>;
    // A call that succeeds by mistake becomes an error with the text "<succeeded>", so the row
    // fails on its message instead of reading an error that does not exist. The generic parameter
    // lets calls with different result types share one signature.
    const auto error_of = [](auto result) { return result.has_value() ? AppError::provider("<succeeded>") : result.error(); };
    const std::string t = "tok";
    const Call get_user = [&] { return error_of(client_.get_user(t)); };
    const Call get_repository = [&] { return error_of(client_.get_repository(t, "octo", "ctx")); };
    const Call get_ref = [&] { return error_of(client_.get_ref(t, "octo", "ctx", "refs/heads/main")); };
    const Call get_commit = [&] { return error_of(client_.get_commit(t, "octo", "ctx", "c1")); };
    const Call get_tree = [&] { return error_of(client_.get_tree(t, "octo", "ctx", "t1")); };
    const Call get_blob = [&] { return error_of(client_.get_blob(t, "octo", "ctx", "b1")); };
    const Call create_blob = [&] { return error_of(client_.create_blob(t, "octo", "ctx", "x")); };
    const Call create_tree = [&] { return error_of(client_.create_tree(t, "octo", "ctx", std::nullopt, {})); };
    const Call create_commit = [&] { return error_of(client_.create_commit(t, "octo", "ctx", "m", "t", {})); };
    const Call update_ref = [&] { return error_of(client_.update_ref(t, "octo", "ctx", "main", "c2", false)); };
    const Call create_ref = [&] { return error_of(client_.create_ref(t, "octo", "ctx", "main", "c2")); };

    struct Case {
        const Call* call;
        int status;
        ErrorCode code;
        std::string message;
    };
    // The same status means different things by operation. A 404 is NotFound for the reads but a
    // ProviderError for the creations and update_ref; a 409 is StaleRemoteError for update_ref but
    // a ProviderError for get_commit. A 401 on get_user has a fixed text, while get_ref quotes the
    // body. A status without a known reason phrase, such as 599, still gives a complete message.
    const std::vector<Case> cases = {
        {&get_user, 401, ErrorCode::ProviderError, "GitHub authentication failed: invalid or expired token"},
        {&get_user, 403, ErrorCode::ProviderError, "GitHub API returned error HTTP 403 Forbidden: " + body},
        {&get_repository, 404, ErrorCode::NotFound, "GitHub repository 'octo/ctx' not found or insufficient access"},
        {&get_repository, 500, ErrorCode::ProviderError,
         "Failed to fetch repository 'octo/ctx' HTTP 500 Internal Server Error: " + body},
        {&get_ref, 404, ErrorCode::NotFound, "Git branch reference 'heads/main' not found for repo 'octo/ctx'"},
        {&get_ref, 401, ErrorCode::ProviderError, "Failed to fetch Git ref HTTP 401 Unauthorized: " + body},
        {&get_commit, 404, ErrorCode::NotFound, "Git commit 'c1' not found in repo 'octo/ctx'"},
        {&get_commit, 409, ErrorCode::ProviderError, "Failed to fetch Git commit HTTP 409 Conflict: " + body},
        {&get_tree, 404, ErrorCode::NotFound, "Git tree 't1' not found in repo 'octo/ctx'"},
        {&get_tree, 599, ErrorCode::ProviderError, "Failed to fetch Git tree HTTP 599 <unknown status code>: " + body},
        {&get_blob, 404, ErrorCode::NotFound, "Git blob 'b1' not found in repo 'octo/ctx'"},
        {&get_blob, 403, ErrorCode::ProviderError, "Failed to fetch Git blob HTTP 403 Forbidden: " + body},
        {&create_blob, 404, ErrorCode::ProviderError, "Failed to create Git blob HTTP 404 Not Found: " + body},
        {&create_tree, 422, ErrorCode::ProviderError, "Failed to create Git tree HTTP 422 Unprocessable Entity: " + body},
        {&create_commit, 404, ErrorCode::ProviderError, "Failed to create Git commit HTTP 404 Not Found: " + body},
        // A 422 other than "Update is not a fast forward" is a validation failure, not a moved branch.
        {&update_ref, 422, ErrorCode::ProviderError, "Failed to update Git ref HTTP 422 Unprocessable Entity: " + body},
        {&update_ref, 409, ErrorCode::StaleRemoteError,
         "Failed to update ref 'heads/main': concurrent update detected or update is not fast-forward (HTTP 409): " +
             body},
        {&update_ref, 404, ErrorCode::ProviderError, "Failed to update Git ref HTTP 404 Not Found: " + body},
        {&create_ref, 422, ErrorCode::ProviderError, "Failed to create Git ref HTTP 422 Unprocessable Entity: " + body},
    };
    for (const auto& c : cases) {
        // Set before the call, since the handler reads it when the request arrives.
        status = c.status;
        const AppError error = (*c.call)();
        EXPECT_EQ(error.code, c.code) << c.message;
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.details, std::nullopt);
    }
}

TEST_F(GitHubClientTest, BodiesThatCannotBeReadOrParsedGiveTheParseMessage) {
    // Brackets balance, so this is well-formed JSON 10,000 levels deep, but not a tree object. The
    // parser has to return an error; one that recursed without a limit could exhaust the stack.
    const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
    server_.on("GET", "/user", ScriptedResponse{204, {}, ""});
    server_.on("GET", "/repos/octo/ctx", ScriptedResponse::truncated(200, R"({"id":1,"name":"ctx","full_name":"o/c"})", 8));
    server_.on("GET", "/repos/octo/ctx/git/ref/heads/main", ScriptedResponse::json(200, R"({"ref":"r"})"));
    server_.on("GET", "/repos/octo/ctx/git/trees/t1", ScriptedResponse::json(200, deep));
    server_.on("POST", "/repos/octo/ctx/git/blobs", ScriptedResponse::json(201, R"({"sha":1})"));

    EXPECT_EQ(client_.get_user("tok").error().message,
              "Failed to parse GitHub user response: error decoding response body: EOF while parsing a value at line "
              "1 column 0");
    // Once a status has arrived, a body that breaks off is a parse failure, not "Failed to reach".
    // Only the start of the message is compared.
    const auto truncated = client_.get_repository("tok", "octo", "ctx");
    EXPECT_EQ(truncated.error().code, ErrorCode::ProviderError);
    EXPECT_THAT(truncated.error().message, StartsWith("Failed to parse repository response: error decoding response body: "));
    // Column 11 is the closing brace of {"ref":"r"}, the point where the missing field becomes
    // certain.
    EXPECT_EQ(client_.get_ref("tok", "octo", "ctx", "main").error().message,
              "Failed to parse Git ref response: error decoding response body: missing field `object` at line 1 "
              "column 11");
    EXPECT_THAT(client_.get_tree("tok", "octo", "ctx", "t1").error().message,
                StartsWith("Failed to parse Git tree response: error decoding response body: "));
    // Column 8 is the digit in {"sha":1}: a sha must be a string, and a number is not converted.
    EXPECT_EQ(client_.create_blob("tok", "octo", "ctx", "x").error().message,
              "Failed to parse create blob response: error decoding response body: invalid type: integer `1`, "
              "expected a string at line 1 column 8");
}

TEST_F(GitHubClientTest, NoAnswerIsFailedToReach) {
    // A token that would split the header is refused before anything is sent.
    const auto split = client_.get_user("ghp_a\r\nX-Evil: 1");
    EXPECT_EQ(split.error().code, ErrorCode::ProviderError);
    EXPECT_THAT(split.error().message, StartsWith("Failed to reach GitHub API: "));
    // The refusal must not quote the token, as error messages can end up in front of a user or in
    // a log.
    EXPECT_THAT(split.error().message, ::testing::Not(HasSubstr("ghp_a")));
    // Has to come before the next call, which does reach the server and is recorded.
    EXPECT_TRUE(server_.requests().empty());

    server_.on("GET", "/user", ScriptedResponse::close_without_answer());
    EXPECT_THAT(client_.get_user("tok").error().message, StartsWith("Failed to reach GitHub API: "));
}

TEST_F(GitHubClientTest, ErrorBodiesReachTheLogRedacted) {
    TempDir temp;
    ScopedEnv filter("QUILLSET_LOG", std::nullopt);
    ASSERT_TRUE(init_logging(temp / "logs").has_value());
    // Built at run time so that no token-shaped literal sits in the sources.
    const std::string secret = "ghp_" + std::string(36, 'Q');
    // The raw string is closed and reopened around the secret, so the body carries it inside the
    // JSON message.
    server_.on("GET", "/user", ScriptedResponse::json(500, R"({"message":"bad token )" + secret + R"("})"));

    const auto failed = client_.get_user("tok");
    EXPECT_THAT(failed.error().message, HasSubstr("500 Internal Server Error"));
    // Flushed before the buffer is read, so that the lines of the failed call are there to be
    // checked.
    flush_logs();
    std::string logged;
    for (const auto& line : snapshot_log_buffer(50)) logged += line + "\n";
    // Shows that the failure was logged at all; without this, the absence of the secret below
    // would prove nothing.
    EXPECT_THAT(logged, HasSubstr("HTTP 500"));
    EXPECT_THAT(logged, HasSubstr("[REDACTED]"));
    EXPECT_THAT(logged, ::testing::Not(HasSubstr(secret)));
}

TEST(GitHubClient, DefaultsToTheRealHostsAndDropsATrailingSlash) {
    const GitHubClient defaults;
    EXPECT_EQ(defaults.api_base(), "https://api.github.com");
    EXPECT_EQ(defaults.web_base(), "https://github.com");
    // No request is sent here, so nothing needs to listen on these ports.
    EXPECT_EQ(GitHubClient("http://127.0.0.1:1/", "http://127.0.0.1:2/").api_base(), "http://127.0.0.1:1");
    EXPECT_EQ(defaults.http().options().total_timeout, std::chrono::seconds(20));
    EXPECT_EQ(defaults.http().options().connect_timeout, std::chrono::seconds(10));
}

TEST(GitHubClient, BranchNamesLoseEveryLeadingRefsHeads) {
    EXPECT_EQ(normalize_branch_name("main"), "main");
    EXPECT_EQ(normalize_branch_name("refs/heads/main"), "main");
    EXPECT_EQ(normalize_branch_name("refs/heads/refs/heads/x"), "x");
    // Only the whole "refs/heads/" prefix is removed, so this is a branch really called
    // "heads/main"; other ref kinds, such as tags, are also left alone.
    EXPECT_EQ(normalize_branch_name("heads/main"), "heads/main");
    EXPECT_EQ(normalize_branch_name("refs/tags/v1"), "refs/tags/v1");
}

TEST(BlobContent, DecodesByEncoding) {
    const auto decode = [](std::string content, std::string encoding) {
        return decode_blob_content(GitBlob{"b", std::nullopt, std::move(content), std::move(encoding)});
    };
    // White space is dropped wherever it stands and the encoding name is compared without regard
    // to case. The groups are "hel", "lo ", "wor" and "ld".
    EXPECT_EQ(decode("aGVs\nbG8g\r\nd29y bGQ=\n", "Base64").value(), "hello world");
    EXPECT_EQ(decode("aGVsbG8=\xE2\x80\xA8", "BASE64").value(), "hello");  // U+2028 is white space too
    // Text encodings pass through untouched, the final line break included; white space is dropped
    // only for base64.
    EXPECT_EQ(decode("caf\xC3\xA9\n", "UTF-8").value(), "caf\xC3\xA9\n");
    EXPECT_EQ(decode("x", "utf8").value(), "x");
    EXPECT_EQ(decode("", "base64").value(), "");

    // "AAAA" would be valid base64, so the encoding name alone causes the refusal. The message
    // gives that name in lower case.
    const auto unsupported = decode("AAAA", "BINARY");
    EXPECT_EQ(unsupported.error().code, ErrorCode::ProviderError);
    EXPECT_EQ(unsupported.error().message, "Unsupported Git blob encoding: 'binary'");
    // Decoding is strict, and each value breaks one rule: padding missing; leftover bits not zero
    // ("9" is 61, binary 111101, where "8" is 60, 111100, and the last two bits belong to no
    // byte); a character outside the alphabet; one padding sign too many.
    for (const std::string bad : {"aGVsbG8", "aGVsbG9=", "aGVs*G8=", "aGVsbG8=="}) {
        const auto failed = decode(bad, "base64");
        ASSERT_FALSE(failed.has_value()) << bad;
        EXPECT_THAT(failed.error().message, StartsWith("Failed to decode base64 Git blob content: ")) << bad;
    }
}

}  // namespace
}  // namespace quillset
