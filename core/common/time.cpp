#include "core/common/time.hpp"

#include <limits>
#include <thread>

#include <fmt/format.h>

namespace quillset {

namespace {

using namespace std::chrono;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59.999999999Z.
constexpr std::int64_t kMinSeconds = -62'167'219'200;
constexpr std::int64_t kMaxSeconds = 253'402'300'799;

struct Civil {
    int year;
    unsigned month, day, hour, minute, second;
};

Civil to_civil(std::int64_t unix_seconds) {
    std::int64_t days = unix_seconds / 86400;
    std::int64_t rest = unix_seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    const year_month_day date{sys_days{std::chrono::days{days}}};
    return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
            static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest % 3600 / 60),
            static_cast<unsigned>(rest % 60)};
}

// Appends `value` in exactly `digits` decimal digits.
void append_digits(std::string& out, std::uint32_t value, int digits) {
    char text[10];
    for (int i = digits - 1; i >= 0; --i) {
        text[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(text, static_cast<std::size_t>(digits));
}

// The date and time digit by digit (a manifest holds one per file), then the
// shortest exact fraction of 3, 6 or 9 digits (none for a whole second).
std::string format_with_zone(std::int64_t seconds, std::uint32_t nanos, std::string_view zone) {
    const Civil c = to_civil(seconds);
    std::string text;
    text.reserve(20 + 10 + zone.size());
    if (c.year >= 0 && c.year <= 9999) {
        append_digits(text, static_cast<std::uint32_t>(c.year), 4);
    } else {
        text = fmt::format("{:+05}", c.year);
    }
    text += '-';
    append_digits(text, c.month, 2);
    text += '-';
    append_digits(text, c.day, 2);
    text += 'T';
    append_digits(text, c.hour, 2);
    text += ':';
    append_digits(text, c.minute, 2);
    text += ':';
    append_digits(text, c.second, 2);
    if (nanos != 0) {
        text += '.';
        if (nanos % 1'000'000 == 0) {
            append_digits(text, nanos / 1'000'000, 3);
        } else if (nanos % 1'000 == 0) {
            append_digits(text, nanos / 1'000, 6);
        } else {
            append_digits(text, nanos, 9);
        }
    }
    text += zone;
    return text;
}

bool read_digits(std::string_view text, size_t& at, size_t count, int& out) {
    if (at + count > text.size()) return false;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    at += count;
    out = value;
    return true;
}

bool expect(std::string_view text, size_t& at, char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

}  // namespace

Timestamp Timestamp::from_unix(std::int64_t seconds, std::uint32_t nanoseconds) {
    seconds += nanoseconds / kNanosPerSecond;
    nanoseconds %= kNanosPerSecond;
    if (seconds < kMinSeconds) return {kMinSeconds, 0};
    if (seconds > kMaxSeconds) return {kMaxSeconds, static_cast<std::uint32_t>(kNanosPerSecond - 1)};
    return {seconds, nanoseconds};
}

Timestamp Timestamp::from_unix_millis(std::int64_t milliseconds) {
    std::int64_t seconds = milliseconds / 1000;
    std::int64_t millis = milliseconds % 1000;
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    return from_unix(seconds, static_cast<std::uint32_t>(millis * 1'000'000));
}

Timestamp Timestamp::from_system(system_clock::time_point point) {
    const auto since_epoch = duration_cast<nanoseconds>(point.time_since_epoch()).count();
    std::int64_t seconds = since_epoch / kNanosPerSecond;
    std::int64_t nanos = since_epoch % kNanosPerSecond;
    if (nanos < 0) {
        nanos += kNanosPerSecond;
        seconds -= 1;
    }
    return from_unix(seconds, static_cast<std::uint32_t>(nanos));
}

Timestamp Timestamp::max_value() { return {kMaxSeconds, 0}; }

std::int64_t Timestamp::unix_millis() const { return seconds_ * 1000 + nanos_ / 1'000'000; }

Timestamp Timestamp::plus(std::chrono::nanoseconds delta) const {
    const std::int64_t count = delta.count();
    std::int64_t seconds = count / kNanosPerSecond;
    std::int64_t nanos = static_cast<std::int64_t>(nanos_) + count % kNanosPerSecond;
    if (nanos < 0) {
        nanos += kNanosPerSecond;
        seconds -= 1;
    } else if (nanos >= kNanosPerSecond) {
        nanos -= kNanosPerSecond;
        seconds += 1;
    }
    // seconds_ is within the 0..9999 range and |seconds| < 9.3e9, so no overflow.
    return from_unix(seconds_ + seconds, static_cast<std::uint32_t>(nanos));
}

Timestamp Timestamp::plus_seconds(std::int64_t seconds) const {
    if (seconds > kMaxSeconds - kMinSeconds) return from_unix(kMaxSeconds, nanos_);
    if (seconds < kMinSeconds - kMaxSeconds) return from_unix(kMinSeconds, 0);
    return from_unix(seconds_ + seconds, nanos_);
}

std::chrono::nanoseconds Timestamp::since(Timestamp other) const {
    const std::int64_t seconds = seconds_ - other.seconds_;
    const std::int64_t nanos = static_cast<std::int64_t>(nanos_) - static_cast<std::int64_t>(other.nanos_);
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / kNanosPerSecond - 1;
    if (seconds > kLimit) return std::chrono::nanoseconds::max();
    if (seconds < -kLimit) return std::chrono::nanoseconds::min();
    return std::chrono::nanoseconds(seconds * kNanosPerSecond + nanos);
}

std::string Timestamp::to_json_text() const { return format_with_zone(seconds_, nanos_, "Z"); }

std::string Timestamp::to_db_text() const { return format_with_zone(seconds_, nanos_, "+00:00"); }

std::string Timestamp::utc_date_text() const {
    const Civil c = to_civil(seconds_);
    return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

std::optional<Timestamp> Timestamp::parse_rfc3339(std::string_view text) {
    size_t at = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!read_digits(text, at, 4, year) || !expect(text, at, '-') || !read_digits(text, at, 2, month) ||
        !expect(text, at, '-') || !read_digits(text, at, 2, day)) {
        return std::nullopt;
    }
    if (at >= text.size() || (text[at] != 'T' && text[at] != 't' && text[at] != ' ')) return std::nullopt;
    ++at;
    if (!read_digits(text, at, 2, hour) || !expect(text, at, ':') || !read_digits(text, at, 2, minute) ||
        !expect(text, at, ':') || !read_digits(text, at, 2, second)) {
        return std::nullopt;
    }
    std::uint32_t nanos = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            if (digits < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[at] - '0');
            ++digits;
            ++at;
        }
        if (digits == 0) return std::nullopt;
        for (size_t i = digits; i < 9; ++i) nanos *= 10;
    }
    if (at >= text.size()) return std::nullopt;
    std::int64_t offset_seconds = 0;
    if (text[at] == 'Z' || text[at] == 'z') {
        ++at;
    } else if (text[at] == '+' || text[at] == '-') {
        const int sign = text[at] == '-' ? -1 : 1;
        ++at;
        int offset_hours, offset_minutes;
        if (!read_digits(text, at, 2, offset_hours) || !expect(text, at, ':') ||
            !read_digits(text, at, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59) {
            return std::nullopt;
        }
        offset_seconds = sign * (offset_hours * 3600 + offset_minutes * 60);
    } else {
        return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                              std::chrono::day{static_cast<unsigned>(day)}};
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const std::int64_t days = sys_days{date}.time_since_epoch().count();
    const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
    if (seconds < kMinSeconds || seconds > kMaxSeconds) return std::nullopt;
    return Timestamp(seconds, nanos);
}

std::string format_rfc3339(Timestamp time) { return time.to_db_text(); }

Timestamp SystemClock::now() const { return Timestamp::from_system(system_clock::now()); }

const SystemClock& SystemClock::instance() {
    static const SystemClock clock;
    return clock;
}

void ThreadSleeper::sleep_for(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

ThreadSleeper& ThreadSleeper::instance() {
    static ThreadSleeper sleeper;
    return sleeper;
}

}  // namespace quillset
