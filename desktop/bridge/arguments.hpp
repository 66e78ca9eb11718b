#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/json/codec.hpp"
#include "desktop/bridge/answer.hpp"

namespace quillset::bridge {

// The argument object of one call, kept as its JSON text so that each
// argument is read by the strict reader: a key repeated inside an argument's
// value is still seen. A missing argument object, or one that is not a JSON
// object, reads as an empty one.
class Arguments {
public:
    Arguments() = default;
    static Arguments from_text(std::string text);
    static Arguments from_value(const nlohmann::json& value);

    // The JSON text of the member `key` (the later one when the key is
    // repeated), or none when the object has no such member.
    std::optional<std::string_view> member(std::string_view key) const;

private:
    struct Member {
        std::string key;
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    std::string text_;
    std::vector<Member> members_;
};

// Reads one argument's JSON text as a T by the bridge's reading rules: the
// reader's messages without a position.
template <json::Readable T>
std::expected<T, std::string> read_argument_value(std::string_view text) {
    json::Reader reader(text, json::Reader::Source::value);
    T out{};
    if (json::Codec<T>::read(reader, out) && reader.end_of_input()) return out;
    return std::unexpected(reader.take_error().message());
}

// An argument a command declares: its camelCase key and its type.
template <json::Readable T>
struct RequiredArgument {
    using Value = T;
    std::string_view key;
};
// Missing or null reads as absent.
template <json::Readable T>
struct OptionalArgument {
    using Value = std::optional<T>;
    std::string_view key;
};

template <json::Readable T>
constexpr RequiredArgument<T> required(std::string_view key) {
    return {key};
}
template <json::Readable T>
constexpr OptionalArgument<T> optional(std::string_view key) {
    return {key};
}

namespace detail {

template <typename T>
std::optional<ErrorValue> read_argument(std::string_view command, const Arguments& arguments,
                                        const RequiredArgument<T>& declared, T& out) {
    const std::optional<std::string_view> text = arguments.member(declared.key);
    if (!text) return missing_required_key(command, declared.key);
    auto value = read_argument_value<T>(*text);
    if (!value) return invalid_args(declared.key, command, value.error());
    out = std::move(*value);
    return std::nullopt;
}

template <typename T>
std::optional<ErrorValue> read_argument(std::string_view command, const Arguments& arguments,
                                        const OptionalArgument<T>& declared, std::optional<T>& out) {
    const std::optional<std::string_view> text = arguments.member(declared.key);
    // A member's text is exactly its value's, without surrounding white space.
    if (!text || *text == "null") {
        out.reset();
        return std::nullopt;
    }
    auto value = read_argument_value<T>(*text);
    if (!value) return invalid_args(declared.key, command, value.error());
    out = std::move(*value);
    return std::nullopt;
}

}  // namespace detail

// Reads a command's declared arguments in order; the first that fails
// decides the error value and the later ones are not read. Keys the command
// does not declare are ignored.
//
//   auto args = read_arguments("set_project_sync_policy", arguments,
//                              required<std::string>("projectId"), required<SyncPolicy>("syncPolicy"));
//   if (!args) return Answer::error(args.error());
//   auto& [project_id, policy] = *args;
template <typename... Declared>
Outcome<std::tuple<typename Declared::Value...>> read_arguments(std::string_view command, const Arguments& arguments,
                                                               const Declared&... declared) {
    std::tuple<typename Declared::Value...> values;
    std::optional<ErrorValue> failure;
    const std::tuple<const Declared&...> declarations(declared...);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        // Cast to void: with no arguments the fold is a bare `true`.
        static_cast<void>(((failure = detail::read_argument(command, arguments, std::get<I>(declarations),
                                                            std::get<I>(values)),
                            !failure) &&
                           ...));
    }(std::index_sequence_for<Declared...>{});
    if (failure) return std::unexpected(std::move(*failure));
    return values;
}

}  // namespace quillset::bridge
