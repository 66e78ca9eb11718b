#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillset {

// Dropbox's content hash of a file: the SHA-256 of the SHA-256 digests of its
// 4 MiB blocks, joined, as lower-case hex; what its metadata answers carry.
std::string dropbox_content_hash(std::string_view bytes);

// The same, for the file a manifest lists by its SHA-256 (hex, with or without
// "sha256:") and size: a file of one block is hashed from its digest alone,
// the empty file known by its hash only. None for a larger file or a hash that
// is not SHA-256 hex.
std::optional<std::string> dropbox_content_hash_of_listed(std::string_view sha256, std::uint64_t size_bytes);

}  // namespace quillset
