#pragma once

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace quillset {

// A switch of test builds only (the program a user runs never includes this):
// every answer to the page is held back by a delay of its own, uniform in
// [0, max] ms, so that answers land late and out of order. The delays come
// from a seeded generator, so a seed replays the same sequence of delays.
inline constexpr const char* kAnswerDelayMaxVariable = "QUILLSET_TEST_ANSWER_DELAY_MS";
inline constexpr const char* kAnswerDelaySeedVariable = "QUILLSET_TEST_ANSWER_DELAY_SEED";
// Beyond a minute a held answer only looks like a hang.
inline constexpr std::uint32_t kAnswerDelayLimitMs = 60000;

struct AnswerDelaySettings {
    std::uint32_t max_ms = 0;
    std::uint32_t seed = 0;
};

namespace answer_delay_detail {

inline std::optional<std::uint32_t> whole_number(std::string_view text, std::uint32_t limit) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > limit) return std::nullopt;
    return value;
}

}  // namespace answer_delay_detail

// What the environment asks for: nothing without a max; a max without a seed
// gets a random one (the caller prints it). Malformed values are an error.
inline std::expected<std::optional<AnswerDelaySettings>, std::string> answer_delay_from_environment() {
    using answer_delay_detail::whole_number;
    const char* max_text = std::getenv(kAnswerDelayMaxVariable);
    if (max_text == nullptr || *max_text == '\0') return std::nullopt;
    const auto max_ms = whole_number(max_text, kAnswerDelayLimitMs);
    if (!max_ms) {
        return std::unexpected(std::string(kAnswerDelayMaxVariable) + " must be a whole number of milliseconds up to " +
                               std::to_string(kAnswerDelayLimitMs) + ", not \"" + max_text + "\"");
    }
    const char* seed_text = std::getenv(kAnswerDelaySeedVariable);
    if (seed_text == nullptr || *seed_text == '\0') {
        return AnswerDelaySettings{.max_ms = *max_ms, .seed = std::random_device()()};
    }
    const auto seed = whole_number(seed_text, UINT32_MAX);
    if (!seed) {
        return std::unexpected(std::string(kAnswerDelaySeedVariable) + " must be a whole number below 2^32, not \"" +
                               seed_text + "\"");
    }
    return AnswerDelaySettings{.max_ms = *max_ms, .seed = *seed};
}

// The delays, one per answer: mulberry32, drawn exactly as the preview page's
// copy draws them (web/bridge/answerDelay.ts).
class AnswerDelay {
public:
    explicit AnswerDelay(AnswerDelaySettings settings) : max_ms_(settings.max_ms), state_(settings.seed) {}

    std::uint32_t next_ms() {
        state_ += 0x6D2B79F5u;
        std::uint32_t t = (state_ ^ (state_ >> 15)) * (state_ | 1u);
        t = (t + (t ^ (t >> 7)) * (t | 61u)) ^ t;
        t ^= t >> 14;
        return static_cast<std::uint32_t>((static_cast<std::uint64_t>(t) * (max_ms_ + 1ull)) >> 32);
    }

private:
    std::uint32_t max_ms_;
    std::uint32_t state_;
};

}  // namespace quillset
