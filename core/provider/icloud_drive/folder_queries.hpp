#pragma once

#include <filesystem>

#include <sys/stat.h>

// The small file-system questions the iCloud folder code asks. Links are
// followed: a link to a folder is a folder.
namespace quillset::icloud {

inline bool exists_following_links(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

inline bool is_existing_folder(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace quillset::icloud
