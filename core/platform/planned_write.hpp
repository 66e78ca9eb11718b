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

// What a planned write did.
struct PlannedWrite {
    // The new bytes, when they are at the path: over the file the plan saw,
    // or over another writer's that could not be put back (`kept_aside`).
    std::optional<WrittenFile> written;
    // Another writer's file that could not stay at the path, kept beside it
    // under this project-relative name, where no scan shows it. With
    // `written`: the file the new bytes replaced. Without: the path holds the
    // file the write found there, put back, and this is the change made over
    // the new bytes just before.
    std::optional<std::string> kept_aside;

    // The new bytes went in over the file the plan saw, and nothing else moved.
    bool as_planned() const { return written && !kept_aside; }
};

// The answer to a write that kept a file aside, in the words every writer
// uses: what is at the path and where the other writer's file is. `file` is
// how the answer names the path ("'AGENTS.md'", or "it" after the path),
// `bytes` what the writer wrote ("the cloud's copy").
std::string kept_aside_message(std::string_view file, const PlannedWrite& write, std::string_view bytes);

// Writes `bytes` at the path while the file there hashes to `planned_hash`,
// or, without one, while there is no file; otherwise the file stays as it
// is. The sync paths replace a link at the path, never writing through it;
// the editor writes through a link inside the project. `operations` makes the
// swaps (tests stage one that fails).
Result<PlannedWrite> write_file_as_planned(const std::filesystem::path& project_root, std::string_view relative_path,
                                           std::string_view bytes, const std::optional<std::string>& planned_hash,
                                           LinkAtPath link = LinkAtPath::Replace,
                                           const FileOperations& operations = FileOperations::system());

// Removes the plain file at the path while it hashes to `planned_hash`
// (without one: while there is none). False when it was not what the plan
// saw; something other than a plain file (a link too), or nothing, is left
// alone and answered as removed.
Result<bool> remove_file_as_planned(const std::filesystem::path& project_root, std::string_view relative_path,
                                    const std::optional<std::string>& planned_hash);

}  // namespace quillset
