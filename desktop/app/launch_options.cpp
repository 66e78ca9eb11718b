#include "desktop/app/launch_options.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "desktop/updater/minisign.hpp"

namespace quillset {

namespace {

AppError config_error(std::string message) { return AppError(ErrorCode::ConfigError, std::move(message)); }

bool is_web_address(std::string_view text) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (text.starts_with(scheme) && text.size() > scheme.size()) return true;
    }
    return false;
}

}  // namespace

Result<LaunchOptions> read_launch_options(std::span<const std::string> arguments) {
    LaunchOptions options;
    struct Override {
        std::string_view flag;
        std::optional<std::string> LaunchOptions::* field;
        bool address = true;  // else a public key
    };
    const std::array<Override, 7> overrides = {{{"--github-api-url", &LaunchOptions::github_api_url},
                                                {"--github-web-url", &LaunchOptions::github_web_url},
                                                {"--google-drive-api-url", &LaunchOptions::google_drive_api_url},
                                                {"--dropbox-api-url", &LaunchOptions::dropbox_api_url},
                                                {"--dropbox-content-url", &LaunchOptions::dropbox_content_url},
                                                {"--update-endpoint", &LaunchOptions::update_endpoint},
                                                {"--update-pubkey", &LaunchOptions::update_pubkey, false}}};
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--automation") {
            options.automation = true;
            continue;
        }
        for (const Override& override : overrides) {
            std::optional<std::string> value;
            if (argument == override.flag) {
                if (i + 1 >= arguments.size()) {
                    return std::unexpected(config_error(fmt::format("{} needs a value", override.flag)));
                }
                value = arguments[++i];
            } else if (argument.starts_with(override.flag) && argument.size() > override.flag.size() &&
                       argument[override.flag.size()] == '=') {
                value = std::string(argument.substr(override.flag.size() + 1));
            } else {
                continue;
            }
            if (override.address && !is_web_address(*value)) {
                return std::unexpected(
                    config_error(fmt::format("{} needs an http or https address, not '{}'", override.flag, *value)));
            }
            if (!override.address) {
                if (auto key = read_minisign_public_key(*value); !key) {
                    return std::unexpected(config_error(fmt::format("{}: {}", override.flag, key.error().message)));
                }
            }
            options.*override.field = std::move(*value);
        }
    }
    for (const Override& override : overrides) {
        if (options.*override.field && !options.automation) {
            return std::unexpected(config_error(fmt::format("{} is accepted only with --automation", override.flag)));
        }
    }
    return options;
}

}  // namespace quillset
