// test-label: shell
// The picker commands with the real GTK dialogs, in this process on a display
// of the test's own: the dialog is found among GTK's windows and answered.
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "desktop/shell/file_picker.hpp"
#include "desktop/shell/main_thread.hpp"
#include "testing/child_process.hpp"
#include "testing/command_harness.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"

// The dialogs fill fontconfig's cache, which lives until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace quillset {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

constexpr int kDisplayFd = 9;

// The shell's pickers over no window; the window calls do nothing.
class PickerShell final : public ShellControl {
public:
    Result<void> show_main_window() override { return {}; }
    Result<void> hide_main_window() override { return {}; }
    void quit() override {}
    void relaunch() override {}
    void pick_folder(std::string title, std::optional<std::string> start, PickAnswer answer) override {
        pick(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, std::move(title), std::move(start), std::move(answer));
    }
    void pick_file(std::string title, std::optional<std::string> start, PickAnswer answer) override {
        pick(GTK_FILE_CHOOSER_ACTION_OPEN, std::move(title), std::move(start), std::move(answer));
    }
    void emit_event(std::string, std::string) override {}

private:
    static void pick(GtkFileChooserAction action, std::string title, std::optional<std::string> start,
                     PickAnswer answer) {
        on_main_thread([=, answer = std::move(answer)]() mutable {
            show_file_picker(nullptr, action, title, start, std::move(answer));
        });
    }
};

class FilePickerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb_ = std::make_unique<testing::ChildProcess>(testing::ChildProcess::Options{
            .argv = {"/usr/bin/Xvfb", "-displayfd", std::to_string(kDisplayFd), "-screen", "0", "1280x1024x24",
                     "-nolisten", "tcp"},
            .pipe_fd = kDisplayFd});
        const std::string display = ":" + xvfb_->read_pipe_line(20s);
        home_ = std::make_unique<testing::TempDir>();
        // Only local files and in-memory settings: no bus, no portal, no desktop daemons.
        for (const auto& [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
                 {"DISPLAY", display},
                 {"GDK_BACKEND", "x11"},
                 {"NO_AT_BRIDGE", "1"},
                 {"GSETTINGS_BACKEND", "memory"},
                 {"GIO_USE_VFS", "local"},
                 {"GIO_USE_VOLUME_MONITOR", "unix"},
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_->path() / "no-bus").string()},
                 {"XDG_CONFIG_HOME", (home_->path() / "config").string()},
                 {"XDG_DATA_HOME", (home_->path() / "data").string()},
                 {"XDG_CACHE_HOME", (home_->path() / "cache").string()}}) {
            setenv(name, value.c_str(), 1);
        }
        unsetenv("GTK_USE_PORTAL");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        // This thread is the shell's main thread: what is queued for it runs
        // when it turns the loop, never on the caller's thread.
        g_main_context_acquire(nullptr);
    }

    // The one mapped file-chooser window with that title, once GTK shows it.
    static GtkWidget* wait_for_dialog(const std::string& title) {
        GtkWidget* found = nullptr;
        eventually([&] {
            turn_loop();
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item; item = item->next) {
                GtkWidget* window = GTK_WIDGET(item->data);
                const char* shown = gtk_window_get_title(GTK_WINDOW(window));
                if (GTK_IS_FILE_CHOOSER(window) && gtk_widget_get_mapped(window) && shown && shown == title) {
                    found = window;
                }
            }
            g_list_free(windows);
            return found != nullptr;
        });
        if (!found) ADD_FAILURE() << "no dialog titled " << title;
        return found;
    }

    static std::optional<std::string> current_folder(GtkWidget* dialog) {
        char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
        if (!folder) return std::nullopt;
        std::string text = folder;
        g_free(folder);
        return text;
    }

    static bool opens_in(GtkWidget* dialog, const fs::path& folder) {
        return eventually([&] {
            turn_loop();
            return current_folder(dialog) == folder.string();
        });
    }

    // Selects the entry as a user would (the folder lists itself first), then
    // presses the dialog's accept button.
    static void choose(GtkWidget* dialog, const std::string& path) {
        gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), path.c_str());
        EXPECT_TRUE(eventually([&] {
            turn_loop();
            char* selected = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
            const bool done = selected && path == selected;
            g_free(selected);
            return done;
        }));
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    }

    // The command's answer, turning the loop while it is on its way.
    static nlohmann::json answer(std::future<nlohmann::json>& pending) {
        EXPECT_TRUE(eventually([&] {
            turn_loop();
            return pending.wait_for(0s) == std::future_status::ready;
        }));
        return pending.get();
    }

    static void turn_loop() {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // The command called as the page calls it, waiting on a thread of its own.
    std::future<nlohmann::json> start(std::string command, nlohmann::json args) {
        return std::async(std::launch::async, [this, command = std::move(command), args = std::move(args)] {
            return harness_.value(command, args);
        });
    }

    static inline std::unique_ptr<testing::ChildProcess> xvfb_;
    static inline std::unique_ptr<testing::TempDir> home_;
    PickerShell shell_;
    testing::CommandHarness harness_{shell_};
    testing::TempDir folder_;
};

