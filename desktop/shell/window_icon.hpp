#pragma once

#include <optional>

#include "desktop/app/app_context.hpp"

namespace quillset {

// Gives every window of the program this icon until one sets its own.
void set_default_window_icon(const std::optional<RgbaImage>& icon);

}  // namespace quillset
