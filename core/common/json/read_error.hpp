#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/common/json/unexpected.hpp"

namespace quillset::json {

// Where a read stopped: line from 1, column = bytes of that line consumed.
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
    bool operator==(const Position&) const = default;
};

// The one failure of a read. Errors raised by a record about itself (missing
// or repeated keys, short arrays) get their position when the record ends;
// values read from an already parsed JSON value have none.
class ReadError {
public:
    ReadError() = default;
    explicit ReadError(std::string message, std::optional<Position> position = std::nullopt)
        : message_(std::move(message)), position_(position) {}

    const std::string& message() const { return message_; }
    const std::optional<Position>& position() const { return position_; }

    // "<message> at line L column C", or the message alone without a position.
    std::string to_string() const;

    void set_position_if_unset(Position position) {
        if (!position_) position_ = position;
    }
    void drop_position() { position_.reset(); }

    bool operator==(const ReadError&) const = default;

private:
    std::string message_;
    std::optional<Position> position_;
};

// The message texts, shared by every reader.
std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);
std::string invalid_type_message(const Unexpected& found, std::string_view expected);
std::string invalid_value_message(const Unexpected& found, std::string_view expected);
std::string invalid_length_message(std::size_t length, std::string_view expected);
// "unknown variant `x`, expected `a` or `b`" / "expected one of `a`, `b`, `c`".
std::string unknown_variant_message(std::string_view variant, std::span<const std::string_view> expected);

}  // namespace quillset::json
