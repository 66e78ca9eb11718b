#pragma once

#include <string>
#include <string_view>

#include "core/provider/http/http_types.hpp"

namespace quillset::http {

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space
// becomes "+", every other byte is written as %XX.
std::string form_urlencode(const FormFields& fields);

// One path segment: everything outside the unreserved, sub-delimiter, ":" and
// "@" characters is percent-encoded, so a name can never add a segment, a
// query or a fragment. "." and ".." are encoded too, so no segment is dropped
// by dot-segment removal.
std::string encode_path_segment(std::string_view segment);

// RFC 3986 percent-encoding for query values: only the unreserved bytes
// (letters, digits, "-", ".", "_", "~") stay; every other byte becomes %XX
// with upper-case digits, a space "%20".
std::string percent_encode(std::string_view text);

}  // namespace quillset::http
