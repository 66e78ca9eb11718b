#include "desktop/app/launch_options.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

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
    };
    const std::array<Override, 2> overrides = {{{"--github-api-url", &LaunchOptions::github_api_url},
                                                {"--github-web-url", &LaunchOptions::github_web_url}}};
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
                    return std::unexpected(config_error(fmt::format("{} needs an address", override.flag)));
                }
                value = arguments[++i];
            } else if (argument.starts_with(override.flag) && argument.size() > override.flag.size() &&
                       argument[override.flag.size()] == '=') {
                value = std::string(argument.substr(override.flag.size() + 1));
            } else {
                continue;
            }
            if (!is_web_address(*value)) {
                return std::unexpected(
                    config_error(fmt::format("{} needs an http or https address, not '{}'", override.flag, *value)));
            }
            options.*override.field = std::move(*value);
        }
    }
    if ((options.github_api_url || options.github_web_url) && !options.automation) {
        return std::unexpected(
            config_error("--github-api-url and --github-web-url are accepted only with --automation"));
    }
    return options;
}

}  // namespace quillset
