#pragma once

#include <string_view>

#include "core/common/error.hpp"
#include "core/platform/launcher.hpp"

namespace quillset {

// Asks the desktop's default browser to open an authorization page and
// returns without waiting for it. Only absolute http and https URLs are
// handed over (as one argument, never through a shell); anything else is
// refused unopened. A launcher failure is an IO_ERROR naming its cause.
Result<void> open_in_default_browser(std::string_view url, Launcher& launcher = desktop_launcher());

}  // namespace quillset
