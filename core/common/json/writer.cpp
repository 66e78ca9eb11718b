#include "core/common/json/writer.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/common/json/unexpected.hpp"
#include "core/common/unicode.hpp"

namespace quillset::json {

namespace {

// The escape of a byte below 0x20, a quote or a backslash; others need none.
bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace

Writer::Writer(Layout layout) : layout_(layout) { out_.reserve(128); }

void Writer::new_line() {
    out_ += '\n';
    out_.append(levels_.size() * 2, ' ');
}

void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    // An array element.
    if (levels_.back().has_items) out_ += ',';
    levels_.back().has_items = true;
    if (layout_ == Layout::pretty) new_line();
}

void Writer::open(char bracket) {
    before_value();
    out_ += bracket;
    levels_.push_back({});
}

void Writer::close(char bracket) {
    const bool had_items = levels_.back().has_items;
    levels_.pop_back();
    if (layout_ == Layout::pretty && had_items) new_line();
    out_ += bracket;
}

void Writer::begin_object() { open('{'); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('['); }
void Writer::end_array() { close(']'); }

void Writer::key(std::string_view name) {
    if (levels_.back().has_items) out_ += ',';
    levels_.back().has_items = true;
    if (layout_ == Layout::pretty) new_line();
    write_text(name);
    out_ += layout_ == Layout::pretty ? ": " : ":";
    after_key_ = true;
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void Writer::unsigned_integer(std::uint64_t value) {
    before_value();
    fmt::format_to(std::back_inserter(out_), "{}", value);
}

void Writer::signed_integer(std::int64_t value) {
    before_value();
    fmt::format_to(std::back_inserter(out_), "{}", value);
}

void Writer::floating(double value) {
    before_value();
    out_ += std::isfinite(value) ? format_float(value) : "null";
}

void Writer::string(std::string_view text) {
    before_value();
    write_text(text);
}

// Keys and values alike: bytes that are not UTF-8 never make invalid JSON.
void Writer::write_text(std::string_view text) {
    if (unicode::is_valid_utf8(text)) {
        write_quoted(text);
    } else {
        write_quoted(unicode::decode_lossy(text));
    }
}

void Writer::path(const std::filesystem::path& value) {
    const std::string& text = value.native();
    if (!unicode::is_valid_utf8(text)) {
        fail("path contains invalid UTF-8 characters");
        return;
    }
    before_value();
    write_quoted(text);
}

void Writer::time(Timestamp value) {
    before_value();
    write_quoted(value.to_json_text());
}

void Writer::any(const nlohmann::json& value) { write_any(value); }

void Writer::any(const nlohmann::ordered_json& value) { write_any(value); }

template <typename Json>
void Writer::write_any(const Json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded:
            null();
            return;
        case nlohmann::json::value_t::boolean: boolean(value.template get<bool>()); return;
        case nlohmann::json::value_t::number_unsigned: unsigned_integer(value.template get<std::uint64_t>()); return;
        case nlohmann::json::value_t::number_integer: signed_integer(value.template get<std::int64_t>()); return;
        case nlohmann::json::value_t::number_float: floating(value.template get<double>()); return;
        case nlohmann::json::value_t::string: string(value.template get_ref<const std::string&>()); return;
        case nlohmann::json::value_t::binary: fail("binary values cannot be written as JSON"); return;
        case nlohmann::json::value_t::array:
            begin_array();
            for (const auto& element : value) write_any(element);
            end_array();
            return;
        case nlohmann::json::value_t::object:
            begin_object();
            for (const auto& [name, member] : value.items()) {
                key(name);
                write_any(member);
            }
            end_object();
            return;
    }
}

void Writer::write_quoted(std::string_view text) {
    out_ += '"';
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needs_escape(c)) continue;
        out_.append(text.substr(run_start, i - run_start));
        run_start = i + 1;
        switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\t': out_ += "\\t"; break;
            case '\n': out_ += "\\n"; break;
            case '\f': out_ += "\\f"; break;
            case '\r': out_ += "\\r"; break;
            default: fmt::format_to(std::back_inserter(out_), "\\u{:04x}", c); break;
        }
    }
    out_.append(text.substr(run_start));
    out_ += '"';
}

void Writer::fail(std::string message) {
    if (!error_) error_ = WriteError{std::move(message)};
}

std::expected<std::string, WriteError> Writer::finish() && {
    if (error_) return std::unexpected(std::move(*error_));
    return std::move(out_);
}

}  // namespace quillset::json
