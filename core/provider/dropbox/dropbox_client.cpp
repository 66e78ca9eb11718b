#include "core/provider/dropbox/dropbox_client.hpp"

#include <chrono>
#include <functional>

#include <fmt/format.h>

#include "core/common/json/codec.hpp"
#include "core/common/redaction.hpp"
#include "core/provider/dropbox/dropbox_errors.hpp"
#include "core/provider/http/answer_date.hpp"
#include "core/provider/http/retry_wait.hpp"
#include "core/provider/http/url_encoding.hpp"
#include "core/provider/oauth/token_request.hpp"
#include "core/provider/records/answer_reading.hpp"
#include "core/provider/records/answer_shape.hpp"

namespace quillset {
namespace {

using http::HttpRequest;
using http::HttpResponse;

// A longer wait is not waited out: one answer could otherwise hold a sync,
// its project guard and a worker thread for days.
constexpr std::chrono::seconds kLongestServiceWait{300};
// Dropbox's guides ask for exponential back-off with a random part where it names no wait.
const http::RetryWaits kRetryWaits{std::chrono::milliseconds(1000), kLongestServiceWait};

std::string without_trailing_slash(std::string url) {
    if (url.ends_with('/')) url.pop_back();
    return url;
}

// TAB, or a byte from 0x20 up other than DEL.
bool is_header_value(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c == 0x7F)) return false;
    }
    return true;
}

