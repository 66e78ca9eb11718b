/*
 * Builds the wording of JSON read failures and renders a ReadError for display. The message
 * functions return bare text, while the position is stored beside the message and joined to it in
 * to_string, so it can still be set late or dropped.
 */
#include "core/common/json/read_error.hpp"

#include <fmt/format.h>

namespace quillset::json {

std::string ReadError::to_string() const {
    if (!position_) return message_;
    return fmt::format("{} at line {} column {}", message_, position_->line, position_->column);
}

std::string missing_field_message(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field_message(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

std::string invalid_type_message(const Unexpected& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found.describe(), expected);
}

std::string invalid_value_message(const Unexpected& found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found.describe(), expected);
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

// The list is worded by its length: two names are joined with "or", three or more follow "one of"
// with commas.
std::string unknown_variant_message(std::string_view variant, std::span<const std::string_view> expected) {
    std::string message = fmt::format("unknown variant `{}`, ", variant);
    switch (expected.size()) {
        // An empty list needs its own ending, as expected[0] must not be read here.
        case 0: return message + "there are no variants";
        case 1: return message + fmt::format("expected `{}`", expected[0]);
        case 2: return message + fmt::format("expected `{}` or `{}`", expected[0], expected[1]);
        default: break;
    }
    message += "expected one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i > 0) message += ", ";
        message += fmt::format("`{}`", expected[i]);
    }
    return message;
}

}  // namespace quillset::json
