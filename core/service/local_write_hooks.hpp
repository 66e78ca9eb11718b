#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.hpp"
#include "core/platform/file_writer.hpp"
#include "core/platform/planned_write.hpp"

namespace quillset {

// Where tests stop a writer of project files (a sync run, a preview apply, a
// conflict resolution, a restore, a reconciliation) between its look at a file
// and its write there, with the path about to be written; `write_operations`,
// when given, makes the swaps of its writes (a test stages one that fails).
struct LocalWriteHooks {
    std::function<void(std::string_view relative_path)> between_check_and_write;
    const FileOperations* write_operations = nullptr;

    const FileOperations& operations() const {
        return write_operations ? *write_operations : FileOperations::system();
    }

    // These writers' change of one project file, only while it is what they
    // saw there (`planned_hash`; none: no file), a link at the path replaced.
    Result<PlannedWrite> write_as_planned(const std::filesystem::path& project_root, const std::string& relative_path,
                                          std::string_view bytes, const std::optional<std::string>& planned_hash) const {
        if (between_check_and_write) between_check_and_write(relative_path);
        return write_file_as_planned(project_root, relative_path, bytes, planned_hash, LinkAtPath::Replace,
                                     operations());
    }
    Result<bool> remove_as_planned(const std::filesystem::path& project_root, const std::string& relative_path,
                                   const std::optional<std::string>& planned_hash) const {
        if (between_check_and_write) between_check_and_write(relative_path);
        return remove_file_as_planned(project_root, relative_path, planned_hash);
    }
};

}  // namespace quillset