// Only TAB and visible ASCII.
bool is_visible_ascii(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

// What one of the five calls changes in the shared request loop.
struct CallFamily {
    std::string_view operation;      // in "Dropbox <operation> request failed: <e>"
    std::string_view status_prefix;  // in "<prefix> (HTTP <status>): <body>"
};

// The body text of a non-2xx answer as it appears in messages.
std::string shown(std::string_view body_text) { return redact_log_text(body_text); }

using ErrorAnswer = std::optional<DropboxErrorAnswer>;

// How a call reads an answer that is neither a success, a 401 nor a request
// to try again: its 404 and its route errors. None leaves the status error.
template <typename T>
using RouteRule = std::function<std::optional<Result<T>>(int status, const ErrorAnswer& error,
                                                         const std::string& body_text)>;
template <typename T>
using SuccessRule = std::function<Result<T>(const HttpResponse&)>;

// A 401 by its AuthError tag: only an expired token is worth renewing.
AppError unauthorized(const ErrorAnswer& error, std::string_view body_text) {
    const std::string tag = error ? error->tag : std::string();
    const auto refused = [](std::string message, ErrorReason why) {
        return AppError(ErrorCode::SecurityViolation, std::move(message)).because(why);
    };
    if (tag == "expired_access_token") {
        return refused("Dropbox access token expired (HTTP 401 expired_access_token)", ErrorReason::CredentialRejected);
    }
    if (tag == "invalid_access_token") {
        return refused("Dropbox access token is invalid or was revoked: reconnect Dropbox (HTTP 401 invalid_access_token)",
                       ErrorReason::ReconnectNeeded);
    }
    if (tag == "missing_scope") {
        return refused(fmt::format("Dropbox access lacks the permission '{}': reconnect Dropbox to grant it "
                                   "(HTTP 401 missing_scope)",
                                   redact_log_text(error->required_scope)),
                       ErrorReason::ScopeMissing);
    }
    if (tag == "user_suspended") {
        return refused("Dropbox account is suspended (HTTP 401 user_suspended)", ErrorReason::AccountSuspended);
    }
    return refused(fmt::format("Dropbox refused the access token: reconnect Dropbox (HTTP 401): {}", shown(body_text)),
                   ErrorReason::ReconnectNeeded);
}

// A write or delete Dropbox refused for a reason of WriteError (or LookupError)
// other than a conflict, naming the path and the reason.
AppError write_refused(std::string_view verb, std::string_view path, std::string_view reason,
                       std::string_view body_text) {
    if (reason == "insufficient_space") {
        return AppError::provider(
            fmt::format("Dropbox account is full: cannot {} '{}' (insufficient_space)", verb, path));
    }
    std::string_view why;
    if (reason == "no_write_permission") why = "the app may not write there";
    if (reason == "disallowed_name") why = "Dropbox does not allow this name";
    if (reason == "malformed_path") why = "Dropbox cannot use this path";
    if (reason == "team_folder") why = "team folders cannot be changed this way";
    if (why.empty()) {
        return AppError::provider(fmt::format("Dropbox refused to {} '{}': {} (HTTP 409): {}", verb, path, reason,
                                              shown(body_text)));
    }
    return AppError::provider(fmt::format("Dropbox refused to {} '{}': {} ({})", verb, path, reason, why));
}

// The wait before trying again: the Retry-After of the answer, else the
// retry_after of a rate limit's body, else exponential back-off from one
// second with jitter. None when Dropbox asks for more than is waited out.
std::optional<std::chrono::milliseconds> wait_before_retry(const DropboxClient& client, const HttpResponse& response,
                                                           const ErrorAnswer& error, unsigned retry) {
    std::optional<std::chrono::seconds> asked = http::retry_after(response);
    if (!asked && response.header("Retry-After")) {
        // Digits too many to hold are a wait far past the longest.
        const std::string_view value = *response.header("Retry-After");
        if (!value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos) {
            asked = std::chrono::seconds::max();
        }
    }
    if (!asked && error && error->retry_after) {
        asked = *error->retry_after > static_cast<std::uint64_t>(kLongestServiceWait.count())
                    ? std::chrono::seconds::max()
                    : std::chrono::seconds(*error->retry_after);
    }
    if (asked) {
        if (*asked > kLongestServiceWait) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(*asked);
    }
    return http::backoff(kRetryWaits, retry, client.http().jitter());
}

// The request loop of every call: sends, reads the answer, and tries again
// what Dropbox asks to have tried again (a rate limit, a contended write
// lock, server trouble) after the wait it names, while tries are left. A
// transport failure ends the call at once.
template <typename T>
Result<T> send_with_retry(const DropboxClient& client, const HttpRequest& request, const CallFamily& family,
                          const RouteRule<T>& route_rule, const SuccessRule<T>& on_success) {
    for (unsigned attempt = 0;; ++attempt) {
        const http::HttpResult sent = client.http().send(request);
        if (!sent) {
            return fail(AppError::provider(
                fmt::format("Dropbox {} request failed: {}", family.operation, sent.error().message)));
        }
        const HttpResponse& response = *sent;
        if (response.is_success()) return on_success(response);

        const std::string body_text = response.text();
        const int status = response.status;
        const ErrorAnswer error = read_dropbox_error(body_text);
        if (status == 401) return fail(unauthorized(error, body_text));

        const auto status_error = [&] {
            return fail(AppError::provider(
                fmt::format("{} (HTTP {}): {}", family.status_prefix, status, shown(body_text))));
        };
        const bool retryable = status == 429 || (status >= 500 && status <= 599) ||
                               (status == 409 && error && error->too_many_write_operations());
        if (!retryable) {
            if (auto decided = route_rule(status, error, body_text)) return std::move(*decided);
            return status_error();
        }
        if (attempt >= client.max_retries()) return status_error();
        const auto wait = wait_before_retry(client, response, error, attempt);
        if (!wait) return status_error();
        client.sleeper().sleep_for(*wait);
    }
}

// The route error of a lookup: a LookupError under "path".
bool is_missing(int status, const ErrorAnswer& error) {
    return status == 404 || (status == 409 && error && error->tag == "path" && error->reason == "not_found");
}

AppError resource_not_found(int status, std::string_view body_text) {
    return AppError(ErrorCode::NotFound, fmt::format("Dropbox resource not found (HTTP {}): {}", status, shown(body_text)));
}

HttpRequest json_call(const std::string& url, std::string_view access_token, std::string body) {
    HttpRequest request = HttpRequest::post(url);
    request.headers = dropbox_request_headers(access_token);
    request.json(std::move(body));
    return request;
}

// The "Dropbox-API-Arg" header of a content call, or its error; nothing is sent on failure.
Result<std::string> api_arg(json::Writer writer) {
    auto text = std::move(writer).finish();
    if (!text) return fail(ErrorCode::SerializationError, "Failed to serialize Dropbox-API-Arg: " + text.error().message);
    std::string value = dropbox_ascii_json(*text);
    if (!is_header_value(value)) {
        return fail(AppError::provider("Invalid Dropbox-API-Arg header value: failed to parse header value"));
    }
    return value;
}

void append_unicode_escape(std::string& out, std::uint32_t unit) {
    out += fmt::format("\\u{:04x}", unit);
}

}  // namespace

