#include "desktop/bridge/answer.hpp"

#include <fmt/format.h>

namespace quillset::bridge {

const std::string& Answer::body() const {
    static const std::string kNone;
    return is_error() ? kNone : std::get<0>(value_);
}

const ErrorValue& Answer::error_value() const {
    static const ErrorValue kNone;
    return is_error() ? std::get<1>(value_) : kNone;
}

std::string Answer::text() const {
    if (!is_error()) return std::get<0>(value_);
    json::Writer writer;
    writer.any(std::get<1>(value_));
    // Only paths can fail a write, and an error value holds none.
    return std::move(writer).finish().value_or("null");
}

ErrorValue command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

ErrorValue json_error(std::string_view writer_message) { return fmt::format("JSON error: {}", writer_message); }

ErrorValue invalid_args(std::string_view key, std::string_view command, std::string_view reader_message) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reader_message);
}

ErrorValue missing_required_key(std::string_view command, std::string_view key) {
    return invalid_args(key, command, fmt::format("command {} missing required key {}", command, key));
}

Answer answer_written(std::expected<std::string, json::WriteError> text) {
    if (!text) return Answer::error(json_error(text.error().message));
    return Answer::result_body(std::move(*text));
}

Answer respond(const Outcome<void>& outcome) {
    if (!outcome) return Answer::error(outcome.error());
    return Answer::result_body("null");
}

Answer respond(Result<void> result) {
    if (!result) return Answer::error(into_ipc_error(std::move(result.error())));
    return Answer::result_body("null");
}

}  // namespace quillset::bridge
