#include "core/provider/http/http_types.hpp"

#include <algorithm>

#include "core/common/unicode.hpp"
#include "core/provider/http/url_encoding.hpp"

namespace quillset::http {

std::string_view method_text(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get: return "GET";
        case HttpMethod::Post: return "POST";
        case HttpMethod::Put: return "PUT";
        case HttpMethod::Patch: return "PATCH";
        case HttpMethod::Delete: return "DELETE";
    }
    return "GET";
}

bool header_name_equals(std::string_view left, std::string_view right) {
    return std::ranges::equal(left, right, [](char a, char b) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
}

std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
    for (const auto& header : headers) {
        if (header_name_equals(header.name, name)) return std::string_view(header.value);
    }
    return std::nullopt;
}

HttpRequest& HttpRequest::header(std::string name, std::string value) {
    for (auto& existing : headers) {
        if (header_name_equals(existing.name, name)) {
            existing = {std::move(name), std::move(value)};
            return *this;
        }
    }
    headers.push_back({std::move(name), std::move(value)});
    return *this;
}

HttpRequest& HttpRequest::bearer(std::string_view token) {
    return header("Authorization", "Bearer " + std::string(token));
}

HttpRequest& HttpRequest::json(std::string json_text) {
    return raw_body(std::move(json_text), "application/json");
}

HttpRequest& HttpRequest::form(const FormFields& fields) {
    return raw_body(form_urlencode(fields), "application/x-www-form-urlencoded");
}

HttpRequest& HttpRequest::raw_body(std::string bytes, std::string content_type) {
    body = std::move(bytes);
    return header("Content-Type", std::move(content_type));
}

HttpRequest& HttpRequest::timeout(std::chrono::milliseconds total) {
    total_timeout = total;
    return *this;
}

HttpRequest& HttpRequest::on_fresh_connection() {
    fresh_connection = true;
    return *this;
}

std::expected<std::string_view, std::string> HttpResponse::bytes() const {
    if (body_error) return std::unexpected(*body_error);
    return std::string_view(body);
}

std::string HttpResponse::text() const {
    if (body_error) return {};
    return unicode::decode_lossy(body);
}

}  // namespace quillset::http