void DropboxWriteMode::write_json(json::Writer& writer) const {
    writer.begin_object();
    writer.key(".tag");
    switch (kind_) {
        case Kind::Add: writer.string("add"); break;
        case Kind::Overwrite: writer.string("overwrite"); break;
        case Kind::Update:
            writer.string("update");
            writer.key("update");
            writer.string(rev_);
            break;
    }
    writer.end_object();
}

http::HttpClientOptions DropboxClient::default_http_options() {
    http::HttpClientOptions options;
    options.total_timeout = std::chrono::seconds(30);
    // No limit of its own on connecting: the total time-out covers it.
    options.connect_timeout = options.total_timeout;
    return options;
}

DropboxClient::DropboxClient(std::string api_base, std::string content_base, std::string authorize_url,
                             http::HttpClientOptions options)
    : api_base_(without_trailing_slash(std::move(api_base))),
      content_base_(without_trailing_slash(std::move(content_base))),
      authorize_url_(std::move(authorize_url)),
      token_url_(api_base_ + "/oauth2/token"),
      http_(std::move(options)) {}

http::HttpHeaders dropbox_request_headers(std::string_view access_token) {
    http::HttpHeaders headers{{"User-Agent", std::string(DropboxClient::kUserAgent)}, {"Accept", "application/json"}};
    std::string authorization = fmt::format("Bearer {}", access_token);
    if (is_header_value(authorization)) headers.push_back({"Authorization", std::move(authorization)});
    return headers;
}

std::string dropbox_ascii_json(std::string_view compact_json) {
    std::string out;
    out.reserve(compact_json.size());
    std::size_t i = 0;
    while (i < compact_json.size()) {
        const auto lead = static_cast<unsigned char>(compact_json[i]);
        if (lead < 0x7F) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // The writer emits valid UTF-8 only; DEL and every multi-byte character are escaped.
        std::size_t length = 1;
        std::uint32_t code = lead;
        if (lead >= 0xF0) {
            length = 4;
            code = lead & 0x07U;
        } else if (lead >= 0xE0) {
            length = 3;
            code = lead & 0x0FU;
        } else if (lead >= 0xC0) {
            length = 2;
            code = lead & 0x1FU;
        }
        for (std::size_t k = 1; k < length && i + k < compact_json.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(compact_json[i + k]) & 0x3FU);
        }
        if (code > 0xFFFF) {
            const std::uint32_t offset = code - 0x10000;
            append_unicode_escape(out, 0xD800 + (offset >> 10));
            append_unicode_escape(out, 0xDC00 + (offset & 0x3FF));
        } else {
            append_unicode_escape(out, code);
        }
        i += length;
    }
    return out;
}

std::string DropboxClient::build_dropbox_authorize_url(std::string_view client_id, std::string_view redirect_uri,
                                                       const PkcePair& pkce,
                                                       const std::optional<std::vector<std::string>>& scopes) const {
    std::string scope_text;
    bool first = true;
    const auto add_scope = [&](std::string_view scope) {
        if (!first) scope_text += ' ';
        first = false;
        scope_text += scope;
    };
    if (scopes) {
        for (const auto& scope : *scopes) add_scope(scope);
    } else {
        for (const auto scope : kDefaultScopes) add_scope(scope);
    }
    using http::percent_encode;
    return fmt::format(
        "{}?client_id={}&redirect_uri={}&response_type=code&token_access_type=offline&code_challenge={}"
        "&code_challenge_method=S256&state={}&scope={}",
        authorize_url_, percent_encode(client_id), percent_encode(redirect_uri), percent_encode(pkce.code_challenge),
        percent_encode(pkce.state), percent_encode(scope_text));
}

