#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/posix_file.hpp"
#include "core/domain/store_look.hpp"
#include "core/platform/timestamp_window.hpp"

namespace quillset {

// One look at the files of a project's folder in the folder store, taken
// while the folder's lock is held: each file's size and times stand for its
// bytes when the last look hashed them and they have not moved since (and
// the hash was taken safely after their last change); any other file is read
// and hashed. Every folder on the way is opened without following a link,
// so a link never leads the look out of the project's folder. A look where
// nothing moved copies nothing.
class FolderLook {
public:
    // Over the project's open folder; `last` is the look kept before, if any.
    FolderLook(int project_fd, std::filesystem::path project_folder, std::shared_ptr<const StoreLook> last);

    // The file at the normalized relative path as the look finds it (marks
    // and hash); null when no plain file can be reached there. It stays valid
    // while the look does.
    const LookedFile* file(const std::string& relative_path);
    // Whether nothing at all is at the path: no entry, or no folder on the way.
    bool absent(const std::string& relative_path) const;
    // Keeps, with the file the look found at the path, the version the
    // manifest listed there that its bytes last were, and since when the
    // listing has moved on without them (see `LookedFile`).
    void note_listing(const std::string& relative_path, std::string listed_hash, std::optional<Timestamp> since);
    // Since when a listed path has held nothing, by the looks before (now
    // when this one is the first to find it so); kept for the next look.
    Timestamp gone_since(const std::string& relative_path, Timestamp now);
    // Whether a file was hashed afresh, one the last look knew was not met,
    // a listing was noted or a listed path was first found gone.
    bool changed() const {
        return !fresh_.empty() || !noted_.empty() || newly_gone_ ||
               (last_ && met_.size() + gone_.size() != last_->files.size());
    }
    // The files met, to keep for the next look.
    StoreLook take() &&;

private:
    // The folder holding the path's entry, opened once per look; invalid when it cannot be reached.
    int folder_of(std::string_view folder);
    int open_folder(std::string_view folder);

    int project_fd_;
    std::filesystem::path project_folder_;
    std::shared_ptr<const StoreLook> last_;
    std::map<std::string, UniqueFd, std::less<>> folders_;
    TimestampWindows windows_;
    std::string name_;  // the entry's name, kept to spare an allocation a file
    // A manifest lists most files in path order: the folder and the known
    // file after the last ones met are tried first.
    std::string_view last_folder_;
    int last_folder_fd_ = -1;
    std::map<std::string, LookedFile, std::less<>>::const_iterator next_known_;
    // The files the last look knew and this one vouched for, and those hashed afresh.
    std::vector<const std::pair<const std::string, LookedFile>*> met_;
    std::deque<std::pair<std::string, LookedFile>> fresh_;
    std::map<std::string, std::pair<std::string, std::optional<Timestamp>>, std::less<>> noted_;
    std::map<std::string, Timestamp, std::less<>> gone_;
    bool newly_gone_ = false;
};

}  // namespace quillset
