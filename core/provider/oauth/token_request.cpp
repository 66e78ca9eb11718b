#include "core/provider/oauth/token_request.hpp"

namespace quillset {

namespace {
constexpr std::string_view kUserAgent = "Quillset/1.0 (Desktop Context Sync)";
}

std::optional<Timestamp> expiry_after(Timestamp now, std::uint64_t lifetime_seconds) {
    const std::int64_t room = Timestamp::max_value().unix_seconds() - now.unix_seconds();
    if (room < 0 || lifetime_seconds > static_cast<std::uint64_t>(room)) return std::nullopt;
    return now.plus_seconds(static_cast<std::int64_t>(lifetime_seconds));
}

http::HttpRequest token_form_request(std::string url, const http::FormFields& form) {
    auto request = http::HttpRequest::post(std::move(url));
    request.header("User-Agent", std::string(kUserAgent));
    request.header("Accept", "application/json");
    request.form(form);
    return request;
}

}  // namespace quillset
