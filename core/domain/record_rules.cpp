/*
 * Holds the text and field checks that record code shares, built on the Unicode helpers and the
 * path and hash validators, passing their errors on unchanged.
 */
#include "core/domain/record_rules.hpp"

#include "core/common/unicode.hpp"
#include "core/domain/validation.hpp"

namespace quillset::record_rules {

std::string trimmed(std::string_view text) { return std::string(unicode::trim(text)); }

std::optional<std::string> trimmed(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    // The dereferenced value is a string_view, so this picks the overload above and does not
    // recurse.
    return trimmed(*text);
}

std::string folded(std::string_view text) { return unicode::to_lower(unicode::trim(text)); }

bool is_blank(std::string_view text) { return unicode::trim(text).empty(); }

Result<void> validate_relative_path(std::string_view relative_path) {
    if (auto normalized = normalize_relative_path(relative_path); !normalized) return fail(normalized.error());
    return {};
}

Result<void> validate_hash_if_present(const std::optional<std::string>& hash) {
    if (hash) return validate_sha256_hash(*hash);
    return {};
}

}  // namespace quillset::record_rules
