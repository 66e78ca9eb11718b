#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/common/json/codec.hpp"
#include "core/common/error.hpp"

// Reading and writing a record's JSON text with the shared reader and writer;
// failures become the SerializationError of the error model.
namespace quillset::record_json {

template <json::Readable T>
Result<T> read(std::string_view text) {
    auto value = json::parse<T>(text);
    if (!value) return fail(AppError::from_json_error(value.error().to_string()));
    return std::move(*value);
}

template <typename T>
Result<std::string> write_compact(const T& value) {
    auto text = json::write_compact(value);
    if (!text) return fail(AppError::from_json_error(text.error().message));
    return std::move(*text);
}

template <typename T>
Result<std::string> write_pretty(const T& value) {
    auto text = json::write_pretty(value);
    if (!text) return fail(AppError::from_json_error(text.error().message));
    return std::move(*text);
}

}  // namespace quillset::record_json
