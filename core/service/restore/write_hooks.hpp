#pragma once

#include <functional>
#include <string_view>

namespace quillset {

// Where tests stop a writer of project files other than a sync run (a
// restore, a reconciliation) between its look at a file and its write there,
// with the path about to be written.
struct LocalWriteHooks {
    std::function<void(std::string_view relative_path)> between_check_and_write;
};

}  // namespace quillset
