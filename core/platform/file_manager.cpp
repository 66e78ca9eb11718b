/*
 * Shows a path in the desktop's file manager through a Launcher. The path is checked first, then
 * offered as an item to select; if that is not answered, the containing folder is opened, and only
 * a failure of this second step is reported.
 */
#include "core/platform/file_manager.hpp"

#include <optional>
#include <string>

#include <sys/stat.h>

#include <glib.h>

#include <fmt/format.h>

#include "core/common/path_text.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

// GLib builds URIs from absolute paths only and returns null on failure. The string it returns
// belongs to the caller, hence the copy and g_free.
std::optional<std::string> file_uri(const fs::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri == nullptr) return std::nullopt;
    std::string text(uri);
    g_free(uri);
    return text;
}

}  // namespace

Result<void> reveal_path_in_explorer(const fs::path& path, Launcher& launcher) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return fail(ErrorCode::NotFound, fmt::format("Path to reveal does not exist: '{}'", shown(path)));
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error).lexically_normal();
    const auto item = file_uri(absolute);
    if (item && launcher.show_items({*item})) return {};

    // A trailing slash leaves no file name, so one more step up is needed: "/a/b/" gives "/a/b"
    // and then "/a", the same folder as for "/a/b".
    fs::path folder = absolute.has_filename() ? absolute.parent_path() : absolute.parent_path().parent_path();
    if (folder.empty()) folder = absolute;
    const auto folder_uri = file_uri(folder);
    if (!folder_uri) {
        return fail(ErrorCode::IoError, fmt::format("Failed to launch file explorer: cannot name '{}' as a URI",
                                                    shown(folder)));
    }
    auto opened = launcher.open_uri(*folder_uri);
    if (!opened) return fail(ErrorCode::IoError, fmt::format("Failed to launch file explorer: {}", opened.error()));
    return {};
}

}  // namespace quillset
