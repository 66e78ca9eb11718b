// test-label: http
#include "core/provider/http/http_client.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fake_http_server.hpp"
#include "testing/scoped_env.hpp"

namespace quillset::http {
namespace {

using quillset::testing::FakeHttpServer;
using quillset::testing::RecordedRequest;
using quillset::testing::ScriptedResponse;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

HttpClient client_with(HttpHeaders defaults = {}, std::chrono::milliseconds total = std::chrono::seconds(20)) {
    HttpClientOptions options;
    options.default_headers = std::move(defaults);
    options.total_timeout = total;
    return HttpClient(options);
}

TEST(HttpClient, SendsMethodTargetHeadersInOrderAndBody) {
    FakeHttpServer server;
    server.on("POST", "/form", ScriptedResponse::json(201, "{}"));
    const HttpClient client = client_with({{"User-Agent", "Quillset-Test/1"}, {"Accept", "application/json"}});

    struct Case {
        HttpRequest request;
        std::string method;
        std::string body;
    };
    const std::string base = server.base_url();
    std::vector<Case> cases;
    cases.push_back({HttpRequest::get(base + "/a/b%20c?x=1&y=two"), "GET", ""});
    cases.push_back({HttpRequest::post(base + "/form").form({{"grant_type", "device code"}, {"scope", "a&b=c/ü"}}),
                     "POST", "grant_type=device+code&scope=a%26b%3Dc%2F%C3%BC"});
    cases.push_back({HttpRequest::patch(base + "/json").json(R"({"sha":"abc","force":false})"), "PATCH",
                     R"({"sha":"abc","force":false})"});
    cases.push_back({HttpRequest::put(base + "/json").json("[]"), "PUT", "[]"});
    cases.push_back({HttpRequest::del(base + "/thing"), "DELETE", ""});
    for (auto& c : cases) {
        c.request.header("X-First", "1").header("accept", "text/plain").header("X-Last", "2");
        ASSERT_TRUE(client.send(c.request).has_value()) << c.method;
    }

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), cases.size());
    EXPECT_EQ(requests[0].target, "/a/b%20c?x=1&y=two");
    EXPECT_EQ(requests[0].query, "x=1&y=two");
    for (size_t i = 0; i < cases.size(); ++i) {
        const RecordedRequest& seen = requests[i];
        EXPECT_EQ(seen.method, cases[i].method);
        EXPECT_EQ(seen.body, cases[i].body) << cases[i].method;
        // Defaults first, the request's own after them; a request header replaces the default of its name.
        std::vector<std::string> names;
        for (const auto& header : seen.headers) {
            if (header.name != "Host" && header.name != "Content-Length" && header.name != "Content-Type") {
                names.push_back(header.name);
            }
        }
        EXPECT_THAT(names, ElementsAre("User-Agent", "X-First", "accept", "X-Last")) << cases[i].method;
        EXPECT_EQ(seen.header("Accept"), "text/plain");
    }
    EXPECT_EQ(requests[1].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[2].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
}

TEST(HttpClient, PostWithoutBodySendsZeroLengthAndNoContentType) {
    FakeHttpServer server;
    ASSERT_TRUE(client_with().send(HttpRequest::post(server.base_url() + "/empty")).has_value());
    const auto seen = server.requests().at(0);
    EXPECT_EQ(seen.header("Content-Length"), "0");
    EXPECT_EQ(seen.header("Content-Type"), std::nullopt);
    EXPECT_EQ(seen.header("Expect"), std::nullopt);
}

TEST(HttpClient, ReusesOneConnectionAcrossCallsAndCopies) {
    FakeHttpServer server;
    server.on("GET", "/ping", ScriptedResponse::json(200, "{}"));
    const HttpClient client = client_with();
    const HttpClient copy = client;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client.send(HttpRequest::get(server.base_url() + "/ping")).has_value());
    }
    ASSERT_TRUE(copy.send(HttpRequest::get(server.base_url() + "/ping")).has_value());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& request : requests) EXPECT_EQ(request.connection, requests[0].connection);

    // A separate client has its own connections.
    ASSERT_TRUE(client_with().send(HttpRequest::get(server.base_url() + "/ping")).has_value());
    EXPECT_NE(server.requests().back().connection, requests[0].connection);
}

