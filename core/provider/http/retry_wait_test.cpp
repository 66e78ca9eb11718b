// test-label: http
// The waits before repeating a turned-away request, and the Link header's pages.
#include <gtest/gtest.h>

#include "core/provider/http/link_header.hpp"
#include "core/provider/http/retry_wait.hpp"

namespace quillset::http {
namespace {

using namespace std::chrono_literals;

HttpResponse answer_with(std::string name, std::string value) {
    HttpResponse response;
    response.status = 429;
    response.headers.push_back({std::move(name), std::move(value)});
    return response;
}

TEST(RetryWait, TheServicesWaitElseADoublingBackOffWithItsRandomPartCapped) {
    const RetryWaits waits{1s, 64s};
    struct Case {
        const char* retry_after;  // null: no header
        unsigned repeat;
        double jitter;
        std::optional<std::chrono::milliseconds> wait;
    };
    const Case cases[] = {
        {nullptr, 0, 0.0, 1000ms},         {nullptr, 0, 0.999, 1999ms},     {nullptr, 1, 0.5, 2500ms},
        {nullptr, 2, 0.25, 4250ms},        {nullptr, 6, 0.0, 64s},          {nullptr, 6, 0.9, 64s},
        {nullptr, 200, 0.5, 64s},          {"7", 0, 0.9, 7s},               {" 3\t", 5, 0.0, 3s},
        {"0", 0, 0.5, 0ms},                {"64", 0, 0.0, 64s},             {"65", 0, 0.0, std::nullopt},
        {"99999999999", 0, 0.0, 1000ms},   {"-1", 1, 0.0, 2000ms},          {"1.5", 0, 0.0, 1000ms},
        {"Wed, 21 Oct 2026 07:28:00 GMT", 0, 0.0, 1000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.retry_after ? c.retry_after : "none") << " repeat " << c.repeat);
        const HttpResponse response = c.retry_after ? answer_with("retry-after", c.retry_after) : HttpResponse{};
        EXPECT_EQ(wait_before_retry(response, waits, c.repeat, c.jitter), c.wait);
    }
}

TEST(LinkHeader, FindsTheLinkOfARelationAmongOthers) {
    struct Case {
        std::string header;
        std::optional<std::string> next;
    };
    const std::vector<Case> cases = {
        {R"(<https://api.example/user/repos?page=2>; rel="next", <https://api.example/user/repos?page=5>; rel="last")",
         "https://api.example/user/repos?page=2"},
        {R"(<https://api.example/a?page=1>; rel="prev", <https://api.example/a?page=3>; rel="next")",
         "https://api.example/a?page=3"},
        {R"(<https://api.example/a?page=3>;rel=next)", "https://api.example/a?page=3"},
        {R"(<https://api.example/a?page=3>; title="x, y"; REL="last next")", "https://api.example/a?page=3"},
        {R"(<https://api.example/a?page=5>; rel="last")", std::nullopt},
        {R"(<https://api.example/a?page=5>; rel="nextish")", std::nullopt},
        {"garbage", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(next_page_link(answer_with("Link", c.header)), c.next);
    }
    EXPECT_EQ(next_page_link(HttpResponse{}), std::nullopt);
}

}  // namespace
}  // namespace quillset::http
