#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/common/uuid.hpp"
#include "desktop/app/app_context.hpp"
#include "desktop/assets/asset_table.hpp"
#include "desktop/bridge/answer.hpp"
#include "desktop/bridge/arguments.hpp"

namespace quillset {

// The window "main": 1080 x 720, never below 800 x 600, titled "Quillset",
// one web view on the app's scheme. Lives until the application ends.
class MainWindow {
public:
    // Handles one bridge call; `reply` may be called later, from any thread.
    using CallHandler = std::function<void(std::string_view command, const CallOrigin& origin, bridge::Arguments args,
                                           std::function<void(bridge::Answer)> reply)>;
    // Opens an http or https address outside the program.
    using LinkOpener = std::function<void(const std::string& url)>;

    struct Options {
        AssetTable assets;
        WindowSettings window;
        std::filesystem::path website_data_dir;
        bool automation = false;
        CallHandler on_call;
        LinkOpener open_link;
        // Called once, when the first page has been painted.
        std::function<void()> on_first_paint;
    };

    MainWindow(GtkApplication* application, Options options);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    GtkWindow* window() const { return window_; }
    WebKitWebView* view() const { return view_; }

    // Shows the window, restores it when minimized and gives it the focus.
    void present();
    void hide();
    // Sends an event to the page's listeners; in order, on the main thread.
    // While no page is there to take it (before the first one, or while
    // another loads), the latest event of each name waits for the page.
    void emit_event(const std::string& name, const std::string& payload_json);

private:
    static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
    static gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self);
    static gboolean bridge_message(WebKitUserContentManager* manager, JSCValue* message,
                                   WebKitScriptMessageReply* reply, gpointer self);
    static void first_paint(WebKitUserContentManager* manager, gpointer message, gpointer self);
    static void download_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);
    static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    void send_to_page(const std::string& name, const std::string& payload_json);
    static WebKitWebView* automation_view(WebKitAutomationSession* session, gpointer self);
    static void automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
    bool shows_app_page() const;
    bool from_main_frame(JSCValue* message) const;

    Options options_;
    // Random for each window: what the main frame's bridge sends with every call.
    const std::string frame_key_ = uuid::new_v4();
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWindow* window_ = nullptr;
    bool painted_ = false;
    bool page_loading_ = true;
    std::vector<std::pair<std::string, std::string>> waiting_events_;  // name, payload
};

}  // namespace quillset
