#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "desktop/app/permissions.hpp"
#include "desktop/assets/asset_table.hpp"
#include "desktop/updater/semantic_version.hpp"

namespace quillset {

// One window of the program; sizes in logical pixels.
struct WindowSettings {
    std::string label;
    std::string url;
    std::string title;
    double width = 0;
    double height = 0;
    double min_width = 0;
    double min_height = 0;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    // A minisign public-key file (comment line and key line), base64-encoded.
    std::string pubkey;
};

// The updater's settings as the build gives them: one https endpoint ending
// in the release manifest's path, and a key that decodes to a minisign
// Ed25519 public key.
Result<UpdaterSettings> read_updater_settings(std::string_view endpoint, std::string_view pubkey);

struct ShellConfiguration {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSettings> windows;
    std::string development_url;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    UpdaterSettings updater;
};

struct PackageDescription {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, rows without padding
};

// The built-in record the shell opens its window from; read-only once built.
struct ApplicationContext {
    ShellConfiguration configuration;
    PackageDescription package;
    std::optional<RgbaImage> default_window_icon;
    Permissions permissions;
    AssetTable assets;

    const WindowSettings& main_window() const { return configuration.windows.front(); }
};

// Assembles the record from the build's constants. Fails only when the
// build's own settings are unusable; the caller ends start-up then.
Result<ApplicationContext> build_app_context();

// Decodes a PNG (or any image the system reads) into RGBA; on failure logs
// the default-icon warning and gives none.
std::optional<RgbaImage> load_default_window_icon(std::string_view image_bytes);

}  // namespace quillset
