#pragma once

#include <bitset>
#include <cstdint>
#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "core/common/json/codec.hpp"

namespace quillset::json {

// What a missing key means when a record is read.
enum class Presence : std::uint8_t {
    required,   // object: "missing field"; array: "invalid length"
    optional,   // object: the member keeps its default (absent); array: "invalid length"
    defaulted,  // object and array: the member keeps its default
};

// When a record leaves a key out as it writes itself.
enum class Omit : std::uint8_t {
    never,        // always written; an absent optional value as null
    when_absent,  // an absent optional value leaves the key out
    when_empty,   // an empty list, map or text leaves the key out
};

// The JSON form of a record type T, declared once and used to read and write it:
//
//   const json::Record<GitHubUser>& GitHubUser::json_record() {
//       static const auto record = json::Record<GitHubUser>("GitHubUser")
//           .required("login", &GitHubUser::login)
//           .required("id", &GitHubUser::id)
//           .optional("name", &GitHubUser::name);
//       return record;
//   }
//
// Reading takes an object (keys matched exactly; unknown keys skipped after a
// syntax check; a known key given twice is "duplicate field"; the first
// missing required key in declared order is "missing field") or, unless
// disabled, an array holding the values in declared order. A missing value
// keeps what the default-constructed T holds. Writing puts the keys in
// declared order.
template <typename T>
class Record {
public:
    static constexpr std::size_t kMaxFields = 64;

    explicit Record(std::string name) : name_(std::move(name)), expected_("struct " + name_) {}

    template <typename M>
    Record& required(std::string key, M T::*member, Omit omit = Omit::never) {
        return add(std::move(key), Presence::required, member, omit);
    }
    template <typename M>
    Record& optional(std::string key, M T::*member, Omit omit = Omit::never) {
        return add(std::move(key), Presence::optional, member, omit);
    }
    template <typename M>
    Record& defaulted(std::string key, M T::*member, Omit omit = Omit::never) {
        return add(std::move(key), Presence::defaulted, member, omit);
    }
    // Refuses the positional array form ("invalid type: sequence").
    Record& without_array_form() {
        array_form_ = ArrayForm::never;
        return *this;
    }
    // Takes the positional array form only from an already parsed value (a
    // command argument); a file or a provider's answer must be an object.
    Record& with_array_form_in_values_only() {
        array_form_ = ArrayForm::values_only;
        return *this;
    }

    const std::string& name() const { return name_; }

    bool read(Reader& reader, T& out) const {
        const int c = reader.peek_value_start();
        if (c < 0) return reader.fail_at_peek("EOF while parsing a value");
        if (c == '{') return reader.in_object([&] { return read_object(reader, out); });
        if (c == '[' && (array_form_ == ArrayForm::always ||
                         (array_form_ == ArrayForm::values_only && reader.reads_value()))) {
            return reader.in_array([&] { return read_array(reader, out); });
        }
        return reader.refuse_type(expected_);
    }

    void write(Writer& writer, const T& value) const {
        writer.begin_object();
        for (const Field& field : fields_) {
            if (field.omitted && field.omitted(value)) continue;
            writer.key(field.key);
            field.write(writer, value);
        }
        writer.end_object();
    }

private:
    enum class ArrayForm : std::uint8_t { always, never, values_only };

    struct Field {
        std::string key;
        Presence presence;
        std::function<bool(Reader&, T&)> read;
        std::function<void(Writer&, const T&)> write;
        std::function<bool(const T&)> omitted;  // empty: never
    };

    template <typename M>
    Record& add(std::string key, Presence presence, M T::*member, Omit omit) {
        if (fields_.size() == kMaxFields) throw std::length_error("a JSON record has at most 64 fields");
        Field field{std::move(key), presence,
                    [member](Reader& reader, T& out) { return Codec<M>::read(reader, out.*member); },
                    [member](Writer& writer, const T& value) { Codec<M>::write(writer, value.*member); },
                    {}};
        if (omit == Omit::when_absent) {
            if constexpr (requires(const M& m) { m.has_value(); }) {
                field.omitted = [member](const T& value) { return !(value.*member).has_value(); };
            } else {
                throw std::logic_error("Omit::when_absent needs an optional member");
            }
        } else if (omit == Omit::when_empty) {
            if constexpr (requires(const M& m) { m.empty(); }) {
                field.omitted = [member](const T& value) { return (value.*member).empty(); };
            } else {
                throw std::logic_error("Omit::when_empty needs a list, map or text member");
            }
        }
        fields_.push_back(std::move(field));
        return *this;
    }

    // The field named `key`; keys usually come in declared order, so the one
    // after the last match is tried first.
    std::optional<std::size_t> find(std::string_view key, std::size_t hint) const {
        if (hint < fields_.size() && fields_[hint].key == key) return hint;
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (fields_[i].key == key) return i;
        }
        return std::nullopt;
    }

    bool read_object(Reader& reader, T& out) const {
        std::bitset<kMaxFields> seen;
        std::size_t hint = 0;
        bool first = true;
        while (true) {
            std::optional<std::string_view> key;
            if (!reader.next_key(first, key)) return false;
            if (!key) break;
            const std::optional<std::size_t> index = find(*key, hint);
            if (!index) {
                if (!reader.key_colon() || !reader.skip_value()) return false;
                continue;
            }
            if (seen[*index]) return reader.fail(duplicate_field_message(fields_[*index].key));
            seen[*index] = true;
            hint = *index + 1;
            if (!reader.key_colon() || !fields_[*index].read(reader, out)) return false;
        }
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (!seen[i] && fields_[i].presence == Presence::required) {
                return reader.fail(missing_field_message(fields_[i].key));
            }
        }
        return true;
    }

    bool read_array(Reader& reader, T& out) const {
        bool first = true;
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            bool more = false;
            if (!reader.next_element(first, more)) return false;
            if (!more) {
                if (fields_[i].presence == Presence::defaulted) continue;
                return reader.fail(invalid_length_message(i, length_text()));
            }
            if (!fields_[i].read(reader, out)) return false;
        }
        if (!reader.reads_value()) return true;  // the closing bracket check reports extra elements
        // An already parsed value reports extra elements by the array's length.
        std::size_t length = fields_.size();
        while (true) {
            bool more = false;
            if (!reader.next_element(first, more)) return false;
            if (!more) break;
            if (!reader.skip_value()) return false;
            ++length;
        }
        if (length == fields_.size()) return true;
        return reader.fail(invalid_length_message(length, "fewer elements in array"));
    }

    std::string length_text() const {
        return fmt::format("{} with {} element{}", expected_, fields_.size(), fields_.size() == 1 ? "" : "s");
    }

    std::string name_;
    std::string expected_;
    ArrayForm array_form_ = ArrayForm::always;
    std::vector<Field> fields_;
};

template <typename T>
concept HasJsonRecord = requires {
    { T::json_record() } -> std::same_as<const Record<T>&>;
};

template <HasJsonRecord T>
struct Codec<T> {
    static bool read(Reader& reader, T& out) { return T::json_record().read(reader, out); }
    static void write(Writer& writer, const T& value) { T::json_record().write(writer, value); }
};

}  // namespace quillset::json
