#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillset::http {

// The registered reason phrase of a status code, if it has one.
std::optional<std::string_view> canonical_reason(int status);

// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(int status);

}  // namespace quillset::http
