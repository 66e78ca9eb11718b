#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/common/error.hpp"
#include "core/common/json/codec.hpp"
#include "core/common/redaction.hpp"
#include "core/common/time.hpp"
#include "core/provider/http/http_client.hpp"
#include "core/provider/records/answer_shape.hpp"

namespace quillset {

// How one token request is named in its three failure messages:
// "Failed to send <service> <request> request: ...",
// "<service> <failure> failed (HTTP n): <body>" and
// "Failed to parse <service> <request> response: ... . Body: <body>".
struct TokenRequestWording {
    std::string_view service;
    std::string_view request;
    std::string_view failure;
};

// Now plus a token's lifetime; none when the sum lies beyond the latest time kept.
std::optional<Timestamp> expiry_after(Timestamp now, std::uint64_t lifetime_seconds);

// The POST of a token form with User-Agent and Accept and no Authorization.
http::HttpRequest token_form_request(std::string url, const http::FormFields& form);

// Whether the transport may send the form again on its own.
enum class TokenResend : std::uint8_t {
    Allowed,
    // An authorization code is good for one exchange: a form the transport
    // resent after its reused connection died unanswered would spend it twice.
    Never,
};

// Sends the form once and reads the answer as `Record`. Answer bodies can
// quote tokens back, so every message carries them redacted. An answer whose
// access token is empty is a failure: nothing could be signed in with it.
template <typename Record>
Result<Record> post_token_form(const http::HttpClient& http, std::string url, const http::FormFields& form,
                               const TokenRequestWording& wording, TokenResend resend = TokenResend::Allowed) {
    http::HttpRequest request = token_form_request(std::move(url), form);
    if (resend == TokenResend::Never) request.on_fresh_connection();
    auto answered = http.send(request);
    if (!answered) {
        return fail(ErrorCode::ProviderError, fmt::format("Failed to send {} {} request: {}", wording.service,
                                                          wording.request, answered.error().message));
    }
    const std::string body = answered->text();
    if (!answered->is_success()) {
        return fail(ErrorCode::SecurityViolation, fmt::format("{} {} failed (HTTP {}): {}", wording.service,
                                                              wording.failure, answered->status,
                                                              redact_log_text(body)));
    }
    auto record = json::parse<Record>(body);
    if (!record) {
        return fail(ErrorCode::SerializationError,
                    fmt::format("Failed to parse {} {} response: {}. Body: {}", wording.service, wording.request,
                                record.error().to_string(), redact_log_text(body)));
    }
    if (record->access_token.empty()) {
        return fail(ErrorCode::ProviderError, fmt::format("{} {} response carries no access token: {}", wording.service,
                                                          wording.request, answer_shape(body)));
    }
    return std::move(*record);
}

}  // namespace quillset