TEST_F(FilePickerTest, TheFolderPickerOpensInTheGivenFolderAndAnswersTheChosenOne) {
    fs::create_directories(folder_ / "chosen");
    auto pending = start("pick_project_directory", {{"defaultPath", folder_.path().string()}});
    GtkWidget* dialog = wait_for_dialog("Select Project Directory");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_TRUE(opens_in(dialog, folder_.path()));

    const std::string chosen = (folder_ / "chosen").string();
    choose(dialog, chosen);
    EXPECT_EQ(answer(pending), chosen);
}

TEST_F(FilePickerTest, TheFilePickerOpensBesideAGivenFileOrInAGivenFolderAndAnswersTheChosenFile) {
    testing::write_test_file(folder_ / "notes" / "AGENTS.md", "# Agents\n");
    struct Case {
        fs::path default_path;
        fs::path opens_in;
    };
    for (const Case& c :
         {Case{folder_ / "notes" / "AGENTS.md", folder_ / "notes"}, Case{folder_ / "notes", folder_ / "notes"}}) {
        SCOPED_TRACE(c.default_path);
        auto pending = start("pick_project_file", {{"defaultPath", c.default_path.string()}});
        GtkWidget* dialog = wait_for_dialog("Select Context File");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_OPEN);
        GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
        EXPECT_EQ(filters, nullptr);
        g_slist_free(filters);
        EXPECT_TRUE(opens_in(dialog, c.opens_in));

        const std::string chosen = (folder_ / "notes" / "AGENTS.md").string();
        choose(dialog, chosen);
        EXPECT_EQ(answer(pending), chosen);
    }
}

// Cancelling and closing the window are both "no choice"; a start folder that
// does not exist is no error and opens where no start folder does.
TEST_F(FilePickerTest, CancellingOrClosingEitherPickerAnswersNull) {
    struct Case {
        const char* command;
        const char* title;
    };
    for (const Case& c : {Case{"pick_project_directory", "Select Project Directory"},
                          Case{"pick_project_file", "Select Context File"}}) {
        SCOPED_TRACE(c.command);
        auto plain = start(c.command, nlohmann::json::object());
        GtkWidget* dialog = wait_for_dialog(c.title);
        ASSERT_NE(dialog, nullptr);
        turn_loop();
        const auto default_folder = current_folder(dialog);
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        EXPECT_EQ(answer(plain), nullptr);

        for (const std::string& missing : {(folder_ / "gone" / "away").string(), std::string()}) {
            auto closed = start(c.command, {{"defaultPath", missing}});
            dialog = wait_for_dialog(c.title);
            ASSERT_NE(dialog, nullptr);
            turn_loop();
            EXPECT_EQ(current_folder(dialog), default_folder) << missing;
            gtk_window_close(GTK_WINDOW(dialog));
            EXPECT_EQ(answer(closed), nullptr);
        }
    }
}

}  // namespace
}  // namespace quillset
