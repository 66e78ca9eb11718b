/*
 * Reads enumeration values from JSON in two shapes: a variant name given as a string or as the
 * sole key of an object, and a name carried as a tag inside an object or array. Names are resolved
 * to an index into the caller's list, so the order of that list is what ties these functions to
 * their callers. Content is kept as untyped JSON because its type depends on the variant, and the
 * caller converts it once the index is known.
 */
#include "core/common/json/enums.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quillset::json {

namespace {

constexpr std::string_view kTagKey = "type";

// The match is exact and case-sensitive, so GitHub does not find github. If a text were listed
// twice, the first position would be returned.
std::optional<std::size_t> find_name(const std::vector<std::string_view>& names, std::string_view text) {
    const auto found = std::find(names.begin(), names.end(), text);
    if (found == names.end()) return std::nullopt;
    return static_cast<std::size_t>(found - names.begin());
}

}  // namespace

bool read_variant_name(Reader& reader, const std::vector<std::string_view>& names, std::size_t& index) {
    const int c = reader.peek_value_start();
    if (c < 0) return reader.fail_at_peek("EOF while parsing a value");
    if (c != '"') return reader.refuse_type("variant identifier");
    std::string_view text;
    if (!reader.read_string(text)) return false;
    const std::optional<std::size_t> found = find_name(names, text);
    if (!found) return reader.fail_here(unknown_variant_message(text, names));
    index = *found;
    return true;
}

bool read_external_variant(Reader& reader, const std::vector<std::string_view>& names, std::size_t& index,
                           std::optional<nlohmann::json>& content) {
    // Cleared first so that the string form leaves it empty. An object with a null value leaves it
    // holding null instead, which lets callers tell the two forms apart.
    content.reset();
    const int c = reader.peek_value_start();
    if (c < 0) return reader.fail_at_peek("EOF while parsing a value");
    if (c == '"') return read_variant_name(reader, names, index);
    if (c != '{') return reader.refuse_type("string or map");
    nlohmann::json object;
    if (!reader.read_any(object)) return false;
    // The whole object has been consumed by now, so this error and the unknown-variant one below
    // are reported after it. Both an empty object and one with two keys end here.
    if (object.size() != 1) return reader.fail_here(invalid_value_message(Unexpected::map(), "map with a single key"));
    const auto member = object.begin();
    const std::optional<std::size_t> found = find_name(names, member.key());
    if (!found) return reader.fail_here(unknown_variant_message(member.key(), names));
    index = *found;
    content = std::move(member.value());
    return true;
}

bool expect_unit_content(Reader& reader, const std::optional<nlohmann::json>& content) {
    if (!content || content->is_null()) return true;
    return reader.fail_here(invalid_type_message(Unexpected::of(*content), "unit"));
}

bool read_tagged_variant(Reader& reader, std::string_view enum_name, const std::vector<std::string_view>& names,
                         std::size_t& index, std::optional<VariantContent>& content) {
    const int c = reader.peek_value_start();
    if (c < 0) return reader.fail_at_peek("EOF while parsing a value");
    if (c == '{') {
        nlohmann::json rest = nlohmann::json::object();
        // Repeats are noted rather than refused, because whether they matter depends on the
        // variant: a repeated seconds is harmless to a variant that never reads it.
        std::vector<std::string> repeated;
        const bool ok = reader.in_object([&] {
            bool tagged = false;
            bool first = true;
            while (true) {
                std::optional<std::string_view> key;
                if (!reader.next_key(first, key)) return false;
                if (!key) break;
                if (*key == kTagKey) {
                    // A second tag fails at once, even if it names the same variant.
                    if (tagged) return reader.fail(duplicate_field_message(kTagKey));
                    tagged = true;
                    if (!reader.key_colon() || !read_variant_name(reader, names, index)) return false;
                    continue;
                }
                // Copied before reading on, so the name does not depend on the reader's view while
                // the value is read.
                std::string name(*key);
                if (!reader.key_colon()) return false;
                nlohmann::json value;
                if (!reader.read_any(value)) return false;
                // The check must precede the store, which adds the key, and the copy into repeated
                // must precede the move of name. The later value replaces the earlier one.
                if (rest.contains(name)) repeated.push_back(name);
                rest[std::move(name)] = std::move(value);
            }
            // Checked only at the closing brace, since the tag may follow other keys.
            if (!tagged) return reader.fail(missing_field_message(kTagKey));
            return true;
        });
        if (!ok) return false;
        content.emplace(std::move(rest), std::move(repeated));
        return true;
    }
    if (c == '[') {
        nlohmann::json rest = nlohmann::json::array();
        const bool ok = reader.in_array([&] {
            // first is shared by the tag read and the loop below, so the loop carries on after the
            // tag. For ["interval", 300] the tag sets index and rest becomes [300].
            bool first = true;
            bool more = false;
            if (!reader.next_element(first, more)) return false;
            if (!more) return reader.fail(missing_field_message(kTagKey));
            if (!read_variant_name(reader, names, index)) return false;
            while (true) {
                if (!reader.next_element(first, more)) return false;
                if (!more) return true;
                nlohmann::json value;
                if (!reader.read_any(value)) return false;
                rest.push_back(std::move(value));
            }
        });
        if (!ok) return false;
        content.emplace(std::move(rest));
        return true;
    }
    return reader.refuse_type(fmt::format("internally tagged enum {}", enum_name));
}

}  // namespace quillset::json
