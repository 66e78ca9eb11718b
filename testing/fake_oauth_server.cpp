#include "testing/fake_oauth_server.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/common/base64.hpp"
#include "core/provider/http/http_client.hpp"
#include "core/provider/http/url_encoding.hpp"
#include "core/provider/oauth/callback_request.hpp"
#include "core/provider/oauth/pkce.hpp"

namespace quillset::testing {

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

std::optional<std::string> last_value(const Fields& fields, std::string_view name) {
    std::optional<std::string> value;
    for (const auto& [key, field_value] : fields) {
        if (key == name) value = field_value;
    }
    return value;
}

// Google accepts any port and path on a loopback host for desktop clients.
bool is_loopback_redirect(std::string_view uri) {
    constexpr std::string_view kScheme = "http://";
    if (!uri.starts_with(kScheme)) return false;
    uri.remove_prefix(kScheme.size());
    const std::size_t authority_end = std::min(uri.find('/'), uri.find('?'));
    if (uri.find('#') != std::string_view::npos) return false;
    std::string_view authority = uri.substr(0, authority_end);
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.substr(colon).find(']') == std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
                return c >= '0' && c <= '9';
            })) {
            return false;
        }
        authority = authority.substr(0, colon);
    }
    return authority == "localhost" || authority == "127.0.0.1" || authority == "[::1]";
}

ScriptedResponse error_page(std::string_view error, std::string_view description) {
    return {400,
            {{"Content-Type", "text/html; charset=utf-8"}},
            fmt::format("<!DOCTYPE html><html><body><h1>Error 400: {}</h1><p>{}</p></body></html>", error, description)};
}

ScriptedResponse redirect_to(const std::string& redirect_uri, const http::FormFields& fields) {
    const char separator = redirect_uri.find('?') == std::string::npos ? '?' : '&';
    return {302, {{"Location", redirect_uri + separator + http::form_urlencode(fields)}}, ""};
}

ScriptedResponse token_error(std::string_view error, std::string_view description) {
    nlohmann::ordered_json body;
    body["error"] = error;
    body["error_description"] = description;
    return ScriptedResponse::json(400, body.dump());
}

struct Grant {
    std::string client_id;
    std::string redirect_uri;
    std::string code_challenge;
    std::string scope;
    bool offline = false;
    bool used = false;
};

}  // namespace

std::optional<std::string> OAuthServerRequest::field(std::string_view name) const { return last_value(fields, name); }

FakeOAuthOptions FakeOAuthOptions::google() {
    FakeOAuthOptions options;
    options.authorize_path = "/o/oauth2/v2/auth";
    options.token_path = "/token";
    options.client_id = "fake-google-client.apps.googleusercontent.com";
    options.offline_parameter = "access_type";
    options.default_scope = "https://www.googleapis.com/auth/drive.file";
    options.token_type = "Bearer";
    options.expires_in = 3599;
    return options;
}

FakeOAuthOptions FakeOAuthOptions::dropbox() {
    FakeOAuthOptions options;
    options.authorize_path = "/oauth2/authorize";
    options.token_path = "/oauth2/token";
    options.client_id = "fakedropboxkey";
    for (const int port : {8080, 8081, 8082, 18080}) {
        options.registered_redirect_uris.push_back(fmt::format("http://localhost:{}/callback", port));
    }
    options.offline_parameter = "token_access_type";
    options.default_scope = "account_info.read files.content.read files.content.write files.metadata.read";
    options.token_type = "bearer";
    options.expires_in = 14400;
    options.extra_token_fields = {{"uid", "4815162342"}, {"account_id", "dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc"}};
    return options;
}

struct FakeOAuthServer::State {
    explicit State(FakeOAuthOptions options) : options(std::move(options)) {}

    mutable std::mutex mutex;
    FakeOAuthOptions options;
    FakeConsent consent = FakeConsent::Grant;
    std::string denial_error = "access_denied";
    std::optional<std::string> denial_description;
    std::deque<ScriptedResponse> scripted_token_responses;
    std::map<std::string, Grant, std::less<>> codes;
    std::map<std::string, std::string, std::less<>> refresh_tokens;  // token -> scope
    std::vector<std::string> access_tokens;
    std::vector<OAuthServerRequest> log;
    std::size_t issued = 0;

    std::string next_value(std::string_view kind) { return fmt::format("fake-{}-{:04}", kind, ++issued); }

    bool redirect_allowed(const std::string& uri) const {
        if (options.registered_redirect_uris.empty()) return is_loopback_redirect(uri);
        return std::find(options.registered_redirect_uris.begin(), options.registered_redirect_uris.end(), uri) !=
               options.registered_redirect_uris.end();
    }

    ScriptedResponse logged(OAuthServerRequest::Endpoint endpoint, const RecordedRequest& request, Fields fields,
                            ScriptedResponse response) {
        const auto location = http::find_header(response.headers, "Location");
        log.push_back({endpoint, request, std::move(fields), response.status,
                       location ? std::optional<std::string>(*location) : std::nullopt});
        return response;
    }

