#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "core/common/time.hpp"
#include "core/provider/http/http_types.hpp"

namespace quillset::http {

struct HttpClientOptions {
    // Sent with every request, before the request's own headers; a request
    // header of the same name takes the default's place.
    HttpHeaders default_headers{};
    std::chrono::milliseconds connect_timeout{10'000};
    // From the start of connecting until the body has been read in full,
    // across redirects.
    std::chrono::milliseconds total_timeout{30'000};
    int max_redirects = 10;
    // Transfer handles (each with its live connections) kept between calls.
    std::size_t max_idle_handles = 5;
    // Where callers that retry take their pauses; the process-wide thread sleeper when null.
    Sleeper* sleeper = nullptr;
    // The random part of their back-off, a fraction in [0, 1); a random draw when empty.
    std::function<double()> jitter;
};

// The one HTTP transport of every provider. Copies share one pool of live
// connections and may be used from any number of threads at once.
//
// Proxies come from the environment (http_proxy, https_proxy, all_proxy,
// no_proxy). Redirects are followed up to `max_redirects`; Authorization and
// Cookie are dropped when a redirect leaves the scheme, host and port of the
// request. Only http and https URLs are fetched.
class HttpClient {
public:
    // Aborts the program when the platform's network or TLS layer cannot be set up.
    explicit HttpClient(HttpClientOptions options = {});

    // A header name that is not a token or a value holding CR, LF or NUL is
    // refused as InvalidRequest before anything is sent.
    HttpResult send(const HttpRequest& request) const;

    const HttpClientOptions& options() const;
    Sleeper& sleeper() const;
    // A fraction in [0, 1) from the options' jitter, else a random one.
    double jitter() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace quillset::http
