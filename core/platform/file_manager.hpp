#pragma once

#include <filesystem>

#include "core/common/error.hpp"
#include "core/platform/launcher.hpp"

namespace quillset {

// Shows the path selected in the file manager; when no file manager answers on
// the session bus, opens the folder that contains it (never the item itself).
Result<void> reveal_path_in_explorer(const std::filesystem::path& path, Launcher& launcher = desktop_launcher());

}  // namespace quillset
