#pragma once

#include <filesystem>
#include <string_view>

#include "core/common/error.hpp"
#include "core/domain/context_file.hpp"

namespace quillset {

// Reads a text file inside the project root: refuses paths that leave it,
// folders, binary and non-UTF-8 content; files over 2 MiB come back hashed
// with empty content.
Result<ContextFileContent> read_context_file_checked(const std::filesystem::path& project_root,
                                                     std::string_view relative_path);

}  // namespace quillset
