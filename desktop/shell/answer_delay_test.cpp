// test-label: desktop
#include "desktop/shell/answer_delay.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/scoped_env.hpp"

namespace quillset {
namespace {

using testing::ScopedEnv;

TEST(AnswerDelay, TheEnvironmentTurnsTheSwitchOnOnlyWithAWellFormedMax) {
    struct Case {
        std::optional<std::string> max;
        std::optional<std::string> seed;
        bool on;
        bool error;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "5", false, false},
        {"", std::nullopt, false, false},
        {"400", "7601", true, false},
        {"0", "4294967295", true, false},
        {"60000", std::nullopt, true, false},
        {"60001", "1", false, true},
        {"-1", "1", false, true},
        {"400ms", "1", false, true},
        {"400", "4294967296", false, true},
        {"400", "seed", false, true},
    };
    for (const Case& c : cases) {
        ScopedEnv max(kAnswerDelayMaxVariable, c.max);
        ScopedEnv seed(kAnswerDelaySeedVariable, c.seed);
        const auto settings = answer_delay_from_environment();
        const std::string described = c.max.value_or("(unset)") + " / " + c.seed.value_or("(unset)");
        ASSERT_EQ(!settings.has_value(), c.error) << described;
        if (c.error) {
            EXPECT_NE(settings.error().find("QUILLSET_TEST_ANSWER_DELAY_"), std::string::npos) << settings.error();
            continue;
        }
        ASSERT_EQ(settings->has_value(), c.on) << described;
        if (!c.on) continue;
        EXPECT_EQ((*settings)->max_ms, std::stoul(*c.max)) << described;
        if (c.seed) {
            EXPECT_EQ((*settings)->seed, std::stoul(*c.seed)) << described;
        }
    }
}

// The preview page's copy draws the same numbers (web/bridge/answerDelay.test.ts).
TEST(AnswerDelay, ASeedGivesTheSameDelaysAsThePreviewPageDraws) {
    const auto first = [](AnswerDelaySettings settings, int count) {
        AnswerDelay delay(settings);
        std::vector<std::uint32_t> drawn;
        for (int i = 0; i < count; ++i) drawn.push_back(delay.next_ms());
        return drawn;
    };
    EXPECT_EQ(first({.max_ms = 400, .seed = 7601}, 6), (std::vector<std::uint32_t>{90, 345, 98, 237, 198, 264}));
    EXPECT_EQ(first({.max_ms = 400, .seed = 0}, 6), (std::vector<std::uint32_t>{106, 0, 89, 58, 187, 218}));
    EXPECT_EQ(first({.max_ms = 60000, .seed = 1}, 4), (std::vector<std::uint32_t>{37625, 164, 31647, 58864}));
    EXPECT_EQ(first({.max_ms = 0, .seed = 9}, 3), (std::vector<std::uint32_t>{0, 0, 0}));
}

}  // namespace
}  // namespace quillset
