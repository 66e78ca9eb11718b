#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/provider/http/http_types.hpp"
#include "testing/fake_http_server.hpp"

namespace quillset::testing {

// Where and how a service authorizes. The two named shapes follow Google's
// and Dropbox's wire formats.
struct FakeOAuthOptions {
    std::string authorize_path;  // on the web host
    std::string token_path;      // on the token host
    std::string client_id = "fake-client-id";
    // When set, the token endpoint requires it (form field or HTTP Basic).
    std::optional<std::string> client_secret;
    // Empty: any http redirect URI on a loopback host, with any port and
    // path (Google's rule for desktop clients). Otherwise only these, byte for
    // byte (Dropbox's rule).
    std::vector<std::string> registered_redirect_uris;
    // The authorization parameter that asks for a refresh token; empty: one is always issued.
    std::string offline_parameter;
    std::string default_scope;
    std::string token_type = "Bearer";
    std::int64_t expires_in = 3599;
    // Added to every token answer, e.g. Dropbox's "uid" and "account_id".
    nlohmann::ordered_json extra_token_fields = nlohmann::ordered_json::object();

    // Authorization at "/o/oauth2/v2/auth", token at "/token".
    static FakeOAuthOptions google();
    // Authorization at "/oauth2/authorize", token at "/oauth2/token"; the
    // registered redirect URIs are the application's four loopback ones.
    static FakeOAuthOptions dropbox();
};

// What the user does on the consent page.
enum class FakeConsent {
    Grant,          // 302 to the redirect URI with a fresh code and the state
    Deny,           // 302 with `error` (and `error_description` when set)
    ChangeState,    // 302 with a code and a state that is not the one sent
    NeverRedirect,  // 200 with a page that never redirects
};

// One request to either host, with its query (authorization) or form body
// (token) fields in the order sent.
struct OAuthServerRequest {
    enum class Endpoint { Authorize, Token, Other };
    Endpoint endpoint = Endpoint::Other;
    RecordedRequest raw;
    std::vector<std::pair<std::string, std::string>> fields;
    // The fake's answer: its status and, for a redirect, where it sends the browser.
    int status = 0;
    std::optional<std::string> location;

    // The last value sent under the name.
    std::optional<std::string> field(std::string_view name) const;
};

// A stateful OAuth 2.0 authorization server on loopback: the authorization
// endpoint on a web host and the token endpoint on a second host, as the real
// services split them. Codes are single-use and bound to the client, the
// redirect URI and the PKCE challenge (S256 only); refresh tokens stay valid
// until revoked. Failures answer as the services do: error pages on the web
// host for an unknown client or redirect URI, redirects carrying `error` for
// other authorization faults, and 400 with {"error","error_description"} on
// the token host.
class FakeOAuthServer {
public:
    explicit FakeOAuthServer(FakeOAuthOptions options = FakeOAuthOptions::google());
    ~FakeOAuthServer();
    FakeOAuthServer(const FakeOAuthServer&) = delete;
    FakeOAuthServer& operator=(const FakeOAuthServer&) = delete;

    const FakeOAuthOptions& options() const;
    std::string web_base() const;    // "http://127.0.0.1:<port>"
    std::string token_base() const;  // "http://127.0.0.1:<port>", another port
    std::string authorization_endpoint() const;
    std::string token_endpoint() const;
    // The authorization endpoint with the fields as its query.
    std::string authorization_url(const http::FormFields& query) const;

    void set_consent(FakeConsent consent);
    // Consent is refused from now on with this error.
    void deny_with(std::string error, std::optional<std::string> description = std::nullopt);
    void register_redirect_uri(std::string uri);

    // The next token requests are answered with these, in order, instead of
    // the server's own answer (they are still logged).
    void script_token_response(ScriptedResponse response);

    // A refresh token valid from now on, as if an earlier sign-in had issued it.
    std::string issue_refresh_token(std::string scope = {});
    void revoke_refresh_token(std::string_view token);
    // Access tokens handed out so far, oldest first.
    std::vector<std::string> issued_access_tokens() const;

    std::vector<OAuthServerRequest> requests() const;
    void clear_requests();

    FakeHttpServer& web_server();
    FakeHttpServer& token_server();

private:
    struct State;
    std::shared_ptr<State> state_;
    FakeHttpServer web_;
    FakeHttpServer token_;
};

// Opens the authorization page as a browser would and answers the code of
// the server's redirect; empty when it sent none.
std::string follow_consent(FakeOAuthServer& server, const std::string& authorization_url);

}  // namespace quillset::testing