TEST(HttpClient, RefusesLineBreaksAndNulInHeaderValuesBeforeSending) {
    FakeHttpServer server;
    const std::vector<std::string> bad_values = {"abc\rX-Injected: 1", "abc\nX-Injected: 1", std::string("ab\0c", 4),
                                                 "secret-token\r\n"};
    for (const auto& value : bad_values) {
        const auto result = client_with().send(HttpRequest::get(server.base_url() + "/").header("X-Token", value));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, HttpFailureKind::InvalidRequest);
        EXPECT_THAT(result.error().message, HasSubstr("X-Token"));
        EXPECT_THAT(result.error().message, Not(HasSubstr("secret")));
    }
    // The same check covers the client's default headers, and names that are not tokens.
    EXPECT_FALSE(client_with({{"User-Agent", "x\ry"}}).send(HttpRequest::get(server.base_url() + "/")).has_value());
    EXPECT_FALSE(client_with().send(HttpRequest::get(server.base_url() + "/").header("Bad Name", "v")).has_value());
    EXPECT_FALSE(client_with().send(HttpRequest::get(server.base_url() + "/").bearer("tok\nen")).has_value());
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, ReadsStatusHeadersCaseInsensitivelyAndBodyLossily) {
    FakeHttpServer server;
    ScriptedResponse answer = ScriptedResponse::text(418, "caf\xC3\xA9 \xFF\xFE end");
    answer.headers.push_back({"X-RateLimit-Remaining", "42"});
    server.on("GET", "/teapot", answer);

    const auto result = client_with().send(HttpRequest::get(server.base_url() + "/teapot"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, 418);
    EXPECT_FALSE(result->is_success());
    EXPECT_EQ(result->header("x-ratelimit-remaining"), "42");
    EXPECT_EQ(result->header("X-RATELIMIT-REMAINING"), "42");
    EXPECT_EQ(result->header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(result->header("X-Missing"), std::nullopt);
    EXPECT_EQ(result->body, "caf\xC3\xA9 \xFF\xFE end");
    EXPECT_EQ(result->text(), "caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST(HttpClient, TellsNoAnswerApartFromAnAnswerWhoseBodyFailed) {
    FakeHttpServer server;
    const std::string body = R"({"sha":"0123456789abcdef","size":12})";
    server.on("GET", "/truncated", ScriptedResponse::truncated(200, body, 10));
    server.on("GET", "/closed", ScriptedResponse::close_without_answer());
    server.on("GET", "/stall", ScriptedResponse::stall_before_answer());
    server.on("GET", "/stall-body", ScriptedResponse::stall_body(200, body, 5));
    server.on("GET", "/empty", ScriptedResponse{204, {}, ""});
    const HttpClient client = client_with();

    const auto truncated = client.send(HttpRequest::get(server.base_url() + "/truncated"));
    ASSERT_TRUE(truncated.has_value());
    EXPECT_EQ(truncated->status, 200);
    ASSERT_TRUE(truncated->body_error.has_value());
    EXPECT_EQ(truncated->body, body.substr(0, 10));
    EXPECT_FALSE(truncated->bytes().has_value());
    EXPECT_EQ(truncated->text(), "");

    // The total time-out also covers reading the body.
    const auto stalled_body =
        client.send(HttpRequest::get(server.base_url() + "/stall-body").timeout(std::chrono::seconds(1)));
    ASSERT_TRUE(stalled_body.has_value());
    EXPECT_EQ(stalled_body->status, 200);
    EXPECT_TRUE(stalled_body->body_error.has_value());

    const auto closed = client.send(HttpRequest::get(server.base_url() + "/closed"));
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().kind, HttpFailureKind::Transport);

    const auto stalled = client.send(HttpRequest::get(server.base_url() + "/stall").timeout(std::chrono::milliseconds(300)));
    ASSERT_FALSE(stalled.has_value());
    EXPECT_EQ(stalled.error().kind, HttpFailureKind::Timeout);

    server.release_stalls();
    const auto empty = client.send(HttpRequest::get(server.base_url() + "/empty"));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->status, 204);
    EXPECT_EQ(empty->bytes().value(), "");
}

TEST(HttpClient, AWatchedBodyArrivesInPiecesOfTheFinalAnswerOnly) {
    FakeHttpServer server;
    const std::string body(200'000, 'b');
    server.on("GET", "/moved", ScriptedResponse{302, {{"Location", "/package"}}, "the redirect's own page"});
    server.on("GET", "/package", ScriptedResponse{200, {{"X-Kind", "package"}}, body});
    std::string seen;
    std::size_t pieces = 0;
    auto request = HttpRequest::get(server.base_url() + "/moved");
    request.on_body_piece = [&](const HttpBodyPiece& piece) {
        EXPECT_EQ(piece.status, 200);
        EXPECT_EQ(find_header(piece.headers, "X-Kind"), "package");
        EXPECT_EQ(find_header(piece.headers, "Content-Length"), "200000");
        seen += piece.bytes;
        ++pieces;
    };
    const auto answer = client_with().send(request);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->body, body);
    EXPECT_EQ(seen, body);
    EXPECT_GT(pieces, 1u);
}

TEST(HttpClient, ReportsARefusedConnectionAsNoAnswer) {
    // A bound socket that never listens: connecting to its port is refused.
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

    const auto result = client_with().send(HttpRequest::get(url));
    ::close(sock);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, HttpFailureKind::Connect);
    EXPECT_FALSE(result.error().message.empty());

    for (const std::string& bad :
         std::vector<std::string>{"file:///etc/passwd", "ftp://127.0.0.1/", "not a url", url + "a\r\nX-Evil: 1", url + "a b"}) {
        const auto refused = client_with().send(HttpRequest::get(bad));
        ASSERT_FALSE(refused.has_value()) << bad;
        EXPECT_EQ(refused.error().kind, HttpFailureKind::InvalidRequest) << bad;
    }
}

