#pragma once

#include <string>
#include <string_view>

#include "core/common/error.hpp"

namespace quillset {

// A record identity: any standard UUID text form. `label` names the field
// in messages ("Project ID").
Result<void> validate_id(std::string_view value, std::string_view label);

// 64 hex digits, optionally behind the prefix "sha256:".
Result<void> validate_sha256_hash(std::string_view value);

// A content hash as this program writes it: 64 lowercase hex digits, no
// prefix. `label` names the field in the message.
Result<void> validate_content_hash(std::string_view value, std::string_view label);

// Up to three passes of %XX decoding.
Result<std::string> percent_decode_path(std::string_view path);

// The one canonical form of a path inside a project: the identity of a file.
// Its result normalizes to itself; an input whose result would change again
// (white space at an end after decoding, a fourth level of escapes, a drive
// behind a dropped "/") is refused instead.
Result<std::string> normalize_relative_path(std::string_view path);

// Whether the path is in that form already (normalizing it gives it back
// unchanged), told without a copy for the plain paths most files have.
bool is_normalized_relative_path(std::string_view path);

// True for "/x", "\x", "C:x" and their percent-encoded forms. Never fails.
bool is_absolute_path_like(std::string_view path);

}  // namespace quillset