Result<DropboxTokenResponse> DropboxClient::exchange_code(std::string_view client_id,
                                                          const std::optional<std::string>& client_secret,
                                                          std::string_view code, std::string_view code_verifier,
                                                          std::string_view redirect_uri) const {
    http::FormFields form{{"code", std::string(code)},
                          {"grant_type", "authorization_code"},
                          {"client_id", std::string(client_id)},
                          {"code_verifier", std::string(code_verifier)},
                          {"redirect_uri", std::string(redirect_uri)}};
    if (client_secret) form.push_back({"client_secret", *client_secret});
    return post_token_form<DropboxTokenResponse>(http_, token_url_, form,
                                                 {"Dropbox", "OAuth token", "OAuth token exchange"}, TokenResend::Never);
}

Result<DropboxAccount> DropboxClient::get_current_account(std::string_view access_token) const {
    const CallFamily family{"get_current_account", "Dropbox API error"};
    // The endpoint takes no arguments: its body is a JSON null.
    const HttpRequest request = json_call(api_base_ + "/2/users/get_current_account", access_token, "null");
    const RouteRule<DropboxAccount> rule = [](int status, const ErrorAnswer&,
                                              const std::string& body_text) -> std::optional<Result<DropboxAccount>> {
        if (status == 404) return fail(resource_not_found(status, body_text));
        return std::nullopt;
    };
    return send_with_retry<DropboxAccount>(*this, request, family, rule, [](const HttpResponse& response) {
        return read_dropbox_answer<DropboxAccount>(response.bytes().value_or(""));
    });
}

Result<std::optional<DropboxMetadata>> DropboxClient::get_metadata(std::string_view access_token,
                                                                   std::string_view path) const {
    auto found = look_up(access_token, path);
    if (!found) return fail(std::move(found.error()));
    return std::move(found->metadata);
}

Result<DropboxLookup> DropboxClient::look_up(std::string_view access_token, std::string_view path) const {
    using Answer = DropboxLookup;
    json::Writer body;
    body.begin_object();
    body.key("include_deleted");
    body.boolean(false);
    body.key("include_has_explicit_shared_members");
    body.boolean(false);
    body.key("include_media_info");
    body.boolean(false);
    body.key("path");
    body.string(path);
    body.end_object();
    auto text = std::move(body).finish();
    if (!text) return fail(ErrorCode::SerializationError, "Failed to serialize get_metadata payload: " + text.error().message);

    const CallFamily family{"get_metadata", "Dropbox get_metadata failed"};
    const RouteRule<Answer> rule = [](int status, const ErrorAnswer& error,
                                      const std::string&) -> std::optional<Result<Answer>> {
        if (is_missing(status, error)) return Answer();
        return std::nullopt;
    };
    return send_with_retry<Answer>(
        *this, json_call(api_base_ + "/2/files/get_metadata", access_token, std::move(*text)), family, rule,
        [](const HttpResponse& response) -> Result<Answer> {
            auto metadata = json::parse<DropboxMetadata>(response.bytes().value_or(""));
            if (!metadata) {
                return fail(ErrorCode::SerializationError,
                            "Failed to parse Dropbox metadata: " + metadata.error().to_string());
            }
            return Answer{std::move(*metadata), http::answer_date(response)};
        });
}

namespace {

// A page of a folder listing, with the Date of its answer; none for a route
// error that `is_restart` (its answer) says to list afresh on.
Result<std::optional<DropboxFolderPage>> send_listing(
    const DropboxClient& client, const std::string& url, std::string_view access_token, json::Writer writer,
    const CallFamily& family, const std::function<bool(int, const ErrorAnswer&)>& is_restart) {
    using Answer = std::optional<DropboxFolderPage>;
    auto body = std::move(writer).finish();
    if (!body) {
        return fail(ErrorCode::SerializationError,
                    fmt::format("Failed to serialize {} payload: {}", family.operation, body.error().message));
    }
    const RouteRule<Answer> rule = [&](int status, const ErrorAnswer& error,
                                       const std::string&) -> std::optional<Result<Answer>> {
        if (is_restart(status, error)) return Answer();
        return std::nullopt;
    };
    return send_with_retry<Answer>(client, json_call(url, access_token, std::move(*body)), family, rule,
                                   [](const HttpResponse& response) -> Result<Answer> {
                                       auto page = read_dropbox_answer<DropboxFolderPage>(response.bytes().value_or(""));
                                       if (!page) return fail(std::move(page.error()));
                                       page->answered_at = http::answer_date(response);
                                       return Answer(std::move(*page));
                                   });
}

}  // namespace

