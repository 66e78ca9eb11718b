#include "core/provider/oauth/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/common/unicode.hpp"
#include "core/logging/log.hpp"
#include "core/provider/oauth/callback_request.hpp"

namespace quillset {

namespace {

constexpr std::string_view kLoopbackLogTarget = "quillset_core::oauth_flow";
// Upper bound for the single read of a request. Nothing past it is parsed, so a state parameter
// beyond byte 4096 counts as absent.
constexpr std::size_t kRequestBufferSize = 4096;
// Connections held open at once; further ones wait in the listener's backlog.
constexpr std::size_t kMaxOpenConnections = 16;
// How long a connection whose request was not read whole may take to finish
// sending it after the answer, so that closing does not reset the answer away.
constexpr std::chrono::milliseconds kLingerLimit{1000};
// Tested before each read, so full reads of 4096 bytes end after the sixteenth (16 * 4096 =
// 65536). It keeps a peer that sends without pause from using up the whole linger time.
constexpr std::size_t kLingerByteLimit = 64 * 1024;

using SteadyClock = std::chrono::steady_clock;

// Has the same error code as `stopped`; the message tells the two apart.
AppError timed_out() {
    return AppError(ErrorCode::ProviderError, "OAuth authentication timed out waiting for browser authorization");
}

AppError stopped() {
    return AppError(ErrorCode::ProviderError, "OAuth authentication was stopped before browser authorization arrived");
}

// Looks at each input byte once, so the ampersand of an inserted entity is not escaped again.
// UTF-8 bytes above 127 match none of the cases and pass through unchanged.
std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

struct PageLook {
    std::string_view title;
    std::string_view border;
    std::string_view icon;
    std::string_view heading_colour;
};

// Doubled braces come out as the single braces CSS needs. `paragraph_html` is inserted as markup,
// so text from outside has to go through `escape_html` first; the `look` fields are inserted as
// they are, too.
std::string render_page(const PageLook& look, std::string_view paragraph_html) {
    return fmt::format(
        "<!DOCTYPE html>\n"
        "<html lang=\"en\">\n"
        "<head>\n"
        "<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
        "<title>Quillset \u2014 {0}</title>\n"
        "<style>\n"
        "body {{ font-family: -apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto, Helvetica, Arial, sans-serif; "
        "background: #090d16; color: #f1f5f9; display: flex; align-items: center; justify-content: center; "
        "height: 100vh; margin: 0; }}\n"
        ".card {{ background: #131c2e; border: 1px solid {1}; border-radius: 12px; padding: 32px; max-width: 420px; "
        "text-align: center; box-shadow: 0 16px 36px rgba(0, 0, 0, 0.5); }}\n"
        ".icon {{ font-size: 48px; margin-bottom: 16px; }}\n"
        "h1 {{ font-size: 20px; margin: 0 0 8px; color: {3}; }}\n"
        "p {{ color: #94a3b8; font-size: 14px; line-height: 1.5; margin: 0; }}\n"
        "</style>\n"
        "</head>\n"
        "<body>\n"
        "<div class=\"card\">\n"
        "<div class=\"icon\">{2}</div>\n"
        "<h1>{0}</h1>\n"
        "<p>{4}</p>\n"
        "</div>\n"
        "</body>\n"
        "</html>\n",
        look.title, look.border, look.icon, look.heading_colour, paragraph_html);
}

std::string html_response(std::string_view status_line, std::string_view page) {
    // Content-Length counts bytes, which is what size() gives for UTF-8: the dash in the page
    // title counts as three.
    return fmt::format("{}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                       status_line, page.size(), page);
}

constexpr std::string_view kOk = "HTTP/1.1 200 OK";
constexpr std::string_view kBadRequest = "HTTP/1.1 400 Bad Request";
constexpr std::string_view kFaviconResponse = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

// What one request gets: the bytes to answer with and, unless the wait goes
// on, the wait's outcome.
struct Answer {
    std::string response;
    // Empty keeps `serve` waiting; a value or an error ends the wait once the response has been
    // sent.
    std::optional<Result<std::string>> outcome;
};

// The order of the checks decides the outcome: favicon, provider error, state, code. A request
// with a wrong state and no code is therefore reported as a mismatch, not as malformed.
Answer answer_request(std::string_view bytes, std::string_view expected_state) {
    const std::string text = unicode::decode_lossy(bytes);
    std::string_view line(text);
    // Without a line feed, find gives npos and the whole text is kept, so a request line cut off
    // by the read limit is still parsed.
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);

    // Searches the whole request line, query included: a redirect with this text in a parameter
    // also gets the 404, and the wait goes on.
    if (line.find("/favicon.ico") != std::string_view::npos) return {std::string(kFaviconResponse), std::nullopt};

    const std::optional<OAuthCallbackParams> params = parse_callback_request(line);
    if (params && params->error) {
        const std::string& reason = params->error_description ? *params->error_description : *params->error;
        log_warn(kLoopbackLogTarget, "OAuth authorization returned error from provider: {}", reason);
        return {html_response(kOk, render_oauth_error_page("Authorization cancelled: " + reason)),
                fail(ErrorCode::SecurityViolation, "OAuth authorization was cancelled: " + reason)};
    }
    if (params) {
        // An absent state is compared as empty text, so it ends in the mismatch branch whenever a
        // non-empty state is expected.
        const std::string_view received = params->state ? std::string_view(*params->state) : std::string_view();
        if (received != expected_state) {
            log_error(kLoopbackLogTarget, "OAuth state mismatch detected (received: {}, expected: {})", received, expected_state);
            return {html_response(kBadRequest,
                                  render_oauth_error_page("Security validation failed: state mismatch (potential CSRF).")),
                    fail(ErrorCode::SecurityViolation, "OAuth state mismatch: potential CSRF attack detected")};
        }
        // Tests that the code is present, not that it has text: a bare "code" parameter with the
        // right state succeeds with an empty code.
        if (params->code) return {html_response(kOk, oauth_success_page()), *params->code};
    }
    return {html_response(kBadRequest, render_oauth_error_page("Invalid callback request received.")),
            fail(ErrorCode::ValidationError, "Malformed OAuth callback request")};
}

// Writes the whole answer; a failed write ends the writing quietly, as the
// browser that no longer listens changes nothing about the outcome.
void send_all(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // May take just part of the bytes, hence the loop. MSG_NOSIGNAL makes a write to a closed
        // connection fail with an error instead of raising SIGPIPE, which by default ends the
        // process.
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

int poll_timeout(SteadyClock::time_point deadline) {
    // Rounds up so that 0.4 ms left becomes 1 and not 0, which would make the caller spin until
    // the deadline. A passed deadline gives 0, and the cap of one minute keeps the count within
    // int; `serve` simply polls again after a capped wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

// The stop signal as a descriptor that poll can watch beside the sockets.
class StopWake {
public:
    // When stop was requested beforehand, the callback runs inside this constructor, so `raise`
    // needs the other members to be ready by then.
    explicit StopWake(std::stop_token stop)
        : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          callback_(std::move(stop), [this] { raise(); }) {}

    int fd() const { return event_.get(); }
    bool raised() const { return raised_.load(); }

private:
    void raise() {
        // The flag is set before the descriptor is written, so a thread woken by poll finds it
        // raised. Nothing reads the counter back, which leaves the descriptor readable for later
        // polls as well.
        raised_.store(true);
        if (event_.valid()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(event_.get(), &one, sizeof one);
        }
    }

    UniqueFd event_;
    std::atomic<bool> raised_{false};
    // Declared last so that it is built after the members it uses and destroyed before them. Its
    // destructor waits for a callback running on another thread, so `raise` cannot write to a
    // closed descriptor.
    std::stop_callback<std::function<void()>> callback_;
};

// Gives a connection whose request is still arriving a moment to finish, so
// that closing it with unread bytes does not reset the answer away.
void close_after_answer(UniqueFd connection, const StopWake& wake, SteadyClock::time_point wait_deadline) {
    int pending = 0;
    if (::ioctl(connection.get(), FIONREAD, &pending) != 0 || pending == 0) return;
    ::shutdown(connection.get(), SHUT_WR);
    // The earlier of the two limits: with 300 ms of the wait left, lingering lasts at most 300 ms,
    // not 1000.
    const SteadyClock::time_point deadline = std::min(wait_deadline, SteadyClock::now() + kLingerLimit);
    std::size_t drained = 0;
    char scratch[4096];
    while (drained < kLingerByteLimit && !wake.raised()) {
        pollfd watched[2] = {{connection.get(), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
        const int ready = ::poll(watched, wake.fd() >= 0 ? 2 : 1, poll_timeout(deadline));
        if (ready < 0 && errno == EINTR) continue;
        // A time-out, a poll error and the stop signal all give up the linger; the connection
        // closes on return.
        if (ready <= 0 || (watched[1].revents & POLLIN) != 0) return;
        const ssize_t count = ::recv(connection.get(), scratch, sizeof scratch, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        drained += static_cast<std::size_t>(count);
    }
}

Result<std::string> serve(int listener, std::string_view expected_state, const StopWake& wake,
                          SteadyClock::time_point deadline) {
    // Open connections in accept order. Each is read once, when its bytes
    // arrive, and answered before the next is looked at; a connection that
    // stays silent (a browser's speculative one) holds up no other.
    std::vector<UniqueFd> connections;
    std::vector<pollfd> watched;
    for (;;) {
        // Both checks come first in each round, so a steady stream of requests cannot carry the
        // wait past its deadline, and an early stop is seen before anything is accepted.
        if (wake.raised()) return fail(stopped());
        if (SteadyClock::now() >= deadline) return fail(timed_out());

        watched.clear();
        // Fixed layout: entry 0 is the stop signal, entry 1 the listener, and entry i + 2 is
        // connections[i]. It is rebuilt each round because the connections change.
        watched.push_back({wake.fd(), POLLIN, 0});
        // At the limit the listener is watched for no events; otherwise poll would keep returning
        // at once for a connection that is not going to be accepted.
        watched.push_back({listener, static_cast<short>(connections.size() < kMaxOpenConnections ? POLLIN : 0), 0});
        for (const UniqueFd& connection : connections) watched.push_back({connection.get(), POLLIN, 0});
        const int ready = ::poll(watched.data(), watched.size(), poll_timeout(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail(ErrorCode::IoError,
                        "Failed to accept incoming OAuth callback: " + last_system_error().message());
        }
        if (ready == 0) continue;
        if ((watched[0].revents & POLLIN) != 0) return fail(stopped());

        // Any event counts, hang-ups and errors included, so a closed peer is read and dropped
        // too. Open connections go before new ones, the oldest ready one first.
        const auto first_ready = std::find_if(watched.begin() + 2, watched.end(),
                                              [](const pollfd& entry) { return entry.revents != 0; });
        if (first_ready == watched.end()) {
            if (watched[1].revents == 0) continue;
            // The listener is non-blocking, so this returns EAGAIN instead of hanging if the peer
            // has gone since the poll. On Linux the accepted socket does not inherit that mode, so
            // sends on it block.
            const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted < 0) {
                // A peer that gave up before it was accepted is no failure of the wait.
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
                return fail(ErrorCode::IoError,
                            "Failed to accept incoming OAuth callback: " + last_system_error().message());
            }
            connections.emplace_back(accepted);
            continue;
        }

        const auto index = static_cast<std::size_t>(first_ready - watched.begin() - 2);
        // Taken out of the list before the erase, which would otherwise close it. From here it
        // closes at the end of the round, whichever way that ends.
        UniqueFd connection = std::move(connections[index]);
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(index));
        const auto bytes = read_once(connection.get(), kRequestBufferSize);
        if (!bytes) return fail(ErrorCode::IoError, "Failed to read OAuth callback request: " + bytes.error().message());
        if (bytes->empty()) continue;

        Answer answer = answer_request(*bytes, expected_state);
        send_all(connection.get(), answer.response);
        close_after_answer(std::move(connection), wake, deadline);
        if (answer.outcome) return std::move(*answer.outcome);
    }
}

}  // namespace

std::expected<LoopbackListener, ListenerSetupError> open_loopback_listener(std::uint16_t port, int backlog) {
    using Step = ListenerSetupError::Step;
    // The system error is read while the return value is built, before leaving the function closes
    // `socket` and can change errno.
    const auto failure = [](Step step) { return std::unexpected(ListenerSetupError{step, last_system_error()}); };
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) return failure(Step::Create);
    const int on = 1;
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return failure(Step::Configure);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return failure(Step::Bind);
    }
    if (::listen(socket.get(), backlog) != 0) return failure(Step::Listen);
    // Asks for the bound address because port 0 lets the system choose; the listener then reports
    // the real port, converted back from network byte order.
    socklen_t length = sizeof address;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return failure(Step::ReadAddress);
    }
    return LoopbackListener(std::move(socket), ntohs(address.sin_port));
}

Result<LoopbackListener> bind_loopback_listener(std::uint16_t port, int backlog) {
    auto listener = open_loopback_listener(port, backlog);
    if (listener) return std::move(*listener);
    std::string_view step;
    switch (listener.error().step) {
        case ListenerSetupError::Step::Create: step = "create"; break;
        case ListenerSetupError::Step::Configure: step = "configure"; break;
        case ListenerSetupError::Step::Bind: step = "bind"; break;
        case ListenerSetupError::Step::Listen: step = "listen on"; break;
        case ListenerSetupError::Step::ReadAddress: step = "read"; break;
    }
    // Names the requested port, so a failure with port 0 shows 0 here.
    return fail(ErrorCode::IoError, fmt::format("Failed to {} OAuth callback listener on 127.0.0.1:{}: {}", step, port,
                                                listener.error().error.message()));
}

Result<std::string> wait_for_oauth_callback(LoopbackListener listener, std::string_view expected_state,
                                            std::chrono::milliseconds timeout, std::stop_token stop) {
    // Fixed once at the start, so later rounds and lingering share one budget instead of
    // restarting the time-out.
    const SteadyClock::time_point deadline = SteadyClock::now() + timeout;
    const StopWake wake(std::move(stop));
    if (wake.fd() < 0) {
        return fail(ErrorCode::IoError, "Failed to accept incoming OAuth callback: " + last_system_error().message());
    }
    // The listener and every open connection close when this returns.
    return serve(listener.native_handle(), expected_state, wake, deadline);
}

std::string loopback_redirect_uri(std::uint16_t port) { return fmt::format("http://localhost:{}/callback", port); }

std::string_view oauth_success_page() {
    // Built on the first call and kept for the life of the program, so the returned view stays
    // valid.
    static const std::string page = render_page(
        {"Authentication Successful", "#1e293b", "\u2728", "#38bdf8"},
        "Quillset is now connected. You can safely close this browser window and return to the application.");
    return page;
}

std::string render_oauth_error_page(std::string_view message) {
    return render_page({"Authentication Failed", "#7f1d1d", "\u26a0\ufe0f", "#f87171"}, escape_html(message));
}

}  // namespace quillset
