#include "core/provider/http/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/logging/log.hpp"

namespace quillset::http {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kHttpLogTarget = "quillset_core::http";

// Without a working TLS and network layer the program cannot do its work at
// all, so a client that cannot be built stops the program.
[[noreturn]] void fail_to_build(std::string_view cause) {
    fmt::print(stderr, "Fatal: the HTTP client cannot be built: {}\n", cause);
    std::abort();
}

void ensure_curl_initialized() {
    static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialized != CURLE_OK) fail_to_build(curl_easy_strerror(initialized));
}

bool is_token_char(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::optional<HttpFailure> check_header(const HttpHeader& header) {
    if (header.name.empty() || !std::ranges::all_of(header.name, is_token_char)) {
        return HttpFailure{HttpFailureKind::InvalidRequest, fmt::format("invalid header name '{}'", header.name)};
    }
    // The value itself is never repeated: it may be a credential.
    if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        return HttpFailure{HttpFailureKind::InvalidRequest,
                           fmt::format("header '{}' has a value holding CR, LF or NUL", header.name)};
    }
    return std::nullopt;
}

std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// One request/answer exchange on the wire, filled by curl's callbacks.
struct Exchange {
    int status = 0;
    bool headers_done = false;
    HttpHeaders headers;
    std::string body;
    std::optional<std::string> body_error;
    const std::function<void(const HttpBodyPiece&)>* on_body_piece = nullptr;
};

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t on_header(char* buffer, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const size_t length = size * count;
    std::string_view line(buffer, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (line.starts_with("HTTP/")) {
        // A new status line: an interim (1xx) answer or the final one.
        const auto* on_body_piece = exchange.on_body_piece;
        exchange = Exchange{};
        exchange.on_body_piece = on_body_piece;
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            int status = 0;
            for (size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
                if (line[i] < '0' || line[i] > '9') break;
                status = status * 10 + (line[i] - '0');
            }
            exchange.status = status;
        }
    } else if (exchange.headers_done) {
        // Trailers after a chunked body are not part of the answer's headers.
    } else if (line.empty()) {
        if (exchange.status >= 200) exchange.headers_done = true;
    } else if ((line.front() == ' ' || line.front() == '\t') && !exchange.headers.empty()) {
        auto& value = exchange.headers.back().value;
        value += ' ';
        value += trim_ows(line);
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        exchange.headers.push_back({std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    exchange.body.append(data, size * count);
    const bool followed = is_redirect(exchange.status) && find_header(exchange.headers, "Location");
    if (exchange.on_body_piece && *exchange.on_body_piece && !followed) {
        (*exchange.on_body_piece)(HttpBodyPiece{exchange.status, exchange.headers, std::string_view(data, size * count)});
    }
    return size * count;
}

HttpFailureKind failure_kind(CURLcode code) {
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_FUNCTION_ARGUMENT:
            return HttpFailureKind::InvalidRequest;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return HttpFailureKind::Connect;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpFailureKind::Timeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return HttpFailureKind::Tls;
        default:
            return HttpFailureKind::Transport;
    }
}

std::string curl_message(CURLcode code, const char* error_buffer) {
    if (error_buffer != nullptr && error_buffer[0] != '\0') return error_buffer;
    return curl_easy_strerror(code);
}

// Scheme, host and port of a URL, as curl parses it.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

class UrlHandle {
public:
    UrlHandle() : handle_(curl_url()) {}
    ~UrlHandle() { curl_url_cleanup(handle_); }
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;

    bool set(std::string_view url) { return curl_url_set(handle_, CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK; }
    std::string get(CURLUPart part, unsigned flags = 0) const {
        char* value = nullptr;
        std::string out;
        if (curl_url_get(handle_, part, &value, flags) == CURLUE_OK && value != nullptr) out = value;
        curl_free(value);
        return out;
    }
    Origin origin() const {
        std::string host = get(CURLUPART_HOST);
        std::ranges::transform(host, host.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
        return {get(CURLUPART_SCHEME), std::move(host), get(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
    }

private:
    CURLU* handle_;
};

void remove_header(HttpHeaders& headers, std::string_view name) {
    std::erase_if(headers, [&](const HttpHeader& header) { return header_name_equals(header.name, name); });
}

class HeaderList {
public:
    HeaderList() = default;
    ~HeaderList() { curl_slist_free_all(list_); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;

    void add(const std::string& line) { list_ = curl_slist_append(list_, line.c_str()); }
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

}  // namespace

struct HttpClient::Impl {
    HttpClientOptions options;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
    std::mutex pool_mutex;
    std::vector<CURL*> idle;

    explicit Impl(HttpClientOptions opts) : options(std::move(opts)) {
        ensure_curl_initialized();
        share = curl_share_init();
        if (share == nullptr) fail_to_build("no connection share");
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    ~Impl() {
        for (CURL* handle : idle) curl_easy_cleanup(handle);
        curl_share_cleanup(share);
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->share_locks.at(static_cast<size_t>(data)).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->share_locks.at(static_cast<size_t>(data)).unlock();
    }

    // The most recently used handle first: its connection is the one most likely still open.
    CURL* acquire() {
        {
            std::lock_guard guard(pool_mutex);
            if (!idle.empty()) {
                CURL* handle = idle.back();
                idle.pop_back();
                return handle;
            }
        }
        CURL* handle = curl_easy_init();
        if (handle != nullptr) curl_easy_setopt(handle, CURLOPT_SHARE, share);
        return handle;
    }

    void release(CURL* handle) {
        {
            std::lock_guard guard(pool_mutex);
            if (idle.size() < options.max_idle_handles) {
                idle.push_back(handle);
                return;
            }
        }
        curl_easy_cleanup(handle);
    }

    HttpHeaders merged_headers(const HttpRequest& request) const {
        HttpHeaders headers;
        for (const auto& header : options.default_headers) {
            if (!find_header(request.headers, header.name)) headers.push_back(header);
        }
        headers.insert(headers.end(), request.headers.begin(), request.headers.end());
        return headers;
    }

    HttpResult send(const HttpRequest& request);
    std::expected<Exchange, HttpFailure> perform(CURL* handle, HttpMethod method, const std::string& url,
                                                 const HttpHeaders& headers, const std::optional<std::string>& body,
                                                 std::chrono::milliseconds remaining,
                                                 const std::function<void(const HttpBodyPiece&)>& on_body_piece,
                                                 bool fresh_connection);
};

std::expected<Exchange, HttpFailure> HttpClient::Impl::perform(CURL* handle, HttpMethod method, const std::string& url,
                                                               const HttpHeaders& headers,
                                                               const std::optional<std::string>& body,
                                                               std::chrono::milliseconds remaining,
                                                               const std::function<void(const HttpBodyPiece&)>& on_body_piece,
                                                               bool fresh_connection) {
    curl_easy_reset(handle);
    Exchange exchange;
    exchange.on_body_piece = &on_body_piece;
    char error_buffer[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, 5L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(remaining.count(), 1)));
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    if (fresh_connection) {
        curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    }

    const bool sends_body = body.has_value() || method == HttpMethod::Post || method == HttpMethod::Put ||
                            method == HttpMethod::Patch;
    if (sends_body) {
        const std::string_view bytes = body ? std::string_view(*body) : std::string_view();
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, bytes.data());
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    if (method != HttpMethod::Get && method != HttpMethod::Post) {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method_text(method).data());
    }

    HeaderList list;
    for (const auto& header : headers) {
        // "Name;" is curl's way of sending a header with an empty value.
        list.add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    // curl would otherwise add headers of its own choosing.
    list.add("Expect:");
    if (sends_body && !find_header(headers, "Content-Type")) list.add("Content-Type:");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());

    const CURLcode code = curl_easy_perform(handle);
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        exchange.status = static_cast<int>(status);
        return exchange;
    }
    if (exchange.headers_done) {
        // The answer arrived; only its body did not.
        exchange.body_error = curl_message(code, error_buffer);
        return exchange;
    }
    return std::unexpected(HttpFailure{failure_kind(code), curl_message(code, error_buffer)});
}

HttpResult HttpClient::Impl::send(const HttpRequest& request) {
    HttpHeaders headers = merged_headers(request);
    for (const auto& header : headers) {
        if (auto failure = check_header(header)) return std::unexpected(std::move(*failure));
    }

    UrlHandle current;
    if (!current.set(request.url)) {
        return std::unexpected(HttpFailure{HttpFailureKind::InvalidRequest, "invalid URL"});
    }
    const Origin first_origin = current.origin();
    std::string url = request.url;
    HttpMethod method = request.method;
    std::optional<std::string> body = request.body;

    const auto total = request.total_timeout.value_or(options.total_timeout);
    const auto deadline = SteadyClock::now() + total;

    CURL* handle = acquire();
    if (handle == nullptr) return std::unexpected(HttpFailure{HttpFailureKind::Transport, "cannot create a transfer"});
    const std::unique_ptr<CURL, std::function<void(CURL*)>> lease(handle, [this](CURL* used) { release(used); });
    for (int redirects = 0;; ++redirects) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (remaining.count() <= 0) {
            return std::unexpected(HttpFailure{HttpFailureKind::Timeout, "total time-out reached while following redirects"});
        }
        auto exchange =
            perform(handle, method, url, headers, body, remaining, request.on_body_piece, request.fresh_connection);
        if (!exchange) {
            return std::unexpected(std::move(exchange.error()));
        }

        const auto location = find_header(exchange->headers, "Location");
        if (!is_redirect(exchange->status) || !location || exchange->body_error) {
            return HttpResponse{exchange->status, std::move(exchange->headers), std::move(exchange->body),
                                std::move(exchange->body_error), std::move(url)};
        }
        if (redirects >= options.max_redirects) {
            return std::unexpected(HttpFailure{HttpFailureKind::TooManyRedirects, "too many redirects"});
        }
        // A relative Location resolves against the URL that answered.
        if (!current.set(*location)) {
            return std::unexpected(HttpFailure{HttpFailureKind::InvalidRequest, "invalid redirect location"});
        }
        const Origin next_origin = current.origin();
        if (next_origin.scheme != "http" && next_origin.scheme != "https") {
            return std::unexpected(HttpFailure{HttpFailureKind::InvalidRequest, "redirect to a scheme other than http or https"});
        }
        if (!(next_origin == first_origin)) {
            remove_header(headers, "Authorization");
            remove_header(headers, "Cookie");
            remove_header(headers, "Proxy-Authorization");
        }
        const int status = exchange->status;
        if (status == 303 || ((status == 301 || status == 302) && method == HttpMethod::Post)) {
            method = HttpMethod::Get;
            body.reset();
            remove_header(headers, "Content-Type");
            remove_header(headers, "Content-Length");
        }
        url = current.get(CURLUPART_URL);
    }
}

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

HttpResult HttpClient::send(const HttpRequest& request) const {
    HttpResult result = impl_->send(request);
    // The query is left out: it may carry codes or keys.
    const std::string_view url = std::string_view(request.url).substr(0, request.url.find('?'));
    if (!result) {
        log_debug(kHttpLogTarget, "HTTP {} {} got no answer: {}", method_text(request.method), url, result.error().message);
    } else if (result->body_error) {
        log_debug(kHttpLogTarget, "HTTP {} {} answered {} but the body failed: {}", method_text(request.method), url,
                  result->status, *result->body_error);
    } else {
        log_debug(kHttpLogTarget, "HTTP {} {} answered {} ({} bytes)", method_text(request.method), url, result->status,
                  result->body.size());
    }
    return result;
}

const HttpClientOptions& HttpClient::options() const { return impl_->options; }

Sleeper& HttpClient::sleeper() const {
    return impl_->options.sleeper != nullptr ? *impl_->options.sleeper : ThreadSleeper::instance();
}

double HttpClient::jitter() const {
    if (impl_->options.jitter) return impl_->options.jitter();
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

}  // namespace quillset::http
