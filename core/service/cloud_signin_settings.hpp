#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/platform/launcher.hpp"
#include "core/provider/oauth/dropbox_loopback.hpp"

namespace quillset {

// What the sign-ins that run the browser themselves take from their
// surroundings: the browser, how long they wait for its redirect, and the
// ports whose redirect URIs the Dropbox app accepts.
struct BrowserSignInSettings {
    Launcher* launcher = &desktop_launcher();
    std::chrono::milliseconds callback_timeout = std::chrono::seconds(120);
    std::vector<std::uint16_t> dropbox_ports{kDropboxRegisteredPorts.begin(), kDropboxRegisteredPorts.end()};
};

}  // namespace quillset
