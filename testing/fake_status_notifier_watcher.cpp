#include "testing/fake_status_notifier_watcher.hpp"

#include <stdexcept>

namespace quillset::testing {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

std::runtime_error dbus_failure(const std::string& what, GError* error) {
    std::string message = what + ": " + (error ? error->message : "no reply");
    if (error) g_error_free(error);
    return std::runtime_error(message);
}

FakeStatusNotifierWatcher::MenuNode read_node(GVariant* layout) {
    FakeStatusNotifierWatcher::MenuNode node;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(layout, "(i@a{sv}@av)", &node.id, &properties, &children);
    const char* text = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &text)) node.label = text;
    gboolean enabled = TRUE;
    if (g_variant_lookup(properties, "enabled", "b", &enabled)) node.enabled = enabled;
    if (g_variant_lookup(properties, "type", "&s", &text)) node.separator = std::string(text) == "separator";
    GVariantIter iter;
    g_variant_iter_init(&iter, children);
    while (GVariant* child = g_variant_iter_next_value(&iter)) {
        GVariant* inner = g_variant_get_variant(child);
        node.children.push_back(read_node(inner));
        g_variant_unref(inner);
        g_variant_unref(child);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
    return node;
}

}  // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(const std::string& bus_address) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // Calls to the watcher are dispatched in its own context, on its own thread.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) {
        g_main_context_pop_thread_default(context_);
        throw dbus_failure("cannot reach the test bus", error);
    }
    introspection_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{&FakeStatusNotifierWatcher::method_call,
                                            &FakeStatusNotifierWatcher::get_property, nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_, kWatcherPath, introspection_->interfaces[0],
                                                      &vtable, this, nullptr, &error);
    g_main_context_pop_thread_default(context_);
    if (registration_ == 0) throw dbus_failure("cannot serve the watcher", error);
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
    GVariant* owned = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                           g_variant_new("(su)", kWatcherName, 4u /* do not queue */), G_VARIANT_TYPE("(u)"));
    guint32 outcome = 0;
    g_variant_get(owned, "(u)", &outcome);
    g_variant_unref(owned);
    if (outcome != 1) throw std::runtime_error("the watcher's name is taken");
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() {
    // Closing the connection drops the name, as a panel that ends does.
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_main_loop_quit(loop_);
    thread_.join();
    g_object_unref(connection_);
    g_dbus_node_info_unref(introspection_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void FakeStatusNotifierWatcher::method_call(GDBusConnection* connection, const char* sender, const char*,
                                            const char*, const char* method, GVariant* parameters,
                                            GDBusMethodInvocation* invocation, gpointer self) {
    auto* watcher = static_cast<FakeStatusNotifierWatcher*>(self);
    if (std::string(method) == "RegisterStatusNotifierItem") {
        const char* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        // Items name either their object path (on the caller's connection) or a bus name.
        Item item = service[0] == '/' ? Item{sender, service} : Item{service, "/StatusNotifierItem"};
        {
            std::lock_guard lock(watcher->mutex_);
            watcher->items_.push_back(item);
        }
        watcher->registered_.notify_all();
        const std::string announced = item.bus_name + item.object_path;
        g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherName, "StatusNotifierItemRegistered",
                                      g_variant_new("(s)", announced.c_str()), nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* FakeStatusNotifierWatcher::get_property(GDBusConnection*, const char*, const char*, const char*,
                                                  const char* property, GError**, gpointer self) {
    auto* watcher = static_cast<FakeStatusNotifierWatcher*>(self);
    const std::string name(property);
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    std::lock_guard lock(watcher->mutex_);
    for (const Item& item : watcher->items_) {
        g_variant_builder_add(&builder, "s", (item.bus_name + item.object_path).c_str());
    }
    return g_variant_builder_end(&builder);
}

GVariant* FakeStatusNotifierWatcher::call(const std::string& destination, const std::string& path,
                                          const std::string& interface, const std::string& method,
                                          GVariant* parameters, const GVariantType* reply_type) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection_, destination.c_str(), path.c_str(), interface.c_str(), method.c_str(),
                                    parameters, reply_type, G_DBUS_CALL_FLAGS_NONE, 20'000, nullptr, &error);
    if (!reply) throw dbus_failure(interface + "." + method, error);
    return reply;
}

std::optional<FakeStatusNotifierWatcher::Item> FakeStatusNotifierWatcher::wait_for_item(
    std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!registered_.wait_for(lock, timeout, [this] { return !items_.empty(); })) return std::nullopt;
    return items_.front();
}

std::string FakeStatusNotifierWatcher::item_property(const Item& item, const std::string& name) {
    GVariant* reply = call(item.bus_name, item.object_path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), G_VARIANT_TYPE("(v)"));
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                               g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string(value, nullptr)
                           : g_variant_print(value, FALSE);
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
}

FakeStatusNotifierWatcher::MenuNode FakeStatusNotifierWatcher::menu(const Item& item) {
    const std::string menu_path = item_property(item, "Menu");
    const char* const no_properties[] = {nullptr};
    GVariant* reply = call(item.bus_name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii^as)", 0, -1, no_properties), G_VARIANT_TYPE("(u(ia{sv}av))"));
    GVariant* layout = g_variant_get_child_value(reply, 1);
    MenuNode root = read_node(layout);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return root;
}

void FakeStatusNotifierWatcher::click(const Item& item, int node_id) {
    const std::string menu_path = item_property(item, "Menu");
    g_variant_unref(call(item.bus_name, menu_path, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", node_id, "clicked", g_variant_new_int32(0), 0u), nullptr));
}

void FakeStatusNotifierWatcher::secondary_activate(const Item& item) {
    g_variant_unref(call(item.bus_name, item.object_path, "org.kde.StatusNotifierItem", "SecondaryActivate",
                         g_variant_new("(ii)", 0, 0), nullptr));
}

}  // namespace quillset::testing
