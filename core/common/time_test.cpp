// test-label: helpers
#include "core/common/time.hpp"

#include <gtest/gtest.h>

namespace quillset {
namespace {

// 2026-03-04T05:06:07Z
constexpr std::int64_t kBase = 1772600767;

TEST(Timestamp, FractionIsTheShortestExactForm) {
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0, ""},
        {250'000'000, ".250"},
        {2'000, ".000002"},
        {1'500, ".000001500"},
        {123'456'789, ".123456789"},
        {500'000'000, ".500"},
        {250'000, ".000250"},
    };
    for (const auto& [nanos, fraction] : cases) {
        const Timestamp time = Timestamp::from_unix(kBase, nanos);
        EXPECT_EQ(time.to_json_text(), "2026-03-04T05:06:07" + fraction + "Z");
        EXPECT_EQ(format_rfc3339(time), "2026-03-04T05:06:07" + fraction + "+00:00");
        EXPECT_EQ(Timestamp::parse_rfc3339(time.to_json_text()), time);
        EXPECT_EQ(Timestamp::parse_rfc3339(time.to_db_text()), time);
    }
}

TEST(Timestamp, ReadingConvertsAnyOffsetToUtc) {
    EXPECT_EQ(Timestamp::parse_rfc3339("2026-03-04T07:06:07+02:00")->to_json_text(), "2026-03-04T05:06:07Z");
    EXPECT_EQ(Timestamp::parse_rfc3339("2026-03-03T23:36:07.5-05:30")->to_json_text(), "2026-03-04T05:06:07.500Z");
    EXPECT_EQ(Timestamp::parse_rfc3339("2026-03-04t05:06:07z")->unix_seconds(), kBase);
    for (const char* bad : {"", "2026-03-04", "2026-03-04T05:06:07", "2026-02-30T00:00:00Z", "2026-03-04T24:00:00Z",
                            "2026-03-04T05:06:07.Z", "2026-03-04T05:06:07+0200", "2026-03-04T05:06:07Zjunk",
                            "12026-03-04T05:06:07Z"}) {
        EXPECT_FALSE(Timestamp::parse_rfc3339(bad).has_value()) << bad;
    }
}

TEST(Timestamp, YearRangeEndsRoundTrip) {
    const Timestamp last = Timestamp::max_value();
    EXPECT_EQ(last.to_json_text(), "9999-12-31T23:59:59Z");
    EXPECT_EQ(format_rfc3339(last), "9999-12-31T23:59:59+00:00");
    EXPECT_EQ(Timestamp::parse_rfc3339("9999-12-31T23:59:59+00:00"), last);
    EXPECT_EQ(Timestamp::parse_rfc3339("0000-01-01T00:00:00Z")->to_json_text(), "0000-01-01T00:00:00Z");
    // Arithmetic saturates instead of wrapping.
    EXPECT_LE(last.plus_seconds(std::numeric_limits<std::int64_t>::max()), Timestamp::parse_rfc3339("9999-12-31T23:59:59.999999999Z"));
    EXPECT_EQ(last.plus(std::chrono::seconds(1)).unix_seconds(), last.unix_seconds());
    EXPECT_EQ(Timestamp::from_unix(kBase).utc_date_text(), "2026-03-04");
    EXPECT_EQ(Timestamp::from_unix(kBase, 900'000'000).plus(std::chrono::milliseconds(200)).to_json_text(),
              "2026-03-04T05:06:08.100Z");
    EXPECT_EQ(Timestamp::from_unix(kBase).since(Timestamp::from_unix(kBase - 2, 500'000'000)),
              std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace quillset
