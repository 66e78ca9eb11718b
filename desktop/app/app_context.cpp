#include "desktop/app/app_context.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include "core/common/app_version.hpp"
#include "core/common/application_identifier.hpp"
#include "core/logging/log.hpp"
#include "desktop/updater/minisign.hpp"

namespace quillset {

namespace {

constexpr std::string_view kUpdaterPath = "/quillset/updater/stable/latest.json";
constexpr std::string_view kLogoKey = "/quillset-logo.png";

AppError config_error(std::string message) { return AppError(ErrorCode::ConfigError, std::move(message)); }

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};

struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};

}  // namespace

Result<UpdaterSettings> read_updater_settings(std::string_view endpoint, std::string_view pubkey) {
    const std::string owned(endpoint);
    std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(owned.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri || g_strcmp0(g_uri_get_scheme(uri.get()), "https") != 0 || g_uri_get_host(uri.get()) == nullptr ||
        *g_uri_get_host(uri.get()) == '\0' || g_uri_get_userinfo(uri.get()) != nullptr ||
        g_uri_get_query(uri.get()) != nullptr || g_uri_get_fragment(uri.get()) != nullptr ||
        g_uri_get_path(uri.get()) != kUpdaterPath) {
        return std::unexpected(
            config_error(fmt::format("Updater endpoint '{}' must be an https address with the path {}", endpoint,
                                     kUpdaterPath)));
    }
    if (!read_minisign_public_key(pubkey)) {
        return std::unexpected(config_error("Updater public key is not a base64-encoded minisign public key"));
    }
    return UpdaterSettings{.endpoints = {std::string(endpoint)}, .pubkey = std::string(pubkey)};
}

std::optional<RgbaImage> load_default_window_icon(std::string_view image_bytes) {
    std::unique_ptr<GInputStream, ObjectDeleter> stream(
        g_memory_input_stream_new_from_data(image_bytes.data(), static_cast<gssize>(image_bytes.size()), nullptr));
    GError* error = nullptr;
    std::unique_ptr<GdkPixbuf, ObjectDeleter> decoded(gdk_pixbuf_new_from_stream(stream.get(), nullptr, &error));
    if (!decoded) {
        log_warn("quillset::app", "failed to load the default window icon from the application icon resource: {}",
                 error ? error->message : "unknown error");
        if (error) g_error_free(error);
        return std::nullopt;
    }
    std::unique_ptr<GdkPixbuf, ObjectDeleter> rgba(gdk_pixbuf_add_alpha(decoded.get(), FALSE, 0, 0, 0));
    RgbaImage image{.width = gdk_pixbuf_get_width(rgba.get()), .height = gdk_pixbuf_get_height(rgba.get()), .pixels = {}};
    const int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
    const auto row = static_cast<std::size_t>(image.width) * 4;
    image.pixels.reserve(row * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        const guint8* start = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        image.pixels.insert(image.pixels.end(), start, start + row);
    }
    return image;
}

Result<ApplicationContext> build_app_context() {
    auto version = parse_semantic_version(app_version());
    if (!version) return std::unexpected(version.error());
    auto updater = read_updater_settings(QUILLSET_UPDATER_ENDPOINT, QUILLSET_UPDATER_PUBKEY);
    if (!updater) return std::unexpected(updater.error());
    auto permissions = resolve_permissions(builtin_manifests(), main_capability());
    if (!permissions) return std::unexpected(permissions.error());

    ApplicationContext context;
    context.configuration = ShellConfiguration{
        .product_name = std::string(kProductName),
        .version = std::string(app_version()),
        .identifier = std::string(kApplicationIdentifier),
        .windows = {WindowSettings{.label = "main",
                                   .url = "index.html",
                                   .title = std::string(kProductName),
                                   .width = 1080.0,
                                   .height = 720.0,
                                   .min_width = 800.0,
                                   .min_height = 600.0}},
        .development_url = "http://localhost:5173",
        .frontend_dist = "../dist",
        .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"},
        .updater = std::move(*updater),
    };
    context.package = PackageDescription{.name = std::string(kProductName),
                                         .version = *version,
                                         .authors = "The Quillset authors",
                                         .description = "",
                                         .package_name = "quillset"};
    context.permissions = std::move(*permissions);
    context.assets = embedded_assets();
    const auto logo = lookup_asset(context.assets, kLogoKey);
    if (logo && logo->key == kLogoKey) {
        context.default_window_icon = load_default_window_icon(logo->bytes);
    } else {
        log_warn("quillset::app", "failed to load the default window icon from the application icon resource: {}",
                 "the logo is not embedded");
    }
    return context;
}

}  // namespace quillset
