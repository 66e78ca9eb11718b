/*
 * Hands the authorization page to the platform's URL opener and passes that call's result back
 * unchanged.
 */
#include "core/provider/oauth/browser_launch.hpp"

#include "core/logging/log.hpp"

namespace quillset {

Result<void> open_in_default_browser(std::string_view url, Launcher& launcher) {
    log_info("quillset_core::oauth_flow", "Opening default system browser for OAuth authorization: {}", url);
    return open_url(url, launcher);
}

}  // namespace quillset
