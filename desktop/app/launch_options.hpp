#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/common/error.hpp"

namespace quillset {

// What the command line may ask of the program. "--automation" lets a
// WebDriver session drive the window; only then may "--github-api-url" and
// "--github-web-url" point the GitHub client at other hosts,
// "--google-drive-api-url", "--dropbox-api-url" and "--dropbox-content-url"
// the Drive and Dropbox clients, and
// "--update-endpoint" and "--update-pubkey" (a base64 minisign public-key
// file) replace the updater's own (each as "--name value" or "--name=value").
// Other arguments are left to GTK.
struct LaunchOptions {
    bool automation = false;
    std::optional<std::string> github_api_url;
    std::optional<std::string> github_web_url;
    std::optional<std::string> google_drive_api_url;
    std::optional<std::string> dropbox_api_url;
    std::optional<std::string> dropbox_content_url;
    std::optional<std::string> update_endpoint;
    std::optional<std::string> update_pubkey;
};

// `arguments` without the program name. An override without "--automation"
// or without a value, an address that is not http(s) and a key minisign
// cannot read are CONFIG_ERRORs.
Result<LaunchOptions> read_launch_options(std::span<const std::string> arguments);

}  // namespace quillset
