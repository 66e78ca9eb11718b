#include "core/provider/http/answer_date.hpp"

#include <array>
#include <ctime>

#include <fmt/format.h>

namespace quillset::http {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

}  // namespace

std::optional<Timestamp> parse_http_date(std::string_view text) {
    // "Sun, 06 Nov 1994 08:49:37 GMT": fixed positions throughout.
    if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
        text.substr(25) != " GMT") {
        return std::nullopt;
    }
    std::size_t month = 0;
    while (month < kMonths.size() && kMonths[month] != text.substr(8, 3)) ++month;
    if (month == kMonths.size()) return std::nullopt;
    // The RFC 3339 reader checks the digits, the ranges and the calendar.
    return Timestamp::parse_rfc3339(
        fmt::format("{}-{:02}-{}T{}Z", text.substr(12, 4), month + 1, text.substr(5, 2), text.substr(17, 8)));
}

std::string format_http_date(Timestamp time) {
    const std::time_t seconds = time.unix_seconds();
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kWeekdays[static_cast<std::size_t>(parts.tm_wday)],
                       parts.tm_mday, kMonths[static_cast<std::size_t>(parts.tm_mon)], parts.tm_year + 1900,
                       parts.tm_hour, parts.tm_min, parts.tm_sec);
}

std::optional<Timestamp> answer_date(const HttpResponse& response) {
    const auto value = response.header("Date");
    return value ? parse_http_date(*value) : std::nullopt;
}

}  // namespace quillset::http
