#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/json/codec.hpp"
#include "core/common/unicode.hpp"

namespace quillset::json {

// ---- externally tagged values: "variant" or {"variant": content}

// Reads a string naming one of `names`, or an object with exactly one key
// naming one and its value as the content (absent for the string form).
// Fails with "unknown variant", "invalid value: map, expected map with a
// single key" or "invalid type: ..., expected string or map".
bool read_external_variant(Reader& reader, const std::vector<std::string_view>& names, std::size_t& index,
                           std::optional<nlohmann::json>& content);

// A unit variant's content must be absent or null (else "expected unit").
bool expect_unit_content(Reader& reader, const std::optional<nlohmann::json>& content);

// Reads a T from the content of a value that `reader` has just read; a
// failure is reported through `reader`, placed after that value.
template <Readable T>
bool read_content(Reader& reader, const nlohmann::json& content, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        // A string of UTF-8 reads back as itself; only other content needs the reader's verdict.
        if (content.is_string() && unicode::is_valid_utf8(content.get_ref<const std::string&>())) {
            out = content.get_ref<const std::string&>();
            return true;
        }
    }
    auto value = from_value<T>(content);
    if (!value) return reader.fail_here(value.error().message());
    out = std::move(*value);
    return true;
}

// A newtype variant's content must be present ("custom" alone is
// "invalid type: unit variant, expected newtype variant").
template <Readable T>
bool read_newtype_content(Reader& reader, const std::optional<nlohmann::json>& content, T& out) {
    if (!content) return reader.fail_here(invalid_type_message(Unexpected::unit_variant(), "newtype variant"));
    return read_content(reader, *content, out);
}

// ---- unit-only enumerations

// The texts of a unit-only enumeration: the text each value is written as,
// in declaration order, and the texts read back (by default the same; a
// value may accept several, listed in the order messages name them).
template <typename E>
class EnumTexts {
public:
    EnumTexts(std::initializer_list<std::pair<E, std::string_view>> written)
        : EnumTexts(written, written) {}
    EnumTexts(std::initializer_list<std::pair<E, std::string_view>> written,
              std::initializer_list<std::pair<E, std::string_view>> accepted)
        : written_(written) {
        for (const auto& [value, text] : accepted) {
            accepted_values_.push_back(value);
            accepted_texts_.push_back(text);
        }
    }

    std::string_view text_of(E value) const {
        for (const auto& [candidate, text] : written_) {
            if (candidate == value) return text;
        }
        return {};
    }

    bool read(Reader& reader, E& out) const {
        std::size_t index = 0;
        std::optional<nlohmann::json> content;
        if (!read_external_variant(reader, accepted_texts_, index, content)) return false;
        if (!expect_unit_content(reader, content)) return false;
        out = accepted_values_[index];
        return true;
    }

private:
    std::vector<std::pair<E, std::string_view>> written_;
    std::vector<E> accepted_values_;
    std::vector<std::string_view> accepted_texts_;
};

template <typename E>
struct EnumTag {};

// An enumeration E gets its JSON form from a function found next to it:
//   const json::EnumTexts<ProviderType>& json_enum_texts(json::EnumTag<ProviderType>);
template <typename E>
concept HasEnumTexts = std::is_enum_v<E> && requires {
    { json_enum_texts(EnumTag<E>{}) } -> std::same_as<const EnumTexts<E>&>;
};

template <HasEnumTexts E>
struct Codec<E> {
    static bool read(Reader& reader, E& out) { return json_enum_texts(EnumTag<E>{}).read(reader, out); }
    static void write(Writer& writer, E value) { writer.string(json_enum_texts(EnumTag<E>{}).text_of(value)); }
};

template <HasEnumTexts E>
std::string_view enum_text(E value) {
    return json_enum_texts(EnumTag<E>{}).text_of(value);
}

// ---- internally tagged values: {"type": "variant", ...content}

// Reads the string naming a variant where a tag's value stands. Fails with
// "invalid type: ..., expected variant identifier" or "unknown variant".
bool read_variant_name(Reader& reader, const std::vector<std::string_view>& names, std::size_t& index);

// What a tagged value holds besides its tag: the other keys of the object,
// or the elements after the tag in the array form.
class VariantContent {
public:
    explicit VariantContent(nlohmann::json rest, std::vector<std::string> repeated_keys = {})
        : rest_(std::move(rest)), repeated_keys_(std::move(repeated_keys)) {}

    // The one field of a struct variant: the key `key` of the object form
    // ("missing field" when absent, "duplicate field" when given twice; other
    // keys are ignored), or the single
    // element of the array form (any other count is "invalid length", with
    // `length_expectation` such as "struct variant SyncPolicy::Interval with 1 element").
    template <Readable T>
    bool read_field(Reader& reader, std::string_view key, std::string_view length_expectation, T& out) const {
        if (rest_.is_array()) {
            if (rest_.size() != 1) return reader.fail_here(invalid_length_message(rest_.size(), length_expectation));
            return read_content(reader, rest_.front(), out);
        }
        const auto member = rest_.find(key);
        if (member == rest_.end()) return reader.fail_here(missing_field_message(key));
        if (std::find(repeated_keys_.begin(), repeated_keys_.end(), key) != repeated_keys_.end()) {
            return reader.fail_here(duplicate_field_message(key));
        }
        return read_content(reader, *member, out);
    }

private:
    nlohmann::json rest_;
    std::vector<std::string> repeated_keys_;  // keys of the object form given more than once
};

// Reads the tag of a value tagged by "type" (an object, or an array whose
// first element is the tag) and what else it holds. Fails with "invalid
// type: ..., expected internally tagged enum <enum_name>", "missing field
// `type`", "duplicate field `type`", "invalid type: ..., expected variant
// identifier" or "unknown variant".
bool read_tagged_variant(Reader& reader, std::string_view enum_name, const std::vector<std::string_view>& names,
                         std::size_t& index, std::optional<VariantContent>& content);

// Reads a tagged value and hands its variant to `on_variant(index, content)`.
template <typename OnVariant>
bool read_tagged(Reader& reader, std::string_view enum_name, const std::vector<std::string_view>& names,
                 OnVariant&& on_variant) {
    std::size_t index = 0;
    std::optional<VariantContent> content;
    if (!read_tagged_variant(reader, enum_name, names, index, content)) return false;
    return on_variant(index, *content);
}

}  // namespace quillset::json
