#pragma once

#include <functional>
#include <string_view>

#include "core/platform/file_writer.hpp"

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
};

}  // namespace quillset
