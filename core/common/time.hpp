#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillset {

// A UTC instant with nanosecond precision, valid from year 0 to 9999.
// Seconds and nanoseconds are held apart: nanoseconds since the epoch would
// not reach year 9999 in 64 bits.
class Timestamp {
public:
    constexpr Timestamp() = default;

    static Timestamp from_unix(std::int64_t seconds, std::uint32_t nanoseconds = 0);
    static Timestamp from_unix_millis(std::int64_t milliseconds);
    static Timestamp from_system(std::chrono::system_clock::time_point point);
    // 9999-12-31T23:59:59: the "paused until resumed" value and the latest time written.
    static Timestamp max_value();

    std::int64_t unix_seconds() const { return seconds_; }
    std::uint32_t subsec_nanos() const { return nanos_; }
    std::int64_t unix_millis() const;

    // Adds a signed duration, saturating at the ends of the 0..9999 range.
    Timestamp plus(std::chrono::nanoseconds delta) const;
    Timestamp plus_seconds(std::int64_t seconds) const;
    // Signed difference this - other.
    std::chrono::nanoseconds since(Timestamp other) const;

    // RFC 3339 with "Z": the JSON form.
    std::string to_json_text() const;
    // RFC 3339 with "+00:00": the database form.
    std::string to_db_text() const;
    // "YYYY-MM-DD" of the UTC day.
    std::string utc_date_text() const;

    // Accepts RFC 3339 text with any offset and converts it to UTC.
    static std::optional<Timestamp> parse_rfc3339(std::string_view text);

    auto operator<=>(const Timestamp&) const = default;

private:
    constexpr Timestamp(std::int64_t seconds, std::uint32_t nanos) : seconds_(seconds), nanos_(nanos) {}
    std::int64_t seconds_ = 0;
    std::uint32_t nanos_ = 0;  // always below 1e9
};

// The database form of a time: RFC 3339 with the offset "+00:00".
std::string format_rfc3339(Timestamp time);

// The source of "now" for everything that reads the time, so tests can set it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Timestamp now() const = 0;
};

class SystemClock final : public Clock {
public:
    Timestamp now() const override;
    static const SystemClock& instance();
};

// Every pause (retry waits, back-off) goes through a sleeper so tests run instantly.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

class ThreadSleeper final : public Sleeper {
public:
    void sleep_for(std::chrono::nanoseconds duration) override;
    static ThreadSleeper& instance();
};

}  // namespace quillset
