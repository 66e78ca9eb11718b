#include "desktop/shell/app_icon.hpp"

namespace quillset {

std::expected<AppIcon, std::string> load_app_icon(AssetTable assets) {
    constexpr std::string_view kLogo = "/quillset-logo.png";
    auto logo = lookup_asset(assets, kLogo);
    // The lookup falls back to the start page for unknown paths; only the logo itself will do.
    if (!logo || logo->key != kLogo) return std::unexpected("the embedded front end holds no quillset-logo.png");
    GInputStream* stream =
        g_memory_input_stream_new_from_data(logo->bytes.data(), static_cast<gssize>(logo->bytes.size()), nullptr);
    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_stream(stream, nullptr, &error);
    g_object_unref(stream);
    if (!image) {
        std::string message = error ? error->message : "unknown image format";
        if (error) g_error_free(error);
        return std::unexpected(std::move(message));
    }
    return AppIcon(std::move(logo->bytes), image);
}

}  // namespace quillset
