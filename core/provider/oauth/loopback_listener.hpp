#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <stop_token>
#include <system_error>
#include <string>
#include <string_view>

#include "core/common/posix_file.hpp"
#include "core/common/error.hpp"

namespace quillset {

// Why a listener could not be set up: the step that failed and the system's
// own error, for callers that word the failure themselves.
struct ListenerSetupError {
    enum class Step : std::uint8_t { Create, Configure, Bind, Listen, ReadAddress };
    Step step = Step::Bind;
    std::error_code error;
};

// A TCP socket listening on 127.0.0.1 for the browser's redirect at the end
// of a sign-in. Closed when destroyed.
class LoopbackListener {
public:
    LoopbackListener(LoopbackListener&&) noexcept = default;
    LoopbackListener& operator=(LoopbackListener&&) noexcept = default;

    std::uint16_t port() const { return port_; }
    int native_handle() const { return socket_.get(); }

private:
    friend std::expected<LoopbackListener, ListenerSetupError> open_loopback_listener(std::uint16_t port,
                                                                                           int backlog);
    LoopbackListener(UniqueFd socket, std::uint16_t port) : socket_(std::move(socket)), port_(port) {}

    UniqueFd socket_;
    std::uint16_t port_ = 0;
};

inline constexpr int kOAuthCallbackBacklog = 16;

// Binds 127.0.0.1:<port> and listens, as `bind_loopback_listener` does.
std::expected<LoopbackListener, ListenerSetupError> open_loopback_listener(std::uint16_t port = 0,
                                                                            int backlog = kOAuthCallbackBacklog);

// Binds 127.0.0.1:<port> (0: a port the system chooses) and listens. Never
// SO_REUSEPORT, so a port another socket listens on stays refused; only
// SO_REUSEADDR, so a port whose earlier connections linger in TIME_WAIT can be
// bound again.
Result<LoopbackListener> bind_loopback_listener(std::uint16_t port = 0, int backlog = kOAuthCallbackBacklog);

// "http://localhost:<port>/callback": the redirect URI a sign-in registers for
// its listener. The name, not the address, is what the services accept.
std::string loopback_redirect_uri(std::uint16_t port);

// Serves the listener until the browser's redirect decides the sign-in, and
// closes it whichever way the wait ends. Every GET with a query counts as the
// redirect, whatever its path; "/favicon.ico" requests and connections closed
// without data do not end the wait. Returns the authorization code (possibly
// empty) when the state matches; otherwise the provider's cancellation, the
// state mismatch or the malformed request as an error. The time-out covers the
// whole wait, silent connections included; a raised stop signal ends the wait
// at once.
Result<std::string> wait_for_oauth_callback(LoopbackListener listener, std::string_view expected_state,
                                            std::chrono::milliseconds timeout, std::stop_token stop = {});

// The page the browser shows after a successful redirect.
std::string_view oauth_success_page();

// The failure page; the message is shown as text (HTML-escaped).
std::string render_oauth_error_page(std::string_view message);

}  // namespace quillset
