// test-label: files
#include "core/platform/launcher.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gio/gio.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/platform/file_manager.hpp"
#include "testing/recording_launcher.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using testing::RecordingLauncher;

// Each address gets a fresh RecordingLauncher, so what it recorded can only come from that
// address.
TEST(OpenUrlTest, OpensOnlyAbsoluteWebAddresses) {
    const std::string accepted[] = {
        "https://codehost.example/login/device",
        "HTTP://codehost.example",
        "https://codehost.example:8443/a?b=c#d",
        "https://codehost.example/a b?c=d e#f g",
    };
    for (const std::string& url : accepted) {
        RecordingLauncher launcher;
        EXPECT_TRUE(open_url(url, launcher).has_value()) << url;
        // The launcher must receive the address unchanged: the one with spaces arrives with
        // spaces, not with the %20 that is_web_url uses for parsing.
        EXPECT_THAT(launcher.opened, ElementsAre(url));
    }
    // The entries fail at different checks. "mailto:" and "javascript:" have no "://", the "ftp"
    // address has a host but the wrong scheme, and the next to last needs its explicit length
    // because a plain literal would end at the embedded NUL.
    const std::string refused[] = {
        "file:///etc/passwd",
        "javascript:alert(1)",
        "mailto:someone@codehost.example",
        "ftp://codehost.example/file",
        "codehost.example/path",
        "/usr/bin/xterm",
        "https://",
        "http:///path-only",
        "https://code host.example/a",
        "https:// codehost.example",
        "https://codehost.example/\n",
        std::string("https://codehost.example\0.evil/", 32),
        "",
    };
    for (const std::string& url : refused) {
        RecordingLauncher launcher;
        const auto result = open_url(url, launcher);
        ASSERT_FALSE(result.has_value()) << url;
        EXPECT_EQ(result.error(), AppError::validation("Only absolute http and https URLs can be opened"));
        EXPECT_THAT(launcher.opened, IsEmpty()) << url;
    }

    // A valid address whose launch fails must give an IoError carrying the launcher's own text,
    // not the validation error.
    RecordingLauncher failing;
    failing.open_fails = true;
    EXPECT_EQ(open_url("https://codehost.example", failing).error(),
              AppError(ErrorCode::IoError, "Failed to launch default browser: no handler for this address"));
}

TEST(RevealPathTest, ShowsTheItemAndFallsBackToItsFolder) {
    testing::TempDir temp;
    // The expected URIs are compared as text, so symlinks in the temporary path are resolved
    // before they are built.
    const fs::path root = fs::canonical(temp.path());
    fs::create_directories(root / "my docs");
    std::FILE* file = std::fopen((root / "my docs/a b.md").c_str(), "w");
    std::fclose(file);
    const std::string folder_uri = "file://" + root.string() + "/my%20docs";

    RecordingLauncher launcher;
    ASSERT_TRUE(reveal_path_in_explorer(root / "my docs/a b.md", launcher).has_value());
    EXPECT_THAT(launcher.shown, ElementsAre(ElementsAre(folder_uri + "/a%20b.md")));
    EXPECT_THAT(launcher.opened, IsEmpty());

    // No file manager on the bus: open the containing folder, never the item.
    launcher.show_fails = true;
    ASSERT_TRUE(reveal_path_in_explorer(root / "my docs/a b.md", launcher).has_value());
    ASSERT_TRUE(reveal_path_in_explorer(root / "my docs/./", launcher).has_value());
    // Both fallbacks are recorded by the same launcher, in call order. For "my docs/./" the folder
    // to open is root: a plain parent_path would only strip the trailing slash and name "my docs"
    // itself.
    EXPECT_THAT(launcher.opened, ElementsAre(folder_uri, "file://" + root.string()));

    // show_fails is still set, so now neither way works and the error reported is that of the
    // folder launch.
    launcher.open_fails = true;
    EXPECT_EQ(reveal_path_in_explorer(root / "my docs", launcher).error(),
              AppError(ErrorCode::IoError, "Failed to launch file explorer: no handler for this address"));
    const fs::path missing = root / "missing.md";
    // Both launcher failures are still switched on, yet the missing path is what gets reported.
    EXPECT_EQ(reveal_path_in_explorer(missing, launcher).error(),
              AppError(ErrorCode::NotFound, "Path to reveal does not exist: '" + missing.string() + "'"));
}