Result<std::optional<DropboxFolderPage>> DropboxClient::list_folder(std::string_view access_token,
                                                                    std::string_view path) const {
    json::Writer body;
    body.begin_object();
    body.key("include_deleted");
    body.boolean(false);
    body.key("include_media_info");
    body.boolean(false);
    body.key("path");
    body.string(path);
    body.key("recursive");
    body.boolean(true);
    body.end_object();
    // ListFolderError: a LookupError under "path".
    return send_listing(*this, api_base_ + "/2/files/list_folder", access_token, std::move(body),
                        {"list_folder", "Dropbox list_folder failed"}, is_missing);
}

Result<std::optional<DropboxFolderPage>> DropboxClient::list_folder_continue(std::string_view access_token,
                                                                             std::string_view cursor) const {
    json::Writer body;
    body.begin_object();
    body.key("cursor");
    body.string(cursor);
    body.end_object();
    // ListFolderContinueError: "reset", or a LookupError under "path".
    return send_listing(*this, api_base_ + "/2/files/list_folder/continue", access_token, std::move(body),
                        {"list_folder/continue", "Dropbox list_folder/continue failed"},
                        [](int status, const ErrorAnswer& error) {
                            return (status == 409 && error && error->tag == "reset") || is_missing(status, error);
                        });
}

Result<std::pair<std::string, DropboxMetadata>> DropboxClient::download_file(std::string_view access_token,
                                                                             std::string_view path) const {
    using Answer = std::pair<std::string, DropboxMetadata>;
    json::Writer arg;
    arg.begin_object();
    arg.key("path");
    arg.string(path);
    arg.end_object();
    auto header = api_arg(std::move(arg));
    if (!header) return fail(std::move(header.error()));

    HttpRequest request = HttpRequest::post(content_base_ + "/2/files/download");
    request.headers = dropbox_request_headers(access_token);
    request.header("Accept", "application/octet-stream");
    request.header("Dropbox-API-Arg", std::move(*header));

    const CallFamily family{"download_file", "Dropbox download_file failed"};
    const std::string shown_path(path);
    const RouteRule<Answer> rule = [&shown_path](int status, const ErrorAnswer& error,
                                                 const std::string& body_text) -> std::optional<Result<Answer>> {
        if (is_missing(status, error)) {
            return fail(ErrorCode::NotFound,
                        fmt::format("Dropbox file '{}' not found: {}", shown_path, shown(body_text)));
        }
        return std::nullopt;
    };
    return send_with_retry<Answer>(*this, request, family, rule, [](const HttpResponse& response) -> Result<Answer> {
        // Metadata that cannot be read never fails a download: the content is what callers need.
        const auto result = response.header("dropbox-api-result");
        const std::string_view text = result && is_visible_ascii(*result) ? *result : std::string_view("{}");
        DropboxMetadata metadata = json::parse<DropboxMetadata>(text).value_or(DropboxMetadata{});
        // Bytes cut short must never pass for the file's content.
        const auto bytes = response.bytes();
        if (!bytes) return fail(AppError::provider("Failed to read Dropbox download body: " + bytes.error()));
        return Answer(std::string(*bytes), std::move(metadata));
    });
}

