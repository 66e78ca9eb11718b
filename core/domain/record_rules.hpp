#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.hpp"

// Small rules shared by the record constructors, validators and parsers.
namespace quillset::record_rules {

// Unicode white space removed from both ends.
std::string trimmed(std::string_view text);
// A given text trimmed; a blank one stays present and empty.
std::optional<std::string> trimmed(std::optional<std::string_view> text);
// Trimmed, then lower-cased with full Unicode rules: how enumeration texts are compared.
std::string folded(std::string_view text);
bool is_blank(std::string_view text);

// A stored path only has to normalize; its normalized form is not kept.
Result<void> validate_relative_path(std::string_view relative_path);
// A hash that is present must be a SHA-256 text.
Result<void> validate_hash_if_present(const std::optional<std::string>& hash);

}  // namespace quillset::record_rules
