#pragma once

#include <chrono>
#include <optional>

#include "core/provider/http/http_types.hpp"

namespace quillset::http {

// How long to wait before repeating a request a service turned away for now
// (a rate limit, an overloaded server): the wait the service asked for in
// Retry-After, else a truncated exponential back-off with a random part, the
// form the Google, GitHub and Dropbox guides ask of their clients.
struct RetryWaits {
    // The back-off before the first repeat; it doubles with each repeat after.
    std::chrono::milliseconds first{1000};
    // No back-off grows past this. A Retry-After asking for more is not waited
    // out: the caller ends the call with the answer's error instead.
    std::chrono::milliseconds longest{64'000};
};

// The seconds of a Retry-After given as whole seconds ("120"). An HTTP-date,
// a negative or malformed value, or a number too large to hold is none.
std::optional<std::chrono::seconds> retry_after(const HttpResponse& response);

// The back-off before repeat number `repeat` (0 for the first): first × 2^repeat
// plus `jitter` (a fraction in [0, 1)) of `first`, at most `longest`.
std::chrono::milliseconds backoff(const RetryWaits& waits, unsigned repeat, double jitter);

// The service's Retry-After when the answer carries one, else the back-off.
// None when the service asks for longer than `longest`.
std::optional<std::chrono::milliseconds> wait_before_retry(const HttpResponse& response, const RetryWaits& waits,
                                                           unsigned repeat, double jitter);

}  // namespace quillset::http
