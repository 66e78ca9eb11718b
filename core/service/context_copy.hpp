#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/common/time.hpp"
#include "core/domain/cross_context.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// Every function here runs on a connection whose database lock the caller
// holds for the whole call, file work included, and records its history line
// on that connection.

// Writes one context file, from a source file of the project or from a
// snippet (the snippet wins when both are given), to a path inside the
// project or to an absolute path anywhere ("/..."). A file written inside the
// project is enrolled: its file state takes the new local hash (an existing
// base is kept) and the path gets one tracked row. Secret and build paths are
// refused; in create-new mode an existing file is answered as a collision and
// nothing is written. Nothing is written when the source is too large to
// read, nor when append mode cannot read the destination's whole text.
Result<CopyResourceResult> copy_context_resource_to_destination(
    sqlite::Connection& connection, std::string_view project_id, const std::filesystem::path& project_root,
    std::optional<std::string_view> source_relative_path, std::string_view destination_relative_path,
    std::optional<std::string_view> snippet_content, CopyMode mode, const Clock& clock = SystemClock::instance());

// Copies every copyable file under a folder of the source project into a
// folder of the target project (by default the same folder path), file by
// file. Files whose target is a secret, build or unsafe path, already exists
// (without `overwrite`) or is too large to read are skipped and listed. A
// source file that cannot be read as text ends the copy; files written before
// it stay. With a target project the written files are enrolled in it.
Result<CopyFolderResult> copy_context_folder_across_projects(
    sqlite::Connection& connection, std::string_view source_project_id, const std::filesystem::path& source_root,
    std::string_view source_folder_relative_path, std::optional<std::string_view> target_project_id,
    const std::filesystem::path& target_root, std::optional<std::string_view> target_folder_relative_path,
    bool overwrite, const Clock& clock = SystemClock::instance());

// Appends the absolute paths of the regular files under `folder`, depth first
// in listing order, never following links nor entering secret, build or
// dependency paths (judged relative to `root`). A missing folder adds
// nothing; one that cannot be listed is an "IO_ERROR".
Result<void> collect_folder_files(const std::filesystem::path& root, const std::filesystem::path& folder,
                                  std::vector<std::filesystem::path>& files);

}  // namespace quillset
