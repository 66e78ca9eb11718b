#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

namespace quillset::testing {

// A StatusNotifierWatcher with a host on a private session bus: records the
// items that register and reads an item's menu over com.canonical.dbusmenu,
// as a panel would.
class FakeStatusNotifierWatcher {
public:
    explicit FakeStatusNotifierWatcher(const std::string& bus_address);
    ~FakeStatusNotifierWatcher();
    FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher&) = delete;
    FakeStatusNotifierWatcher& operator=(const FakeStatusNotifierWatcher&) = delete;

    struct Item {
        std::string bus_name;
        std::string object_path;
    };
    // The first item that registered, waiting up to `timeout` for one.
    std::optional<Item> wait_for_item(std::chrono::milliseconds timeout);

    // A text property of the item's org.kde.StatusNotifierItem interface.
    std::string item_property(const Item& item, const std::string& name);

    // One node of the item's menu.
    struct MenuNode {
        int id = 0;
        std::string label;
        bool enabled = true;
        bool separator = false;
        std::vector<MenuNode> children;
    };
    // The whole menu (GetLayout from the root, every level).
    MenuNode menu(const Item& item);
    // Sends "clicked" for a menu node, as a panel does when the user picks it.
    void click(const Item& item, int node_id);
    // The icon's secondary activation (a middle click).
    void secondary_activate(const Item& item);

private:
    static void method_call(GDBusConnection* connection, const char* sender, const char* path, const char* interface,
                            const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                            gpointer self);
    static GVariant* get_property(GDBusConnection* connection, const char* sender, const char* path,
                                  const char* interface, const char* property, GError** error, gpointer self);
    GVariant* call(const std::string& destination, const std::string& path, const std::string& interface,
                   const std::string& method, GVariant* parameters, const GVariantType* reply_type);

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* introspection_ = nullptr;
    unsigned registration_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable registered_;
    std::vector<Item> items_;
};

}  // namespace quillset::testing
