#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/common/error.hpp"
#include "core/provider/oauth/loopback_listener.hpp"

namespace quillset {

// The loopback ports whose redirect URIs the application's Dropbox app accepts.
inline constexpr std::array<std::uint16_t, 4> kDropboxRegisteredPorts = {8080, 8081, 8082, 18080};

// The preferred port first when one is given, then every registered port not
// already in the list, in order.
std::vector<std::uint16_t> dropbox_candidate_ports(std::optional<std::uint16_t> preferred,
                                                   std::span<const std::uint16_t> registered = kDropboxRegisteredPorts);

// The listener of the first candidate that binds on 127.0.0.1, each refused
// one logged as a WARN. When none binds: PROVIDER_ERROR naming every
// candidate in order; a listener whose address cannot be read: IO_ERROR.
Result<LoopbackListener> bind_dropbox_loopback_listener(
    std::optional<std::uint16_t> preferred, std::span<const std::uint16_t> registered = kDropboxRegisteredPorts);

}  // namespace quillset
