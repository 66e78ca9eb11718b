#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.hpp"
#include "core/platform/file_writer.hpp"
#include "core/platform/project_entry.hpp"

// A project file changed only while it is still what its writer saw: the
// sync's plan, or the editor when it opened the file. Checking first and
// writing after leaves a moment in which another writer could slip between
// and be replaced; here the new file takes the old one's place in one step,
// and the file it replaced is checked afterwards and put back when it was not
// what the writer saw.
namespace quillset {

// Writes `bytes` at the path while the file there hashes to `planned_hash`,
// or, without one, while there is no file. None when the file was not what
// the plan saw. The sync paths replace a link at the path, never writing
// through it; the editor writes through a link inside the project.
Result<std::optional<WrittenFile>> write_file_as_planned(const std::filesystem::path& project_root,
                                                         std::string_view relative_path, std::string_view bytes,
                                                         const std::optional<std::string>& planned_hash,
                                                         LinkAtPath link = LinkAtPath::Replace);

// Removes the plain file at the path while it hashes to `planned_hash`
// (without one: while there is none). False when it was not what the plan
// saw; something other than a plain file (a link too), or nothing, is left
// alone and answered as removed.
Result<bool> remove_file_as_planned(const std::filesystem::path& project_root, std::string_view relative_path,
                                    const std::optional<std::string>& planned_hash);

}  // namespace quillset
