#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"

namespace quillset {

// The desktop services that open things for the user. Each hands its argument
// over as one value, never as shell text. Failures answer the system's cause.
class Launcher {
public:
    virtual ~Launcher() = default;
    // Opens the URI with the desktop's default handler for its scheme.
    virtual std::expected<void, std::string> open_uri(const std::string& uri) = 0;
    // Asks the file manager to show the items (file URIs) selected.
    virtual std::expected<void, std::string> show_items(const std::vector<std::string>& uris) = 0;
};

// GIO: g_app_info_launch_default_for_uri, and the session bus's
// org.freedesktop.FileManager1.ShowItems.
class DesktopLauncher final : public Launcher {
public:
    std::expected<void, std::string> open_uri(const std::string& uri) override;
    std::expected<void, std::string> show_items(const std::vector<std::string>& uris) override;
};

Launcher& desktop_launcher();

// True for an absolute http or https URL with a host.
bool is_web_url(std::string_view url);

// Opens an absolute http or https URL in the default browser; anything else is
// refused unopened, so no other handler can be reached through this call.
Result<void> open_url(std::string_view url, Launcher& launcher = desktop_launcher());

}  // namespace quillset
