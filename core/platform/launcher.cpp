/*
 * Hands web addresses and file URIs to the desktop through GIO. open_url is the guarded way in:
 * is_web_url must accept the text before the launcher sees it, and a failure comes back as an
 * AppError. DesktopLauncher does the system calls, using the default URI handler for open_uri and
 * a D-Bus call to the file manager for show_items. Both block the caller and report failure as
 * plain text taken from the GError by cause.
 */
#include "core/platform/launcher.hpp"

#include <memory>

#include <gio/gio.h>

#include <fmt/format.h>

namespace quillset {

namespace {

// Limits the wait for the file manager's reply to 5 seconds, since show_items blocks its caller.
constexpr int kShowItemsTimeoutMs = 5000;

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};

// Takes ownership of raw and frees it on return, after the message has been copied. A null error
// is accepted and gives "unknown error".
std::unexpected<std::string> cause(GError* raw) {
    const ErrorPtr error(raw);
    return std::unexpected(std::string(error ? error->message : "unknown error"));
}

}  // namespace

std::expected<void, std::string> DesktopLauncher::open_uri(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return cause(error);
    return {};
}

std::expected<void, std::string> DesktopLauncher::show_items(const std::vector<std::string>& uris) {
    GError* error = nullptr;
    // A connection of our own: nothing global is kept between calls.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) return cause(error);
    // Connecting straight to an address needs both flags: one to authenticate as the client, the
    // other to register with the bus daemon, without which calls could not be routed by name.
    std::unique_ptr<GDBusConnection, ObjectDeleter> connection(g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    g_free(address);
    if (!connection) return cause(error);

    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const std::string& uri : uris) g_variant_builder_add(&items, "s", uri.c_str());
    // The "as" in the format consumes the builder, and the call consumes the floating tuple, so
    // neither is freed here. The empty string is the startup id.
    GVariant* reply = g_dbus_connection_call_sync(
        connection.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error);
    // Closed before the reply is examined so that success and failure both do it. It gets no error
    // pointer, which keeps the call's own error intact for cause.
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    if (reply == nullptr) return cause(error);
    g_variant_unref(reply);
    return {};
}

Launcher& desktop_launcher() {
    static DesktopLauncher launcher;
    return launcher;
}

bool is_web_url(std::string_view url) {
    // Control characters never stand in a URL (a NUL would cut the text short
    // of what was checked). A space in the path, query or fragment is left to
    // the browser, as typed addresses are: the address reaches the handler as
    // one argument, so it splits nothing.
    if (url.empty()) return false;
    for (const char c : url) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be -61 there and
        // be refused as a control character.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return false;
    const std::size_t authority_end = url.find_first_of("/?#", scheme_end + 3);
    if (url.substr(0, authority_end).find(' ') != std::string_view::npos) return false;
    // Spaces are encoded only in this copy, for the parser; open_url passes on the address as it
    // was given.
    std::string text;
    for (const char c : url) {
        if (c == ' ') {
            text += "%20";
        } else {
            text += c;
        }
    }
    std::unique_ptr<GUri, UriDeleter> parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!parsed) return false;
    const char* scheme = g_uri_get_scheme(parsed.get());
    const char* host = g_uri_get_host(parsed.get());
    if (scheme == nullptr || host == nullptr || *host == '\0') return false;
    return g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0;
}

Result<void> open_url(std::string_view url, Launcher& launcher) {
    if (!is_web_url(url)) {
        return fail(AppError::validation("Only absolute http and https URLs can be opened"));
    }
    auto opened = launcher.open_uri(std::string(url));
    if (!opened) return fail(ErrorCode::IoError, fmt::format("Failed to launch default browser: {}", opened.error()));
    return {};
}

}  // namespace quillset