    ScriptedResponse authorize(const RecordedRequest& request) {
        Fields fields = decode_form_pairs(request.query);
        std::lock_guard lock(mutex);
        ScriptedResponse response = authorize_answer(fields);
        return logged(OAuthServerRequest::Endpoint::Authorize, request, std::move(fields), std::move(response));
    }

    ScriptedResponse authorize_answer(const Fields& fields) {
        const auto value = [&fields](std::string_view name) { return last_value(fields, name).value_or(""); };

        if (value("client_id") != options.client_id) {
            return error_page("invalid_client", "The OAuth client was not found.");
        }
        const std::string redirect_uri = value("redirect_uri");
        if (!redirect_allowed(redirect_uri)) {
            return error_page("redirect_uri_mismatch", "The redirect URI is not registered for this client.");
        }
        http::FormFields answer;
        const std::optional<std::string> state = last_value(fields, "state");
        const auto with_state = [&answer, &state] {
            if (state) answer.push_back({"state", *state});
            return answer;
        };
        if (value("response_type") != "code") {
            answer.push_back({"error", "unsupported_response_type"});
            return redirect_to(redirect_uri, with_state());
        }
        if (value("code_challenge").empty() || value("code_challenge_method") != "S256") {
            answer.push_back({"error", "invalid_request"});
            answer.push_back({"error_description", "code_challenge with code_challenge_method S256 is required"});
            return redirect_to(redirect_uri, with_state());
        }

        switch (consent) {
            case FakeConsent::NeverRedirect:
                return {200, {{"Content-Type", "text/html; charset=utf-8"}},
                        "<!DOCTYPE html><html><body><h1>Sign in</h1><p>Choose an account to continue.</p></body></html>"};
            case FakeConsent::Deny:
                answer.push_back({"error", denial_error});
                if (denial_description) answer.push_back({"error_description", *denial_description});
                return redirect_to(redirect_uri, with_state());
            case FakeConsent::Grant:
            case FakeConsent::ChangeState:
                break;
        }
        const std::string code = next_value("code");
        const std::string scope = value("scope").empty() ? options.default_scope : value("scope");
        const bool offline = options.offline_parameter.empty() || value(options.offline_parameter) == "offline";
        codes[code] = Grant{options.client_id, redirect_uri, value("code_challenge"), scope, offline};
        answer.push_back({"code", code});
        if (consent == FakeConsent::ChangeState) {
            answer.push_back({"state", "changed-" + next_value("state")});
            return redirect_to(redirect_uri, answer);
        }
        return redirect_to(redirect_uri, with_state());
    }

    // Client authentication: HTTP Basic or the form's fields.
    std::optional<ScriptedResponse> check_client(const RecordedRequest& request, const Fields& fields) const {
        std::optional<std::string> id = last_value(fields, "client_id");
        std::optional<std::string> secret = last_value(fields, "client_secret");
        if (const auto header = request.header("Authorization"); header && header->starts_with("Basic ")) {
            const auto decoded = base64::decode(header->substr(6));
            const std::size_t colon = decoded ? decoded->find(':') : std::string::npos;
            if (colon == std::string::npos) return token_error("invalid_client", "Malformed Basic authorization.");
            id = decoded->substr(0, colon);
            secret = decoded->substr(colon + 1);
        }
        if (id != options.client_id) return token_error("invalid_client", "The OAuth client was not found.");
        if (options.client_secret && secret != options.client_secret) {
            return token_error("invalid_client", "Unauthorized");
        }
        return std::nullopt;
    }

    ScriptedResponse issue_tokens(const std::string& scope, bool with_refresh_token) {
        nlohmann::ordered_json body;
        access_tokens.push_back(next_value("access"));
        body["access_token"] = access_tokens.back();
        body["token_type"] = options.token_type;
        body["expires_in"] = options.expires_in;
        if (with_refresh_token) {
            const std::string refresh = next_value("refresh");
            refresh_tokens[refresh] = scope;
            body["refresh_token"] = refresh;
        }
        body["scope"] = scope;
        for (const auto& [key, value] : options.extra_token_fields.items()) body[key] = value;
        return ScriptedResponse::json(200, body.dump());
    }

    ScriptedResponse token(const RecordedRequest& request) {
        Fields fields = decode_form_pairs(request.body);
        std::lock_guard lock(mutex);
        ScriptedResponse response = token_answer(request, fields);
        return logged(OAuthServerRequest::Endpoint::Token, request, std::move(fields), std::move(response));
    }

