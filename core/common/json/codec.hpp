#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/json/reader.hpp"
#include "core/common/json/writer.hpp"
#include "core/common/time.hpp"

namespace quillset::json {

// How one C++ type is read from and written as JSON:
//   static bool read(Reader&, T& out);        // false after the reader recorded the failure
//   static void write(Writer&, const T& value);
// Records get theirs from a static `json_record()` (record.hpp), unit-only
// enumerations from `json_enum_texts` (enums.hpp); other types specialize it.
template <typename T>
struct Codec;

template <typename T>
concept Readable = requires(Reader& reader, T& out) {
    { Codec<T>::read(reader, out) } -> std::same_as<bool>;
};

template <>
struct Codec<std::string> {
    static bool read(Reader& reader, std::string& out);
    static void write(Writer& writer, const std::string& value) { writer.string(value); }
};

template <>
struct Codec<bool> {
    static bool read(Reader& reader, bool& out);
    static void write(Writer& writer, bool value) { writer.boolean(value); }
};

// The integer readers, shared by every width; `name` is the expectation in
// messages ("u64", "i32", ...).
bool read_unsigned_integer(Reader& reader, std::uint64_t max, std::string_view name, std::uint64_t& out);
bool read_signed_integer(Reader& reader, std::int64_t min, std::int64_t max, std::string_view name,
                         std::int64_t& out);

template <typename T>
constexpr std::string_view integer_name() {
    constexpr bool is_signed = std::is_signed_v<T>;
    switch (sizeof(T)) {
        case 1: return is_signed ? "i8" : "u8";
        case 2: return is_signed ? "i16" : "u16";
        case 4: return is_signed ? "i32" : "u32";
        default: return is_signed ? "i64" : "u64";
    }
}

template <typename T>
    requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>)
struct Codec<T> {
    static bool read(Reader& reader, T& out) {
        if constexpr (std::is_signed_v<T>) {
            std::int64_t value = 0;
            if (!read_signed_integer(reader, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                     integer_name<T>(), value)) {
                return false;
            }
            out = static_cast<T>(value);
        } else {
            std::uint64_t value = 0;
            if (!read_unsigned_integer(reader, std::numeric_limits<T>::max(), integer_name<T>(), value)) return false;
            out = static_cast<T>(value);
        }
        return true;
    }
    static void write(Writer& writer, T value) {
        if constexpr (std::is_signed_v<T>) {
            writer.signed_integer(value);
        } else {
            writer.unsigned_integer(value);
        }
    }
};

template <>
struct Codec<double> {
    static bool read(Reader& reader, double& out);
    static void write(Writer& writer, double value) { writer.floating(value); }
};

// Null reads as absent; absent is written as null (records may leave the key out instead).
template <typename T>
struct Codec<std::optional<T>> {
    static bool read(Reader& reader, std::optional<T>& out) {
        if (reader.peek_value_start() == 'n') {
            reader.eat();
            out.reset();
            return reader.read_literal("ull");
        }
        return Codec<T>::read(reader, out.emplace());
    }
    static void write(Writer& writer, const std::optional<T>& value) {
        if (value) {
            Codec<T>::write(writer, *value);
        } else {
            writer.null();
        }
    }
};

// Reads "[", then calls `element()` for each element, then "]"; else "invalid type", expected "a sequence".
template <typename Element>
bool read_sequence(Reader& reader, Element&& element) {
    const int c = reader.peek_value_start();
    if (c < 0) return reader.fail_at_peek("EOF while parsing a value");
    if (c != '[') return reader.refuse_type("a sequence");
    return reader.in_array([&] {
        bool first = true;
        while (true) {
            bool more = false;
            if (!reader.next_element(first, more)) return false;
            if (!more) return true;
            if (!element()) return false;
        }
    });
}

template <typename T>
struct Codec<std::vector<T>> {
    static bool read(Reader& reader, std::vector<T>& out) {
        out.clear();
        return read_sequence(reader, [&] {
            T element{};
            if (!Codec<T>::read(reader, element)) return false;
            out.push_back(std::move(element));
            return true;
        });
    }
    static void write(Writer& writer, const std::vector<T>& values) {
        writer.begin_array();
        for (const T& value : values) Codec<T>::write(writer, value);
        writer.end_array();
    }
};

// A map from text keys; a repeated key keeps the later value.
template <typename V>
struct Codec<std::map<std::string, V>> {
    static bool read(Reader& reader, std::map<std::string, V>& out) {
        out.clear();
        const int c = reader.peek_value_start();
        if (c < 0) return reader.fail_at_peek("EOF while parsing a value");
        if (c != '{') return reader.refuse_type("a map");
        return reader.in_object([&] {
            bool first = true;
            while (true) {
                std::optional<std::string_view> key;
                if (!reader.next_key(first, key)) return false;
                if (!key) return true;
                std::string name(*key);
                if (!reader.key_colon()) return false;
                V value{};
                if (!Codec<V>::read(reader, value)) return false;
                out.insert_or_assign(std::move(name), std::move(value));
            }
        });
    }
    static void write(Writer& writer, const std::map<std::string, V>& values) {
        writer.begin_object();
        for (const auto& [name, value] : values) {
            writer.key(name);
            Codec<V>::write(writer, value);
        }
        writer.end_object();
    }
};

// Any JSON value, kept as it came (objects sorted by key).
template <>
struct Codec<nlohmann::json> {
    static bool read(Reader& reader, nlohmann::json& out) { return reader.read_any(out); }
    static void write(Writer& writer, const nlohmann::json& value) { writer.any(value); }
};

// RFC 3339 text with any offset, held in UTC; written with "Z".
template <>
struct Codec<Timestamp> {
    static bool read(Reader& reader, Timestamp& out);
    static void write(Writer& writer, Timestamp value) { writer.time(value); }
};

template <>
struct Codec<std::filesystem::path> {
    static bool read(Reader& reader, std::filesystem::path& out);
    static void write(Writer& writer, const std::filesystem::path& value) { writer.path(value); }
};

// ---- entry points

// Reads one whole JSON text as a T: white space may surround the value,
// anything else after it is "trailing characters".
template <Readable T>
std::expected<T, ReadError> parse(std::string_view text) {
    Reader reader(text);
    T value{};
    if (Codec<T>::read(reader, value) && reader.end_of_input()) return value;
    reader.place_error();
    return std::unexpected(reader.take_error());
}

// Reads one whole JSON text as any value.
std::expected<nlohmann::json, ReadError> parse_value(std::string_view text);

// Reads a T from a value that was already parsed (a command argument, the
// content of a tagged enumeration) by the same rules; its errors carry no
// position, and a record array with extra elements fails by its length.
template <Readable T>
std::expected<T, ReadError> from_value(const nlohmann::json& value) {
    Writer writer;
    writer.any(value);
    auto text = std::move(writer).finish();
    if (!text) return std::unexpected(ReadError(text.error().message));
    Reader reader(*text, Reader::Source::value);
    T out{};
    if (Codec<T>::read(reader, out) && reader.end_of_input()) return out;
    return std::unexpected(reader.take_error());
}

// Compact JSON text: no white space at all.
template <typename T>
std::expected<std::string, WriteError> write_compact(const T& value) {
    Writer writer(Writer::Layout::compact);
    Codec<T>::write(writer, value);
    return std::move(writer).finish();
}

// Two-space indented JSON text, one member or element per line.
template <typename T>
std::expected<std::string, WriteError> write_pretty(const T& value) {
    Writer writer(Writer::Layout::pretty);
    Codec<T>::write(writer, value);
    return std::move(writer).finish();
}

}  // namespace quillset::json
