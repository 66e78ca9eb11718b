#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/error.hpp"

namespace quillset {

// SHA-256 of the bytes as 64 lowercase hex digits.
std::string hash_bytes_sha256(std::string_view bytes);

// The same digest of a file's bytes, read in 16 KiB pieces and never held whole.
Result<std::string> hash_file_sha256(const std::filesystem::path& path);

}  // namespace quillset
