// The Google Drive and Dropbox sign-ins the back end runs from start to end:
// the browser, the redirect on a loopback listener and the code exchange in
// one call; and the start of the sign-ins the front end completes itself.
#include <utility>

#include "core/platform/credential_store.hpp"
#include "core/provider/oauth/browser_launch.hpp"
#include "core/provider/oauth/dropbox_loopback.hpp"
#include "core/provider/oauth/loopback_listener.hpp"
#include "core/provider/oauth/pkce.hpp"
#include "core/service/cloud_signin.hpp"
#include "core/service/core_service_container.hpp"

namespace quillset {

namespace {

// Sends the browser to the authorization page and waits for its redirect.
// A browser that cannot be started is no failure: the user may still reach
// the page by other means before the wait ends.
Result<std::string> browser_redirect_code(const BrowserSignInSettings& settings, std::string_view authorization_url,
                                          LoopbackListener listener, std::string_view state) {
    (void)open_in_default_browser(authorization_url, *settings.launcher);
    return wait_for_oauth_callback(std::move(listener), state, settings.callback_timeout);
}

AuthorizationStart authorization_start(std::string authorization_url, PkcePair pkce) {
    return AuthorizationStart{std::move(authorization_url), std::move(pkce.code_verifier), std::move(pkce.state)};
}

}  // namespace

AuthorizationStart CoreServiceContainer::initiate_google_drive_oauth(std::string_view redirect_uri) const {
    PkcePair pkce = generate_pkce_pair();
    std::string url = google_drive_client().authorization_url(google_sign_in_client_id(), redirect_uri, pkce);
    return authorization_start(std::move(url), std::move(pkce));
}

AuthorizationStart CoreServiceContainer::initiate_dropbox_oauth(std::string_view redirect_uri) const {
    PkcePair pkce = generate_pkce_pair();
    std::string url = dropbox_client().build_dropbox_authorize_url(dropbox_sign_in_client_id(), redirect_uri, pkce);
    return authorization_start(std::move(url), std::move(pkce));
}

Result<StorageConnection> CoreServiceContainer::start_google_drive_oauth_flow(
    std::optional<std::uint16_t> /*redirect_port*/, const std::optional<std::string>& destination_folder) const {
    // Google accepts any loopback port from a desktop client, so the system
    // picks a free one and a taken port can never fail the sign-in.
    const std::string client_id = google_sign_in_client_id();
    PkcePair pkce = generate_pkce_pair();
    auto listener = open_loopback_listener(0);
    if (!listener) {
        const std::string cause = listener.error().error.message();
        if (listener.error().step == ListenerSetupError::Step::ReadAddress) return fail(ErrorCode::IoError, cause);
        return fail(ErrorCode::ProviderError, "Failed to bind local loopback: " + cause);
    }
    const std::string redirect_uri = loopback_redirect_uri(listener->port());
    auto code = browser_redirect_code(browser_sign_in_,
                                      google_drive_client().authorization_url(client_id, redirect_uri, pkce),
                                      std::move(*listener), pkce.state);
    if (!code) return fail(std::move(code.error()));
    auto connection = finish_google_drive_sign_in(*this, client_id, *code, pkce.code_verifier, redirect_uri,
                                                  destination_folder, EarlierConnections::KeepInactive);
    wipe_secret(*code);
    wipe_secret(pkce.code_verifier);
    return connection;
}

Result<StorageConnection> CoreServiceContainer::start_dropbox_oauth_flow(
    std::optional<std::uint16_t> redirect_port, const std::optional<std::string>& destination_folder) const {
    const std::string client_id = dropbox_sign_in_client_id();
    auto listener = bind_dropbox_loopback_listener(redirect_port, browser_sign_in_.dropbox_ports);
    if (!listener) return fail(std::move(listener.error()));
    const std::string redirect_uri = loopback_redirect_uri(listener->port());
    PkcePair pkce = generate_pkce_pair();
    auto code = browser_redirect_code(browser_sign_in_,
                                      dropbox_client().build_dropbox_authorize_url(client_id, redirect_uri, pkce),
                                      std::move(*listener), pkce.state);
    if (!code) return fail(std::move(code.error()));
    auto connection = finish_dropbox_sign_in(*this, client_id, *code, pkce.code_verifier, redirect_uri,
                                             destination_folder, EarlierConnections::KeepInactive);
    wipe_secret(*code);
    wipe_secret(pkce.code_verifier);
    return connection;
}

}  // namespace quillset
