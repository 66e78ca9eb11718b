#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillset {

// The debugging form of a text: in double quotes, with double quotes,
// backslashes and control characters escaped by a backslash ("\n", "\u{1b}").
std::string debug_quoted(std::string_view text);

// None, or Some("...") around `debug_quoted`.
std::string debug_optional_text(const std::optional<std::string>& text);

}  // namespace quillset
