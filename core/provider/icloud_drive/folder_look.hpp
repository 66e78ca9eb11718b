#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/posix_file.hpp"
#include "core/domain/store_look.hpp"
#include "core/platform/timestamp_window.hpp"

namespace quillset {

// One look at the files of a project's folder in the folder store, taken
// while the folder's lock is held: each file's size and times stand for its
// bytes when the last look hashed them and they have not moved since (and
// the hash was taken safely after their last change); any other file is read
// and hashed. Every folder on the way is opened without following a link,
// so a link never leads the look out of the project's folder.
class FolderLook {
public:
    // Over the project's open folder; `last` is the look kept before, if any.
    FolderLook(int project_fd, std::filesystem::path project_folder, std::shared_ptr<const StoreLook> last);

    // The file at the normalized relative path as the look finds it (marks
    // and hash); none when no plain file can be reached there.
    std::optional<LookedFile> file(const std::string& relative_path);
    // Whether a file was hashed afresh or one the last look knew was not met.
    bool changed() const { return changed_ || (last_ && met_ != last_->files.size()); }
    // The files met, to keep for the next look.
    StoreLook take() && { return std::move(next_); }

private:
    // The folder holding the path's entry, opened once per look; invalid when it cannot be reached.
    int folder_of(std::string_view folder);

    int project_fd_;
    std::filesystem::path project_folder_;
    std::shared_ptr<const StoreLook> last_;
    std::map<std::string, UniqueFd, std::less<>> folders_;
    TimestampWindows windows_;
    StoreLook next_;
    std::size_t met_ = 0;  // files met that the last look knew
    bool changed_ = false;
};

}  // namespace quillset
