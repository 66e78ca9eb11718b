#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/common/error.hpp"

namespace quillset {

// The running program's own file, resolved; none when it cannot be read.
std::optional<std::filesystem::path> running_program_file();

// Puts `bytes` in place of the program file: written to a temporary file
// beside it with the program file's mode bits, flushed to disk, then renamed
// over it, so the file is either wholly old or wholly new. On any failure the
// program file is untouched and the temporary file removed.
Result<void> replace_program_file(const std::filesystem::path& program, std::string_view bytes);

}  // namespace quillset
