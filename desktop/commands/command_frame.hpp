#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "desktop/dispatch/dispatcher.hpp"

// The synchronous frame shared by the command bodies: read the declared
// arguments in order, make the one container call, answer its result.
namespace quillset::commands {

template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {};

// A container result (or a value that cannot fail) as the call's answer.
template <typename T>
bridge::Answer answer_of(T&& value) {
    if constexpr (IsResult<std::remove_cvref_t<T>>::value) {
        return bridge::respond(std::forward<T>(value));
    } else {
        return bridge::write_result(value);
    }
}

// Answers the first argument error, else what `body` returns for the values read.
template <typename Body, typename... Declared>
bridge::Answer run(const CommandCall& call, Body&& body, const Declared&... declared) {
    auto args = bridge::read_arguments(call.name, call.args, declared...);
    if (!args) return bridge::Answer::error(std::move(args.error()));
    return answer_of(std::apply(std::forward<Body>(body), std::move(*args)));
}

// An optional text argument as the container takes it.
inline std::optional<std::string_view> view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

}  // namespace quillset::commands
