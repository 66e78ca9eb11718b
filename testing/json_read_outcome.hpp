#pragma once

#include <string>
#include <string_view>

#include "core/common/json/codec.hpp"

namespace quillset::testing {

// "ok" when the text reads as a T, else the reader's message without its position.
template <typename T>
std::string read_outcome(std::string_view text) {
    const auto read = json::parse<T>(text);
    return read ? "ok" : read.error().message();
}

}  // namespace quillset::testing
