#pragma once

#include <filesystem>
#include <string_view>

namespace quillset {

// Where downloads the page starts are saved: the user's XDG download folder
// when it exists, else the home folder.
std::filesystem::path download_folder();

// A path in `folder` that no file (nor link) holds yet, for the name the page
// suggested: "name.ext", then "name (1).ext", "name (2).ext", ... Only the
// suggestion's last component is used, so a page cannot steer the file
// elsewhere; an empty, "." or ".." name becomes "download".
std::filesystem::path unique_download_path(const std::filesystem::path& folder, std::string_view suggested);

}  // namespace quillset
