/*
 * Shows the program in the desktop's StatusNotifier tray and turns what the user does there into
 * calls to the handlers. Tray::create writes the icon to disk, builds the GTK menu, hands both to
 * an indicator and then listens for two things: the host coming or going, and secondary
 * activations on the session bus. Callbacks carry a plain pointer to the Tray, so the destructor
 * unhooks the bus filter and the indicator's signal before letting go of the objects. A missing
 * tray host is only logged, and the Tray stays ready for one that appears later.
 */
#include "desktop/shell/tray.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include <libayatana-appindicator/app-indicator.h>

#include "core/logging/log.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "quillset::tray";
constexpr const char* kTrayId = "quillset-tray";
// Serves both as the file name, with ".png" added, and as the name the indicator looks up in the
// icon folder, so the two cannot drift apart.
constexpr const char* kIconName = "quillset-tray";
constexpr const char* kTitle = "Quillset \u2014 AI Context Sync";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// Written beside a temporary name and renamed, so a host never reads half a file.
std::error_code write_icon(const fs::path& folder, const std::string& png) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return error;
    const fs::path target = folder / (std::string(kIconName) + ".png");
    const fs::path temporary = folder / (std::string(kIconName) + ".png.tmp");
    {
        // The inner block closes the stream before the rename. A failed open also ends in the
        // error return, since flushing a failed stream leaves it failed.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(png.data(), static_cast<std::streamsize>(png.size()));
        if (!out.flush()) return std::make_error_code(std::errc::io_error);
    }
    fs::rename(temporary, target, error);
    return error;
}

// Whether any StatusNotifierWatcher owns its name on the session bus.
bool watcher_present() {
    // No session bus and no reply both count as no watcher. The bus daemon itself is asked, so the
    // question does not start a watcher.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// The indicator without its fallback: where no StatusNotifier host exists the
// library would put an XEmbed status icon in its place, which crashes inside
// the library on this platform; the program keeps its window alone instead.
struct QuillsetIndicator {
    // Must stay the first member: GObject casts between the two types by treating their addresses
    // as the same.
    AppIndicator parent;
};
struct QuillsetIndicatorClass {
    AppIndicatorClass parent_class;
};

// Generates quillset_indicator_get_type, which create uses, and expects the two functions below
// under exactly these names.
G_DEFINE_TYPE(QuillsetIndicator, quillset_indicator, APP_INDICATOR_TYPE)

void quillset_indicator_init(QuillsetIndicator*) {}

void quillset_indicator_class_init(QuillsetIndicatorClass* type) {
    AppIndicatorClass* indicator = APP_INDICATOR_CLASS(type);
    // Returning null means no icon was made, so the matching unfallback has nothing to take down
    // and stays empty.
    indicator->fallback = [](AppIndicator*) -> GtkStatusIcon* { return nullptr; };
    indicator->unfallback = [](AppIndicator*, GtkStatusIcon*) {};
}

}  // namespace

// Takes the runtime directory only when it is an absolute path: /run/user/1000 gives
// /run/user/1000/quillset. Unset, empty or relative, it gives data_dir itself, with no subfolder
// added.
fs::path tray_icon_folder(const fs::path& data_dir) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/') return fs::path(runtime) / "quillset";
    return data_dir;
}

// Returns null only when the icon cannot be written. Without a watcher the caller still gets a
// Tray, so a non-null result does not mean that an icon is visible.
std::unique_ptr<Tray> Tray::create(const std::vector<tray::MenuItem>& menu, const AppIcon& icon,
                                   const fs::path& icon_folder, Handlers handlers) {
    if (const std::error_code written = write_icon(icon_folder, icon.png())) {
        log_warn(kLogTarget, "Application icon could not be loaded, skipping tray icon creation: {}",
                 written.message());
        return nullptr;
    }
    std::unique_ptr<Tray> tray(new Tray(std::move(handlers)));
    tray->menu_ = tray->build_menu(menu);
    // A new widget starts with a floating reference; sinking it makes the Tray an owner, and the
    // destructor gives that reference back.
    g_object_ref_sink(tray->menu_);

    auto* indicator = APP_INDICATOR(g_object_new(quillset_indicator_get_type(), "id", kTrayId, "category",
                                                 "ApplicationStatus", "icon-name", kIconName, "icon-theme-path",
                                                 icon_folder.c_str(), nullptr));
    tray->indicator_ = G_OBJECT(indicator);
    app_indicator_set_title(indicator, kTitle);
    app_indicator_set_menu(indicator, GTK_MENU(tray->menu_));
    // The raw pointer stays valid when the unique_ptr is moved, because the Tray itself does not
    // move.
    g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(&Tray::connection_changed),
                     tray.get());
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    tray->watch_secondary_activation();
    // The signal tells of changes, so a watcher missing from the start is reported here. Where
    // there is one, the report is left to the signal.
    if (!watcher_present()) tray->set_available(false, "no StatusNotifierWatcher on the session bus");
    return tray;
}