// GDBus checks incoming arguments against this description. "as" followed by "s" corresponds to
// the "(ass)" tuple that show_items sends, and on_call relies on that shape when it unpacks.
constexpr char kFileManagerXml[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

// A file manager on a private session bus that records ShowItems calls.
class FakeFileManager {
public:
    // Starts the worker and returns only once run has set ready_, so a test can call show_items
    // straight after construction. The predicate also covers a notification sent before the wait
    // begins.
    explicit FakeFileManager(std::string address) : address_(std::move(address)), thread_([this] { run(); }) {
        std::unique_lock lock(mutex_);
        ready_changed_.wait(lock, [this] { return ready_; });
    }
    // Quitting the loop lets run go on to its cleanup, and the join keeps the members alive until
    // the worker has finished with them.
    ~FakeFileManager() {
        g_main_loop_quit(loop_);
        thread_.join();
    }

    // Returns a copy made under the lock, because on_call appends from the worker thread.
    std::vector<std::string> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    // Body of the worker thread: it connects, registers the object, claims the name, signals
    // readiness and then serves calls until the destructor quits the loop.
    void run() {
        GMainContext* context = g_main_context_new();
        // GDBus delivers calls to a registered object in the context that was the thread's default
        // at registration. This push must therefore come before the registration, or on_call would
        // not run in the loop below.
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                          this, nullptr, nullptr);
        // The name is requested after the object is registered, so a caller that can reach the
        // name also finds ShowItems there.
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, nullptr);
        if (reply != nullptr) g_variant_unref(reply);
        {
            // Setting the flag under the lock also makes loop_, assigned earlier on this thread,
            // visible to the destructor's thread.
            std::lock_guard lock(mutex_);
            ready_ = true;
        }
        ready_changed_.notify_all();
        g_main_loop_run(loop_);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // Runs on the worker thread, called from the main loop; self is the this pointer given at
    // registration.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* manager = static_cast<FakeFileManager*>(self);
        GVariantIter* uris = nullptr;
        const gchar* startup_id = nullptr;
        // The "as" part yields a new iterator that has to be freed, while "&s" only borrows text
        // from parameters, which is why the strings are copied into received_.
        g_variant_get(parameters, "(as&s)", &uris, &startup_id);
        std::lock_guard lock(manager->mutex_);
        // Each call adds one line with the method and startup id, then one entry per URI, so two
        // URIs make three entries.
        manager->received_.push_back(std::string(method) + " startup_id='" + startup_id + "'");
        const gchar* uri = nullptr;
        while (g_variant_iter_next(uris, "&s", &uri)) manager->received_.emplace_back(uri);
        g_variant_iter_free(uris);
        // Sends the empty reply and gives up the invocation. Recording comes first, so the entries
        // are there once show_items returns; without a reply it would wait out its timeout and
        // fail.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    std::string address_;
    std::mutex mutex_;
    std::condition_variable ready_changed_;
    bool ready_ = false;
    GMainLoop* loop_ = nullptr;
    std::vector<std::string> received_;
    // Declared last because members are initialized in declaration order: the thread starts
    // running at once and uses the members above.
    std::thread thread_;
};

TEST(DesktopLauncherTest, ShowItemsReachesTheFileManagerOnTheSessionBus) {
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    // Starting the private bus also points DBUS_SESSION_BUS_ADDRESS at it. show_items looks up the
    // address on each call, so it reaches this bus and not the user's.
    g_test_dbus_up(bus);
    DesktopLauncher launcher;
    {
        // With nobody owning the name the call fails, so reveal falls back.
        const auto unanswered = launcher.show_items({"file:///tmp"});
        ASSERT_FALSE(unanswered.has_value());
        EXPECT_THAT(unanswered.error(), ::testing::HasSubstr("FileManager1"));

        // The inner scope destroys the manager, and with it its connection, before the bus is
        // taken down.
        FakeFileManager manager(g_test_dbus_get_bus_address(bus));
        ASSERT_TRUE(launcher.show_items({"file:///tmp/a%20b.md"}).has_value());
        EXPECT_THAT(manager.received(), ElementsAre("ShowItems startup_id=''", "file:///tmp/a%20b.md"));
    }
    g_test_dbus_down(bus);
    g_object_unref(bus);
}

}  // namespace
}  // namespace quillset
