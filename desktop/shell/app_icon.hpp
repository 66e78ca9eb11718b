#pragma once

#include <expected>
#include <string>
#include <utility>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "desktop/assets/asset_table.hpp"

namespace quillset {

// The program's logo from the embedded front end: its PNG bytes and the
// decoded image. Owns one reference to the image.
class AppIcon {
public:
    AppIcon(std::string png, GdkPixbuf* image) : png_(std::move(png)), image_(image) {}
    AppIcon(AppIcon&& other) noexcept : png_(std::move(other.png_)), image_(std::exchange(other.image_, nullptr)) {}
    AppIcon& operator=(AppIcon&&) = delete;
    ~AppIcon() {
        if (image_) g_object_unref(image_);
    }

    const std::string& png() const { return png_; }
    GdkPixbuf* image() const { return image_; }

private:
    std::string png_;
    GdkPixbuf* image_;
};

// Decodes the logo; the decoder's message when it cannot.
std::expected<AppIcon, std::string> load_app_icon(AssetTable assets);

}  // namespace quillset
