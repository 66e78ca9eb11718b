#include "core/provider/http/retry_wait.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace quillset::http {

std::optional<std::chrono::seconds> retry_after(const HttpResponse& response) {
    auto value = response.header("Retry-After");
    if (!value) return std::nullopt;
    std::string_view text = *value;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint32_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return std::chrono::seconds(seconds);
}

std::chrono::milliseconds backoff(const RetryWaits& waits, unsigned repeat, double jitter) {
    using std::chrono::milliseconds;
    const double fraction = std::clamp(jitter, 0.0, 1.0);
    // Doubling stops at the cap, so a late repeat cannot overflow.
    milliseconds base = waits.first;
    for (unsigned i = 0; i < repeat && base < waits.longest; ++i) base *= 2;
    const auto random_part = milliseconds(static_cast<milliseconds::rep>(static_cast<double>(waits.first.count()) * fraction));
    return std::min(base + random_part, waits.longest);
}

std::optional<std::chrono::milliseconds> wait_before_retry(const HttpResponse& response, const RetryWaits& waits,
                                                           unsigned repeat, double jitter) {
    if (const auto asked = retry_after(response)) {
        if (*asked > waits.longest) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(*asked);
    }
    return backoff(waits, repeat, jitter);
}

}  // namespace quillset::http
