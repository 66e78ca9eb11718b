#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillset::http {

enum class HttpMethod : std::uint8_t { Get, Post, Put, Patch, Delete };

// "GET", "POST", ...
std::string_view method_text(HttpMethod method);

struct HttpHeader {
    std::string name;
    std::string value;

    bool operator==(const HttpHeader&) const = default;
};

// Kept in the order given; names compare without regard to ASCII case.
using HttpHeaders = std::vector<HttpHeader>;

bool header_name_equals(std::string_view left, std::string_view right);

// The first value of a header, matched case-insensitively.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name);

struct FormField {
    std::string name;
    std::string value;
};
using FormFields = std::vector<FormField>;

// A piece of an answer's body as it arrives, with the answer's status and
// headers (complete by then).
struct HttpBodyPiece {
    int status = 0;
    const HttpHeaders& headers;
    std::string_view bytes;
};

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    HttpHeaders headers;
    // Absent: no body at all. Present (even empty): sent with a Content-Length.
    std::optional<std::string> body;
    // Replaces the client's total time-out for this request only.
    std::optional<std::chrono::milliseconds> total_timeout;
    // Sees the final answer's body piece by piece (never a redirect that is
    // followed); the whole body is still collected in the response.
    std::function<void(const HttpBodyPiece&)> on_body_piece;
    // Sent on a connection of its own, never one kept from earlier requests:
    // curl resends a request whose reused connection died before any answer,
    // which a request that must reach the server at most once cannot allow.
    bool fresh_connection = false;

    static HttpRequest get(std::string url) { return make(HttpMethod::Get, std::move(url)); }
    static HttpRequest post(std::string url) { return make(HttpMethod::Post, std::move(url)); }
    static HttpRequest put(std::string url) { return make(HttpMethod::Put, std::move(url)); }
    static HttpRequest patch(std::string url) { return make(HttpMethod::Patch, std::move(url)); }
    static HttpRequest del(std::string url) { return make(HttpMethod::Delete, std::move(url)); }

    // A header of the same name set earlier on this request is replaced in place.
    HttpRequest& header(std::string name, std::string value);
    // "Authorization: Bearer <token>", the token sent as given.
    HttpRequest& bearer(std::string_view token);
    // The body with "Content-Type: application/json".
    HttpRequest& json(std::string json_text);
    // The fields form-encoded, with "Content-Type: application/x-www-form-urlencoded".
    HttpRequest& form(const FormFields& fields);
    HttpRequest& raw_body(std::string bytes, std::string content_type);
    HttpRequest& timeout(std::chrono::milliseconds total);
    HttpRequest& on_fresh_connection();

private:
    static HttpRequest make(HttpMethod method, std::string url) {
        HttpRequest request;
        request.method = method;
        request.url = std::move(url);
        return request;
    }
};

// What an answered request brought back. When the status line and headers
// arrived but the body did not arrive whole, `body_error` says why and
// `body` holds what did arrive.
struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    std::string body;
    std::optional<std::string> body_error;
    // The URL that answered, after any redirects.
    std::string url;

    bool is_success() const { return status >= 200 && status <= 299; }
    std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
    // The whole body, or the reason it could not be read.
    std::expected<std::string_view, std::string> bytes() const;
    // The body as UTF-8 text, invalid sequences replaced by U+FFFD; empty when the body failed.
    std::string text() const;
};

enum class HttpFailureKind : std::uint8_t {
    InvalidRequest,  // refused before anything was sent
    Connect,         // name lookup or connection failed
    Tls,
    Timeout,
    TooManyRedirects,
    Transport,  // anything else before an answer arrived
};

// No answer arrived.
struct HttpFailure {
    HttpFailureKind kind;
    std::string message;
};

using HttpResult = std::expected<HttpResponse, HttpFailure>;

}  // namespace quillset::http
