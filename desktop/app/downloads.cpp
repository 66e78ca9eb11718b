#include "desktop/app/downloads.hpp"

#include <string>
#include <system_error>

#include <fmt/format.h>
#include <glib.h>

namespace quillset {

namespace fs = std::filesystem;

namespace {

bool is_folder(const char* path) {
    std::error_code error;
    return path != nullptr && fs::is_directory(path, error);
}

bool taken(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

std::string safe_name(std::string_view suggested) {
    if (const std::size_t slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
        suggested.remove_prefix(slash + 1);
    }
    std::string name(suggested);
    std::erase(name, '\0');
    if (name.empty() || name == "." || name == "..") return "download";
    return name;
}

}  // namespace

fs::path download_folder() {
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (is_folder(downloads)) return downloads;
    return g_get_home_dir();
}

fs::path unique_download_path(const fs::path& folder, std::string_view suggested) {
    const std::string name = safe_name(suggested);
    fs::path candidate = folder / name;
    if (!taken(candidate)) return candidate;
    // "archive.tar.gz" keeps its whole extension; a leading dot is part of the stem.
    std::size_t dot = name.find('.', name.starts_with('.') ? 1 : 0);
    if (dot == std::string::npos) dot = name.size();
    const std::string stem = name.substr(0, dot);
    const std::string extension = name.substr(dot);
    for (unsigned long n = 1;; ++n) {
        candidate = folder / fmt::format("{} ({}){}", stem, n, extension);
        if (!taken(candidate)) return candidate;
    }
}

}  // namespace quillset