    ScriptedResponse token_answer(const RecordedRequest& request, const Fields& fields) {
        if (!scripted_token_responses.empty()) {
            ScriptedResponse scripted = std::move(scripted_token_responses.front());
            scripted_token_responses.pop_front();
            return scripted;
        }
        const auto value = [&fields](std::string_view name) { return last_value(fields, name).value_or(""); };
        const std::string grant_type = value("grant_type");
        if (grant_type != "authorization_code" && grant_type != "refresh_token") {
            return token_error("unsupported_grant_type", "Invalid grant_type: " + grant_type);
        }
        if (auto refused = check_client(request, fields)) return *refused;

        if (grant_type == "refresh_token") {
            const auto found = refresh_tokens.find(value("refresh_token"));
            if (found == refresh_tokens.end()) return token_error("invalid_grant", "Token has been expired or revoked.");
            return issue_tokens(found->second, false);
        }
        const auto found = codes.find(value("code"));
        if (found == codes.end() || found->second.used) {
            return token_error("invalid_grant", "The authorization code is invalid or has expired.");
        }
        Grant& grant = found->second;
        if (value("redirect_uri") != grant.redirect_uri) return token_error("invalid_grant", "redirect_uri mismatch");
        const std::string verifier = value("code_verifier");
        if (verifier.empty()) return token_error("invalid_grant", "Missing code verifier.");
        if (pkce_code_challenge(verifier) != grant.code_challenge) {
            return token_error("invalid_grant", "Invalid code verifier.");
        }
        grant.used = true;
        return issue_tokens(grant.scope, grant.offline);
    }
};

FakeOAuthServer::FakeOAuthServer(FakeOAuthOptions options) : state_(std::make_shared<State>(std::move(options))) {
    web_.on("GET", state_->options.authorize_path,
            [state = state_](const RecordedRequest& request) { return state->authorize(request); });
    token_.on("POST", state_->options.token_path,
              [state = state_](const RecordedRequest& request) { return state->token(request); });
    const auto log_other = [state = state_](const RecordedRequest& request) {
        std::lock_guard lock(state->mutex);
        return state->logged(OAuthServerRequest::Endpoint::Other, request, {},
                             ScriptedResponse::json(404, R"({"error":"not_found"})"));
    };
    web_.set_fallback(log_other);
    token_.set_fallback(log_other);
}

FakeOAuthServer::~FakeOAuthServer() = default;

const FakeOAuthOptions& FakeOAuthServer::options() const { return state_->options; }
std::string FakeOAuthServer::web_base() const { return web_.base_url(); }
std::string FakeOAuthServer::token_base() const { return token_.base_url(); }
std::string FakeOAuthServer::authorization_endpoint() const { return web_base() + state_->options.authorize_path; }
std::string FakeOAuthServer::token_endpoint() const { return token_base() + state_->options.token_path; }

std::string FakeOAuthServer::authorization_url(const http::FormFields& query) const {
    return authorization_endpoint() + "?" + http::form_urlencode(query);
}

void FakeOAuthServer::set_consent(FakeConsent consent) {
    std::lock_guard lock(state_->mutex);
    state_->consent = consent;
}

void FakeOAuthServer::deny_with(std::string error, std::optional<std::string> description) {
    std::lock_guard lock(state_->mutex);
    state_->consent = FakeConsent::Deny;
    state_->denial_error = std::move(error);
    state_->denial_description = std::move(description);
}

void FakeOAuthServer::register_redirect_uri(std::string uri) {
    std::lock_guard lock(state_->mutex);
    state_->options.registered_redirect_uris.push_back(std::move(uri));
}

void FakeOAuthServer::script_token_response(ScriptedResponse response) {
    std::lock_guard lock(state_->mutex);
    state_->scripted_token_responses.push_back(std::move(response));
}

std::string FakeOAuthServer::issue_refresh_token(std::string scope) {
    std::lock_guard lock(state_->mutex);
    std::string token = state_->next_value("refresh");
    state_->refresh_tokens[token] = scope.empty() ? state_->options.default_scope : std::move(scope);
    return token;
}

void FakeOAuthServer::revoke_refresh_token(std::string_view token) {
    std::lock_guard lock(state_->mutex);
    if (const auto found = state_->refresh_tokens.find(token); found != state_->refresh_tokens.end()) {
        state_->refresh_tokens.erase(found);
    }
}

std::vector<std::string> FakeOAuthServer::issued_access_tokens() const {
    std::lock_guard lock(state_->mutex);
    return state_->access_tokens;
}

std::vector<OAuthServerRequest> FakeOAuthServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

void FakeOAuthServer::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

FakeHttpServer& FakeOAuthServer::web_server() { return web_; }
FakeHttpServer& FakeOAuthServer::token_server() { return token_; }

std::string follow_consent(FakeOAuthServer& server, const std::string& authorization_url) {
    const http::HttpClient browser;
    (void)browser.send(http::HttpRequest::get(authorization_url));
    const std::string location = server.requests().back().location.value_or("");
    const std::size_t at = location.find("code=");
    if (at == std::string::npos) return {};
    return location.substr(at + 5, location.find('&', at) - at - 5);
}

}  // namespace quillset::testing
