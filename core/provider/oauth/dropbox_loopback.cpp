/*
 * Finds a port for the local listener that receives Dropbox's redirect. The candidates are the
 * preferred port followed by the registered ones, tried in order until one can be opened. The
 * caller receives the open listener, or an error if the search fails.
 */
#include "core/provider/oauth/dropbox_loopback.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/logging/log.hpp"

namespace quillset {

namespace {
constexpr std::string_view kDropboxLoopbackLogTarget = "quillset_core::oauth_flow";
}  // namespace

std::vector<std::uint16_t> dropbox_candidate_ports(std::optional<std::uint16_t> preferred,
                                                   std::span<const std::uint16_t> registered) {
    std::vector<std::uint16_t> ports;
    if (preferred) ports.push_back(*preferred);
    for (const std::uint16_t port : registered) {
        // The preferred port is often registered as well and must not be tried twice: 8081 with
        // 8080, 8081 and 8082 gives 8081, 8080, 8082.
        if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
    }
    return ports;
}

Result<LoopbackListener> bind_dropbox_loopback_listener(std::optional<std::uint16_t> preferred,
                                                        std::span<const std::uint16_t> registered) {
    const std::vector<std::uint16_t> candidates = dropbox_candidate_ports(preferred, registered);
    for (const std::uint16_t port : candidates) {
        auto listener = open_loopback_listener(port);
        if (listener) {
            log_info(kDropboxLoopbackLogTarget, "Successfully bound Dropbox OAuth loopback listener on port {}", port);
            return std::move(*listener);
        }
        // A failure at this step ends the search at once; a failure at any other step moves on to
        // the next port.
        if (listener.error().step == ListenerSetupError::Step::ReadAddress) {
            return fail(ErrorCode::IoError, listener.error().error.message());
        }
        log_warn(kDropboxLoopbackLogTarget, "Dropbox OAuth callback port {} is unavailable ({}). Trying next registered port...", port,
                 listener.error().error.message());
    }
    // Also reached when there are no candidates at all; the list in the message is then empty.
    return fail(ErrorCode::ProviderError,
                fmt::format("Could not start the local Dropbox OAuth callback listener. All registered ports ({}) are "
                            "unavailable or already in use. Please free one of these ports and try again.",
                            fmt::join(candidates, ", ")));
}

}  // namespace quillset
