// test-label: http
// When a server answered, read from its Date header.
#include <gtest/gtest.h>

#include "core/provider/http/answer_date.hpp"

namespace quillset::http {
namespace {

TEST(AnswerDate, ReadsTheFixedFormOnlyAndWritesItBack) {
    const std::optional<Timestamp> none;
    const std::pair<std::string_view, std::optional<Timestamp>> cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", Timestamp::parse_rfc3339("1994-11-06T08:49:37Z")},
        {"Thu, 01 Jan 2026 00:00:00 GMT", Timestamp::from_unix(1'767'225'600)},
        {"Tue, 29 Feb 2028 23:59:59 GMT", Timestamp::parse_rfc3339("2028-02-29T23:59:59Z")},
        {"Sunday, 06-Nov-94 08:49:37 GMT", none},  // the obsolete forms
        {"Sun Nov  6 08:49:37 1994", none},
        {"Sun, 06 Nov 1994 08:49:37 UTC", none},
        {"Sun, 06 Nox 1994 08:49:37 GMT", none},
        {"Sun, 31 Feb 1994 08:49:37 GMT", none},
        {"Sun, 06 Nov 1994 24:49:37 GMT", none},
        {"Sun, 6 Nov 1994 08:49:37 GMT", none},
        {"", none},
    };
    for (const auto& [text, time] : cases) EXPECT_EQ(parse_http_date(text), time) << text;

    const Timestamp time = Timestamp::from_unix(1'767'225'600 + 86'400 * 40 + 3'723, 500'000'000);
    EXPECT_EQ(format_http_date(time), "Tue, 10 Feb 2026 01:02:03 GMT");
    HttpResponse answer;
    answer.headers.push_back({"date", format_http_date(time)});
    EXPECT_EQ(answer_date(answer), Timestamp::from_unix(time.unix_seconds()));
    EXPECT_EQ(answer_date(HttpResponse{}), std::nullopt);
}

}  // namespace
}  // namespace quillset::http
