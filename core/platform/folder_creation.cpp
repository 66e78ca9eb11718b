#include "core/platform/folder_creation.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "core/common/path_text.hpp"
#include "core/common/posix_file.hpp"

namespace quillset {

namespace {

UniqueFd open_folder(int at, const char* name) {
    return UniqueFd(::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

std::error_code create_folders(const std::filesystem::path& folder) {
    const std::string& path = folder.native();
    // Most writes go into a folder that is there: one check, no walk.
    if (struct stat info {}; ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    UniqueFd current = open_folder(AT_FDCWD, path.starts_with('/') ? "/" : ".");
    if (!current.valid()) return last_system_error();
    std::error_code failure;
    std::string name;
    for_each_path_name(path, [&](std::string_view next_name, std::size_t) {
        name.assign(next_name);
        UniqueFd next = open_folder(current.get(), name.c_str());
        if (!next.valid() && errno == ENOENT) {
            // Another writer may create it meanwhile: then it is opened as it is.
            if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
                failure = last_system_error();
                return false;
            }
            next = open_folder(current.get(), name.c_str());
        }
        if (!next.valid()) failure = last_system_error();
        current = std::move(next);
        return !failure;
    });
    return failure;
}

}  // namespace quillset
