#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/time.hpp"

namespace quillset::json {

struct WriteError {
    std::string message;
    bool operator==(const WriteError&) const = default;
};

// Writes JSON text straight into one growing buffer, in the order of the
// calls: keys in the order they are written, texts as UTF-8 with only the
// required escapes, times as RFC 3339 with "Z".
//
// `Layout::pretty` puts every member and element on its own line, indented
// by two spaces per level, with ": " after keys; empty objects and arrays
// stay "{}" and "[]", and there is no line break at the end.
class Writer {
public:
    enum class Layout : std::uint8_t { compact, pretty };

    explicit Writer(Layout layout = Layout::compact);

    void begin_object();
    void key(std::string_view name);
    void end_object();
    void begin_array();
    void end_array();

    void null();
    void boolean(bool value);
    void unsigned_integer(std::uint64_t value);
    void signed_integer(std::int64_t value);
    // Written like "1.0" or "1e20"; NaN and the infinities are written as null.
    void floating(double value);
    // Text that is not valid UTF-8 is written with U+FFFD in place of the bad bytes.
    void string(std::string_view text);
    // A path that is not valid UTF-8 fails the write.
    void path(const std::filesystem::path& value);
    void time(Timestamp value);
    // Any JSON value; its objects in their own member order (sorted by key
    // for nlohmann::json, insertion order for nlohmann::ordered_json).
    void any(const nlohmann::json& value);
    void any(const nlohmann::ordered_json& value);

    // Fails the write; the first failure is the one reported.
    void fail(std::string message);
    bool failed() const { return error_.has_value(); }

    // The text, or the first failure (the partial text is dropped).
    std::expected<std::string, WriteError> finish() &&;

private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void new_line();
    void write_text(std::string_view text);
    void write_quoted(std::string_view text);
    template <typename Json>
    void write_any(const Json& value);

    struct Level {
        bool has_items = false;
    };

    Layout layout_;
    std::string out_;
    std::vector<Level> levels_;
    bool after_key_ = false;
    std::optional<WriteError> error_;
};

}  // namespace quillset::json
