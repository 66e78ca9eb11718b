// test-label: oauth
#include "core/provider/oauth/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/common/posix_file.hpp"

namespace quillset {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Consists of characters that need no percent-encoding, so it can be put into a query as it
// stands. Its mixed case lets a test check that the comparison is case-sensitive.
constexpr std::string_view kState = "Xy7_k-Q2pL0aB9cD3eF4gH";

// A connected client socket, or an invalid one with errno set.
UniqueFd connect_to(std::uint16_t port) {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
    // Ends a read after ten seconds without data, so a server that fails to close the connection
    // makes a test fail instead of hang.
    const timeval limit{10, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return socket;
}

std::string read_until_closed(int socket) {
    std::string received;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
        // Zero is an orderly close; a negative count covers a reset and the receive time-out. Both
        // return what has arrived so far, so a lost answer shows up as a text difference.
        if (count <= 0) return received;
        received.append(buffer, static_cast<std::size_t>(count));
    }
}

// Sends one request on a new connection and reads the answer until the
// server closes; an empty request opens the connection and closes it unused.
std::string send_request(std::uint16_t port, const std::string& request) {
    UniqueFd socket = connect_to(port);
    if (!socket.valid()) return "<connect failed>";
    if (request.empty()) return "";
    EXPECT_EQ(::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Reading up to the close also proves that the server closes each connection after answering;
    // the favicon response, too, ends this way.
    return read_until_closed(socket.get());
}

bool refuses_connections(std::uint16_t port) {
    const UniqueFd socket = connect_to(port);
    // Tells a closed listener from other connect failures: ECONNREFUSED means that nothing listens
    // on the port any more.
    return !socket.valid() && errno == ECONNREFUSED;
}

// Builds the expected response separately from the code under test, so a changed header or a wrong
// length shows up as a difference.
std::string html(std::string_view status_line, std::string_view page) {
    return std::string(status_line) + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + std::string(page);
}

const std::string kFavicon = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

std::string get(std::string_view target) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\nAccept: text/html\r\n\r\n";
}

// Joins with "&", so the target must already contain a "?".
std::string with_state(std::string_view target) { return std::string(target) + "&state=" + std::string(kState); }

// Each case plays a list of requests against a fresh listener and checks every answer as well as
// the final outcome. Requests that must not end the wait are followed by a valid redirect, which
// proves that the listener is still serving.
TEST(LoopbackListenerTest, AnswersEachRequestAndDecidesTheWait) {
    struct Case {
        std::string name;
        std::vector<std::string> requests;   // one connection each, in order
        std::vector<std::string> responses;  // what each connection reads back
        Result<std::string> outcome;
    };
    const std::string success = html("HTTP/1.1 200 OK", oauth_success_page());
    const auto cancelled = [](const std::string& reason) {
        return html("HTTP/1.1 200 OK", render_oauth_error_page("Authorization cancelled: " + reason));
    };
    const std::string mismatch =
        html("HTTP/1.1 400 Bad Request", render_oauth_error_page("Security validation failed: state mismatch (potential CSRF)."));
    const std::string invalid = html("HTTP/1.1 400 Bad Request", render_oauth_error_page("Invalid callback request received."));
    const auto csrf = fail(ErrorCode::SecurityViolation, "OAuth state mismatch: potential CSRF attack detected");
    const auto malformed = fail(ErrorCode::ValidationError, "Malformed OAuth callback request");
    const std::string redirect = get(with_state("/callback?code=4%2F0Ab-c0de"));

    // In the last case 25 bytes come before the 5000 padding characters, so the state starts after
    // byte 5025 while one read takes at most 4096. It is seen as absent, and the client must still
    // receive the whole answer although part of its request was left unread.
    const std::vector<Case> cases = {
        {"favicon first, then the redirect", {get("/favicon.ico"), redirect}, {kFavicon, success}, "4/0Ab-c0de"},
        {"favicon text inside a query value",
         {get(with_state("/callback?code=x&next=/favicon.ico")), redirect},
         {kFavicon, success},
         "4/0Ab-c0de"},
        {"empty connection, then the redirect", {"", redirect}, {"", success}, "4/0Ab-c0de"},
        {"redirect sent as a bare line feed request", {"GET /cb?state=" + std::string(kState) + "&code=k\n"}, {success}, "k"},
        {"provider error with a wrong state",
         {get("/callback?error=access_denied&state=forged")},
         {cancelled("access_denied")},
         fail(ErrorCode::SecurityViolation, "OAuth authorization was cancelled: access_denied")},
        {"provider error description holding markup",
         {get("/callback?error=access_denied&error_description=%3Cscript%3Ealert(1)%3C%2Fscript%3E")},
         {cancelled("<script>alert(1)</script>")},
         fail(ErrorCode::SecurityViolation, "OAuth authorization was cancelled: <script>alert(1)</script>")},
        {"wrong state", {get("/callback?code=c&state=forged")}, {mismatch}, csrf},
        {"state differing only in case", {get("/callback?code=c&state=xy7_k-Q2pL0aB9cD3eF4gH")}, {mismatch}, csrf},
        {"absent state", {get("/callback?code=c")}, {mismatch}, csrf},
        {"right state and a bare code", {get(with_state("/callback?code"))}, {success}, ""},
        {"neither code nor error", {get(with_state("/callback?scope=x"))}, {invalid}, malformed},
        {"root path without a query", {get("/")}, {invalid}, malformed},
        {"POST with a query", {"POST " + with_state("/callback?code=c") + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
         {invalid}, malformed},
        {"request line longer than the buffer, state past the cut",
         {get(with_state("/callback?code=c&pad=" + std::string(5000, 'a')))},
         {mismatch},
         csrf},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto listener = bind_loopback_listener();
        ASSERT_TRUE(listener.has_value()) << listener.error().to_string();
        // Read before the wait starts, because the other thread moves the listener away. The
        // socket is already listening, so clients can connect even if that thread has not run yet.
        const std::uint16_t port = listener->port();
        auto wait = std::async(std::launch::async, [&listener] {
            return wait_for_oauth_callback(std::move(*listener), kState, 10s);
        });
        // One after the other: each connection is read to its end before the next one opens, which
        // keeps the order of the answers fixed.
        for (std::size_t i = 0; i < c.requests.size(); ++i) EXPECT_EQ(send_request(port, c.requests[i]), c.responses[i]) << i;
        // Has to come before the port check, since the listener is closed when the wait returns.
        EXPECT_EQ(wait.get(), c.outcome);
        EXPECT_TRUE(refuses_connections(port));
        // The port's closed connections linger in TIME_WAIT; a fixed redirect port can still be bound again.
        EXPECT_TRUE(bind_loopback_listener(port).has_value());
    }
}

TEST(LoopbackListenerTest, FailurePageShowsTheMessageAsText) {
    const std::string page = render_oauth_error_page(R"(<script>x</script> & "q" 'a')");
    // Covers all five escaped characters; the entities appearing once each way shows that their
    // ampersands were not escaped a second time.
    EXPECT_THAT(page, HasSubstr("<p>&lt;script&gt;x&lt;/script&gt; &amp; &quot;q&quot; &#39;a&#39;</p>"));
    EXPECT_THAT(page, Not(HasSubstr("<script>")));
    EXPECT_THAT(page, HasSubstr("<title>Quillset \u2014 Authentication Failed</title>"));
    EXPECT_THAT(oauth_success_page(), HasSubstr("<title>Quillset \u2014 Authentication Successful</title>"));
}

// Runs the same short wait twice, without any client and with one that connects but sends nothing.
// Both must give the same error, so a silent connection neither extends the time-out nor changes
// its result.
TEST(LoopbackListenerTest, TimeOutCoversAnIdleListenerAndASilentConnection) {
    const auto timed_out = fail(ErrorCode::ProviderError, "OAuth authentication timed out waiting for browser authorization");
    for (const bool open_silent_connection : {false, true}) {
        auto listener = bind_loopback_listener();
        ASSERT_TRUE(listener.has_value());
        const std::uint16_t port = listener->port();
        UniqueFd silent;
        if (open_silent_connection) silent = connect_to(port);
        EXPECT_EQ(wait_for_oauth_callback(std::move(*listener), kState, 150ms), timed_out);
        if (open_silent_connection) {
            // An empty read shows that the silent client was closed without being sent a page.
            EXPECT_EQ(read_until_closed(silent.get()), "");
        }
        EXPECT_TRUE(refuses_connections(port));
    }
}

TEST(LoopbackListenerTest, SilentConnectionDoesNotHoldUpTheRedirect) {
    auto listener = bind_loopback_listener();
    ASSERT_TRUE(listener.has_value());
    const std::uint16_t port = listener->port();
    // Opened before the redirect, so it comes first in accept order; a server that blocked on
    // reading it would not reach the real request.
    const UniqueFd preconnect = connect_to(port);  // as browsers open speculatively
    auto wait = std::async(std::launch::async, [&listener] {
        return wait_for_oauth_callback(std::move(*listener), kState, 10s);
    });
    // Gives the wait time to accept the silent connection before the redirect arrives.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(send_request(port, get(with_state("/callback?code=c"))), html("HTTP/1.1 200 OK", oauth_success_page()));
    EXPECT_EQ(wait.get(), Result<std::string>("c"));
}

// Uses a wait of 60 seconds and a bound of 10, so ending in time can be due to the stop signal but
// not to the time-out. The two share an error code, which is why the elapsed time is checked.
TEST(LoopbackListenerTest, StopSignalEndsAWaitBlockedOnASilentConnection) {
    auto listener = bind_loopback_listener();
    ASSERT_TRUE(listener.has_value());
    const std::uint16_t port = listener->port();
    const UniqueFd silent = connect_to(port);
    std::stop_source stop;
    const auto started = std::chrono::steady_clock::now();
    auto wait = std::async(std::launch::async, [&listener, token = stop.get_token()] {
        return wait_for_oauth_callback(std::move(*listener), kState, 60s, token);
    });
    // Lets the other thread get as far as blocking in poll, so that the signal has to wake it.
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
    const auto outcome = wait.get();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().code, ErrorCode::ProviderError);
    EXPECT_EQ(read_until_closed(silent.get()), "");
    EXPECT_TRUE(refuses_connections(port));

    // A signal raised before the wait starts ends it before anything is served.
    auto second = bind_loopback_listener();
    ASSERT_TRUE(second.has_value());
    // The token is already stopped, so the flag is raised while the wait is being set up and the
    // first check returns. The error must equal the one from the interrupted wait.
    EXPECT_EQ(wait_for_oauth_callback(std::move(*second), kState, 60s, stop.get_token()).error(), outcome.error());
}

TEST(LoopbackListenerTest, APortInUseIsRefused) {
    auto first = bind_loopback_listener();
    ASSERT_TRUE(first.has_value());
    // `first` is still open here. SO_REUSEADDR does not let a second socket bind a port that
    // another one is listening on, so the failure comes from the bind step, which the message has
    // to name.
    const auto second = bind_loopback_listener(first->port());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().code, ErrorCode::IoError);
    EXPECT_THAT(second.error().message,
                HasSubstr("Failed to bind OAuth callback listener on 127.0.0.1:" + std::to_string(first->port())));
}

}  // namespace
}  // namespace quillset
