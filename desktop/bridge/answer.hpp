#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/common/error.hpp"
#include "core/common/json/codec.hpp"
#include "desktop/bridge/ipc_error.hpp"

namespace quillset::bridge {

// What a failed call hands the page, held until it is sent: the AppError
// object of `into_ipc_error`, or a JSON string for every other failure.
using ErrorValue = nlohmann::json;

// A command's outcome once its AppError, if any, became an error value.
template <typename T>
using Outcome = std::expected<T, ErrorValue>;

// The one answer of one call: the result body (the result's compact JSON
// text, exactly as written) or the error value.
class Answer {
public:
    static Answer result_body(std::string text) { return Answer(Value(std::in_place_index<0>, std::move(text))); }
    static Answer error(ErrorValue value) { return Answer(Value(std::in_place_index<1>, std::move(value))); }

    bool is_error() const { return value_.index() == 1; }
    // The result body; empty for an error.
    const std::string& body() const;
    // The error value; null for a result.
    const ErrorValue& error_value() const;
    // The JSON text the page receives: the body, or the error value written
    // compactly (text that is not UTF-8 shows as U+FFFD, never a failure).
    std::string text() const;

private:
    using Value = std::variant<std::string, ErrorValue>;
    explicit Answer(Value value) : value_(std::move(value)) {}
    Value value_;
};

// ---- error values (JSON strings)

// "Command <name> not found".
ErrorValue command_not_found(std::string_view name);
// "JSON error: <writer message>": the result could not be written; its effects stay.
ErrorValue json_error(std::string_view writer_message);
// "invalid args `<key>` for command `<command>`: <reader message>".
ErrorValue invalid_args(std::string_view key, std::string_view command, std::string_view reader_message);
// The invalid-args text around "command <command> missing required key <key>".
ErrorValue missing_required_key(std::string_view command, std::string_view key);

// ---- answering

// The result of a writer that already ran (a record's `to_json_text`).
Answer answer_written(std::expected<std::string, json::WriteError> text);

// Writes a result in one pass into one fresh buffer, by its type's JSON form:
// a record, a list, an optional (null when absent), a bare enumeration text,
// a boolean or a number. A failed write drops the partial text and answers
// the "JSON error" string.
template <typename T>
Answer write_result(const T& result) {
    json::Writer writer;
    json::Codec<T>::write(writer, result);
    return answer_written(std::move(writer).finish());
}

// The responder of every command: an error value is the answer unchanged,
// a result is written by `write_result`.
template <typename T>
Answer respond(const Outcome<T>& outcome) {
    if (!outcome) return Answer::error(outcome.error());
    return write_result(*outcome);
}
// A command that returns nothing answers "null".
Answer respond(const Outcome<void>& outcome);

// The same for a command body that ends with an AppError.
template <typename T>
Answer respond(Result<T> result) {
    if (!result) return Answer::error(into_ipc_error(std::move(result.error())));
    return write_result(*result);
}
Answer respond(Result<void> result);

}  // namespace quillset::bridge
