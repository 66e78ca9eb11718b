#pragma once

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "core/common/error.hpp"

namespace quillset {

// Failure messages show an AppError as its one-line text.
inline void PrintTo(const AppError& error, std::ostream* out) { *out << error.to_string(); }

}  // namespace quillset

namespace quillset::testing {

// EXPECT_TRUE(succeeded(provider->connect())): evaluates the call once and
// shows the error when there is one.
template <typename T>
::testing::AssertionResult succeeded(const Result<T>& result) {
    if (result.has_value()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << result.error().to_string();
}

// The error of a result, or none when it succeeded; safe to compare either way.
template <typename T>
std::optional<AppError> error_of(const Result<T>& result) {
    if (result.has_value()) return std::nullopt;
    return result.error();
}

// The value a fixture cannot go on without; throws with `what` and the error.
template <typename T>
T expect_ok(Result<T> result, std::string_view what) {
    if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().to_string());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

template <typename T>
std::optional<ErrorCode> error_code_of(const Result<T>& result) {
    if (result.has_value()) return std::nullopt;
    return result.error().code;
}

}  // namespace quillset::testing
