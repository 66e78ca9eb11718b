#pragma once

#include <optional>
#include <string>

#include "core/domain/project.hpp"

namespace quillset {

// This device's copy of a file of the project, while it holds the bytes that
// hash to `hash` (SHA-256); none when it holds others, is gone or cannot be read.
std::optional<std::string> local_copy(const Project& project, const std::string& relative_path,
                                      const std::string& hash);

}  // namespace quillset
