/*
 * Wraps the RGBA pixels in a GdkPixbuf and makes it GTK's default window icon; a missing or empty
 * image leaves the default as it was.
 */
#include "desktop/shell/window_icon.hpp"

#include <gtk/gtk.h>

namespace quillset {

void set_default_window_icon(const std::optional<RgbaImage>& icon) {
    if (!icon || icon->width <= 0 || icon->height <= 0) return;
    GBytes* pixels = g_bytes_new(icon->pixels.data(), icon->pixels.size());
    // Each row takes four bytes per pixel, so a 32-pixel-wide icon has rows of 128 bytes.
    GdkPixbuf* image = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon->width, icon->height,
                                                 icon->width * 4);
    // The pixbuf holds its own reference to the bytes, so this one can go.
    g_bytes_unref(pixels);
    gtk_window_set_default_icon(image);
    g_object_unref(image);
}

}  // namespace quillset