TEST(HttpClient, RedirectsKeepAuthorizationOnlyOnTheSameOrigin) {
    FakeHttpServer first;
    FakeHttpServer other;
    first.on("GET", "/moved", ScriptedResponse{301, {{"Location", "/here?x=1"}}, ""});
    first.on("GET", "/here", ScriptedResponse::json(200, R"({"at":"here"})"));
    first.on("GET", "/away", ScriptedResponse{302, {{"Location", other.base_url() + "/there"}}, ""});
    other.on("GET", "/there", ScriptedResponse::json(200, R"({"at":"there"})"));
    first.on("POST", "/submit", ScriptedResponse{303, {{"Location", "/done"}}, ""});
    first.on("POST", "/keep", ScriptedResponse{307, {{"Location", "/kept"}}, ""});
    first.on("PATCH", "/renamed", ScriptedResponse{308, {{"Location", "/kept"}}, ""});
    first.on("GET", "/loop", ScriptedResponse{302, {{"Location", "/loop"}}, ""});
    const HttpClient client = client_with();

    const auto same = client.send(HttpRequest::get(first.base_url() + "/moved").bearer("tok"));
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->body, R"({"at":"here"})");
    EXPECT_EQ(same->url, first.base_url() + "/here?x=1");
    EXPECT_EQ(first.requests().back().header("Authorization"), "Bearer tok");

    const auto away = client.send(HttpRequest::get(first.base_url() + "/away").bearer("tok").header("X-Kept", "1"));
    ASSERT_TRUE(away.has_value());
    EXPECT_EQ(away->body, R"({"at":"there"})");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(other.requests()[0].header("X-Kept"), "1");

    ASSERT_TRUE(client.send(HttpRequest::post(first.base_url() + "/submit").json("{}")).has_value());
    EXPECT_EQ(first.requests().back().method, "GET");
    EXPECT_EQ(first.requests().back().target, "/done");
    EXPECT_EQ(first.requests().back().body, "");

    ASSERT_TRUE(client.send(HttpRequest::post(first.base_url() + "/keep").json("{\"a\":1}")).has_value());
    EXPECT_EQ(first.requests().back().method, "POST");
    EXPECT_EQ(first.requests().back().body, "{\"a\":1}");

    ASSERT_TRUE(client.send(HttpRequest::patch(first.base_url() + "/renamed").bearer("tok").json("{\"b\":2}")).has_value());
    EXPECT_EQ(first.requests().back().method, "PATCH");
    EXPECT_EQ(first.requests().back().target, "/kept");
    EXPECT_EQ(first.requests().back().body, "{\"b\":2}");
    EXPECT_EQ(first.requests().back().header("Authorization"), "Bearer tok");

    const auto loop = client.send(HttpRequest::get(first.base_url() + "/loop"));
    ASSERT_FALSE(loop.has_value());
    EXPECT_EQ(loop.error().kind, HttpFailureKind::TooManyRedirects);
}

