#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/common/error.hpp"

namespace quillset {

// What the command line may ask of the program. "--automation" lets a
// WebDriver session drive the window; only then may "--github-api-url" and
// "--github-web-url" (as "--name value" or "--name=value") point the GitHub
// client at other hosts. Other arguments are left to GTK.
struct LaunchOptions {
    bool automation = false;
    std::optional<std::string> github_api_url;
    std::optional<std::string> github_web_url;
};

// `arguments` without the program name. A host override without
// "--automation", without a value or that is not an http(s) address is a
// CONFIG_ERROR.
Result<LaunchOptions> read_launch_options(std::span<const std::string> arguments);

}  // namespace quillset
