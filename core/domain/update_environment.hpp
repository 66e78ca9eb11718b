#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/json/record.hpp"

namespace quillset {

// How the running copy was installed, for the update dialog.
struct UpdateEnvironment {
    std::string package_type;  // "deb" or "portable"
    bool supports_in_app_update = false;
    std::string current_version;
    std::string download_url;  // the releases page (its latest release)

    static const json::Record<UpdateEnvironment>& json_record();
    bool operator==(const UpdateEnvironment&) const = default;
};

// A program file under "/usr/" came with the system's package manager, which
// alone may replace it ("deb"); any other copy, or a file that cannot be
// found, was placed by the user and updates itself ("portable").
UpdateEnvironment update_environment_for(std::optional<std::string_view> program_file);

// The address of the project's releases page, a setting of the build.
std::string_view releases_page_url();

}  // namespace quillset
