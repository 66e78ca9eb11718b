#include "core/provider/oauth/token_request.hpp"

namespace quillset {

namespace {
constexpr std::string_view kUserAgent = "Quillset/1.0 (Desktop Context Sync)";
}

http::HttpRequest token_form_request(std::string url, const http::FormFields& form) {
    auto request = http::HttpRequest::post(std::move(url));
    request.header("User-Agent", std::string(kUserAgent));
    request.header("Accept", "application/json");
    request.form(form);
    return request;
}

}  // namespace quillset
