#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "desktop/commands/tray_menu.hpp"
#include "desktop/shell/app_icon.hpp"

namespace quillset {

// The tray icon: an Ayatana AppIndicator (a StatusNotifierItem on the session
// bus) with the menu built once at start-up. Lives on the main thread until
// the program ends.
class Tray {
public:
    struct Handlers {
        // A chosen menu item's identifier.
        std::function<void(std::string_view)> on_item;
        // The icon's secondary activation (a middle click on most hosts):
        // hosts open the menu on a left click and report no click.
        std::function<void()> on_toggle;
    };

    // The logo goes into `icon_folder` as a PNG, where hosts read it.
    // Nothing when the icon cannot be written; the failure is logged.
    static std::unique_ptr<Tray> create(const std::vector<tray::MenuItem>& menu, const AppIcon& icon,
                                        const std::filesystem::path& icon_folder, Handlers handlers);

    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;
    ~Tray();

    // Whether a StatusNotifier host shows the icon right now.
    bool available() const { return available_; }

private:
    explicit Tray(Handlers handlers) : handlers_(std::move(handlers)) {}
    GtkWidget* build_menu(const std::vector<tray::MenuItem>& items);
    void set_available(bool available, std::string_view reason);
    void watch_secondary_activation();
    static void connection_changed(GObject* indicator, gboolean connected, gpointer self);

    Handlers handlers_;
    GObject* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    unsigned filter_ = 0;
    bool available_ = false;
    bool reported_ = false;
};

// Where the tray's icon file goes: $XDG_RUNTIME_DIR, else the data folder.
std::filesystem::path tray_icon_folder(const std::filesystem::path& data_dir);

}  // namespace quillset