// The library hands a secondary activation only to a menu item, which would
// then look like a chosen item; the call is seen on its way in instead and
// the library still answers it.
void Tray::watch_secondary_activation() {
    // GIO shares one session connection within the process, which is why a filter added here sees
    // calls meant for the library's indicator. The reference is kept so that the destructor can
    // remove the filter.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return;
    filter_ = g_dbus_connection_add_filter(
        bus_,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) -> GDBusMessage* {
            // Replies, signals and outgoing messages pass by untouched. The interface of a call
            // may be null, which g_strcmp0 accepts.
            if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
                g_strcmp0(g_dbus_message_get_interface(message), "org.kde.StatusNotifierItem") == 0 &&
                g_strcmp0(g_dbus_message_get_member(message), "SecondaryActivate") == 0) {
                // Filters run on the bus's own thread; the window belongs to the main one.
                g_main_context_invoke(
                    nullptr,
                    [](gpointer tray) -> gboolean {
                        auto* self = static_cast<Tray*>(tray);
                        if (self->handlers_.on_toggle) self->handlers_.on_toggle();
                        // Makes the call run once for each activation rather than repeat.
                        return G_SOURCE_REMOVE;
                    },
                    self);
            }
            // Returning the message passes it on; returning null would drop it and the library
            // would never answer.
            return message;
        },
        this, nullptr);
}

Tray::~Tray() {
    if (bus_) {
        g_dbus_connection_remove_filter(bus_, filter_);
        g_object_unref(bus_);
    }
    if (indicator_) {
        // Comes before the unref, since the indicator may outlive it if someone else holds a
        // reference, and could then still signal this Tray.
        g_signal_handlers_disconnect_by_data(indicator_, this);
        g_object_unref(indicator_);
    }
    if (menu_) g_object_unref(menu_);
}

// Calls itself for submenus, so nesting can go to any depth. The returned menu is still floating:
// a parent item takes over a submenu, and create takes over the outermost one.
GtkWidget* Tray::build_menu(const std::vector<tray::MenuItem>& items) {
    GtkWidget* menu = gtk_menu_new();
    for (const tray::MenuItem& item : items) {
        GtkWidget* widget = nullptr;
        switch (item.kind) {
            case tray::MenuItem::Kind::Separator: widget = gtk_separator_menu_item_new(); break;
            case tray::MenuItem::Kind::Submenu:
                widget = gtk_menu_item_new_with_label(item.label.c_str());
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(item.children));
                break;
            case tray::MenuItem::Kind::Item: {
                widget = gtk_menu_item_new_with_label(item.label.c_str());
                gtk_widget_set_sensitive(widget, item.enabled);
                // The identifier lives as long as the widget.
                g_object_set_data_full(G_OBJECT(widget), "quillset-item", g_strdup(item.id.c_str()), g_free);
                // The plus turns the lambda into a plain function pointer, which G_CALLBACK can
                // cast.
                g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer self) {
                                     const char* id = static_cast<const char*>(
                                         g_object_get_data(G_OBJECT(chosen), "quillset-item"));
                                     auto* tray = static_cast<Tray*>(self);
                                     if (id && tray->handlers_.on_item) tray->handlers_.on_item(id);
                                 }),
                                 this);
                break;
            }
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);
    return menu;
}

// Logs only when the state changes. With no watcher at start, false warns, a second false is
// silent, and a later true logs success. The reason is used only for the warning.
void Tray::set_available(bool available, std::string_view reason) {
    // reported_ lets the first call through even when it matches the initial value of available_.
    if (reported_ && available == available_) return;
    reported_ = true;
    available_ = available;
    if (available) {
        log_info(kLogTarget, "Native system tray initialized successfully");
    } else {
        log_warn(kLogTarget, "System tray unavailable on this desktop environment, falling back to windowed mode: {}",
                 reason);
    }
}

// The reason is passed for both outcomes, and set_available ignores it when connected is true.
void Tray::connection_changed(GObject*, gboolean connected, gpointer self) {
    static_cast<Tray*>(self)->set_available(connected, "the StatusNotifier host went away");
}

}  // namespace quillset