TEST(HttpClient, ServesConcurrentCallsFromOneClient) {
    FakeHttpServer server;
    server.set_fallback([](const RecordedRequest& request) { return ScriptedResponse::json(200, request.target); });
    const HttpClient client = client_with();
    constexpr int kThreads = 8;
    constexpr int kCalls = 5;
    std::vector<std::thread> threads;
    std::atomic<int> answered = 0;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                const std::string target = "/t" + std::to_string(t) + "/" + std::to_string(i);
                const auto result = client.send(HttpRequest::get(server.base_url() + target));
                if (result && result->body == target) ++answered;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered.load(), kThreads * kCalls);
    EXPECT_EQ(server.requests().size(), static_cast<size_t>(kThreads * kCalls));
}

TEST(HttpClient, TakesTheProxyFromTheEnvironment) {
    FakeHttpServer proxy;
    proxy.set_fallback([](const RecordedRequest&) { return ScriptedResponse::json(200, R"({"via":"proxy"})"); });
    const quillset::testing::ScopedEnv http_proxy("http_proxy", proxy.base_url());
    const auto result = client_with().send(HttpRequest::get("http://example.invalid/x?y=1"));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->body, R"({"via":"proxy"})");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, "http://example.invalid/x?y=1");
}

TEST(FakeHttpServer, IsReachedDirectlyWhateverProxyTheEnvironmentNames) {
    FakeHttpServer server;
    server.on("GET", "/direct", ScriptedResponse::json(200, "{}"));
    // Nothing listens on the discard port: a request sent to this proxy fails.
    const quillset::testing::ScopedEnv http_proxy("http_proxy", "http://127.0.0.1:9");
    const auto result = client_with().send(HttpRequest::get(server.base_url() + "/direct"));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->status, 200);
}

TEST(FakeHttpServer, AnswersMissingOrWrongBearerWith401AndLogsTheRequest) {
    FakeHttpServer server;
    server.require_bearer("good");
    server.on("GET", "/user", ScriptedResponse::json(200, R"({"login":"octo"})"));
    const HttpClient client = client_with();

    EXPECT_EQ(client.send(HttpRequest::get(server.base_url() + "/user")).value().status, 401);
    EXPECT_EQ(client.send(HttpRequest::get(server.base_url() + "/user").bearer("bad")).value().status, 401);
    const auto good = client.send(HttpRequest::get(server.base_url() + "/user").bearer("good"));
    EXPECT_EQ(good.value().status, 200);
    EXPECT_EQ(good.value().body, R"({"login":"octo"})");
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(client.send(HttpRequest::get(server.base_url() + "/nowhere").bearer("good")).value().status, 404);
}

}  // namespace
}  // namespace quillset::http