Result<void> DropboxClient::delete_file(std::string_view access_token, std::string_view path,
                                        const std::optional<std::string>& parent_rev) const {
    json::Writer body;
    body.begin_object();
    if (parent_rev) {
        body.key("parent_rev");
        body.string(*parent_rev);
    }
    body.key("path");
    body.string(path);
    body.end_object();
    auto text = std::move(body).finish();
    if (!text) return fail(ErrorCode::SerializationError, "Failed to serialize delete_v2 payload: " + text.error().message);

    const CallFamily family{"delete_file", "Dropbox delete_file failed"};
    const std::string shown_path(path);
    // DeleteError: path_lookup (a LookupError) or path_write (a WriteError).
    const RouteRule<void> rule = [&shown_path](int status, const ErrorAnswer& error,
                                               const std::string& body_text) -> std::optional<Result<void>> {
        if (status == 404) return Result<void>();
        if (status != 409 || !error || error->reason.empty()) return std::nullopt;
        if (error->tag == "path_lookup" && error->reason == "not_found") return Result<void>();
        if (error->tag == "path_write" && error->reason == "conflict") {
            return fail(ErrorCode::ConflictError,
                        fmt::format("Dropbox delete revision conflict (HTTP 409 Conflict): {}", shown(body_text)));
        }
        if (error->tag == "path_lookup" || error->tag == "path_write") {
            return fail(write_refused("delete", shown_path, error->reason, body_text));
        }
        return std::nullopt;
    };
    return send_with_retry<void>(*this, json_call(api_base_ + "/2/files/delete_v2", access_token, std::move(*text)),
                                 family, rule, [](const HttpResponse&) { return Result<void>(); });
}

Result<DropboxMetadata> DropboxClient::upload_file(std::string_view access_token, std::string_view path,
                                                   const DropboxWriteMode& mode, std::string content) const {
    json::Writer arg;
    arg.begin_object();
    arg.key("autorename");
    arg.boolean(false);
    arg.key("mode");
    mode.write_json(arg);
    arg.key("mute");
    arg.boolean(false);
    arg.key("path");
    arg.string(path);
    arg.key("strict_conflict");
    arg.boolean(false);
    arg.end_object();
    auto header = api_arg(std::move(arg));
    if (!header) return fail(std::move(header.error()));

    HttpRequest request = HttpRequest::post(content_base_ + "/2/files/upload");
    request.headers = dropbox_request_headers(access_token);
    request.raw_body(std::move(content), "application/octet-stream");
    request.header("Dropbox-API-Arg", std::move(*header));

    const CallFamily family{"upload_file", "Dropbox API error"};
    const std::string shown_path(path);
    // UploadError: "path" holds an UploadWriteFailed, its WriteError as "reason".
    const RouteRule<DropboxMetadata> rule =
        [&shown_path](int status, const ErrorAnswer& error,
                      const std::string& body_text) -> std::optional<Result<DropboxMetadata>> {
        if (status == 404) return fail(resource_not_found(status, body_text));
        if (status != 409 || !error || error->tag.empty()) return std::nullopt;
        if (error->tag == "path" && error->reason == "conflict") {
            return fail(ErrorCode::ConflictError,
                        fmt::format("Dropbox concurrency revision conflict (HTTP 409 Conflict): {}", shown(body_text)));
        }
        const std::string& reason = error->tag == "path" && !error->reason.empty() ? error->reason : error->tag;
        return fail(write_refused("write", shown_path, reason, body_text));
    };
    return send_with_retry<DropboxMetadata>(*this, request, family, rule,
                                            [](const HttpResponse& response) -> Result<DropboxMetadata> {
        const std::string body(response.bytes().value_or(""));
        auto stored = read_dropbox_answer<DropboxMetadata>(body);
        if (!stored) return stored;
        // What a sync records of an upload: where the file went and its revision.
        const auto blank = [](const std::optional<std::string>& text) { return !text || text->empty(); };
        std::string lacking;
        if (blank(stored->rev)) lacking = "rev";
        if (blank(stored->path_lower) && blank(stored->path_display)) lacking += lacking.empty() ? "path" : " and path";
        if (!lacking.empty()) {
            return fail(AppError::provider(
                fmt::format("Dropbox upload_file answer has no {}: {}", lacking, answer_shape(body))));
        }
        return stored;
    });
}

}  // namespace quillset
