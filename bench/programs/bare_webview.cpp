// The yardstick for the program's start-up and bridge: bare GTK + WebKitGTK,
// one window with one view on a one-line page served through a custom scheme.
// It reports its first paint with the program's own page script and prints
// the time since the process started, and answers each "echo" script message
// with the message itself. With --automation WebKitWebDriver drives the view.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/platform/process_uptime.hpp"
#include "desktop/shell/page_scripts.hpp"

namespace {

constexpr char kPage[] = "<!doctype html><html><body><p>Bare page</p></body></html>";

// The requested path is not looked at, so every bare: address gets the same page. The stream reads
// kPage in place, which works because the array is static, and sizeof - 1 leaves out the closing
// NUL. The request keeps its own reference to the stream, so ours is dropped here.
void serve_page(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
    webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
    g_object_unref(stream);
}

// The flag lets only the first message through, so a reload prints nothing more. The time shows as
// -1 when the process start cannot be determined.
void first_paint(WebKitUserContentManager*, gpointer, gpointer) {
    static bool reported = false;
    if (reported) return;
    reported = true;
    std::printf("First paint %ld ms after start\n", quillset::milliseconds_since_process_start().value_or(-1));
    // Output to a pipe is buffered and the program keeps running in gtk_main, so without the flush
    // a waiting reader would not see the line.
    std::fflush(stdout);
}

// TRUE tells WebKit that the reply has been dealt with here.
gboolean echo(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    webkit_script_message_reply_return_value(reply, message);
    return TRUE;
}

// Hands the driver the view already in the window instead of making a new one.
WebKitWebView* automation_view(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), view);
}

}  // namespace

int main(int argc, char** argv) {
    bool automation = false;
    // Matches the exact word at any position.
    for (int i = 1; i < argc; ++i) automation = automation || std::strcmp(argv[i], "--automation") == 0;
    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bare", serve_page, nullptr, nullptr);
    webkit_web_context_set_automation_allowed(context, automation);

    // The script and both handlers are attached to this manager before the view is built on it and
    // the page loads, so the first paint and early echo calls find them in place.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(quillset::kFirstPaintScript.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string paint_handler(quillset::kFirstPaintHandlerName);
    webkit_user_content_manager_register_script_message_handler(content, paint_handler.c_str());
    // The part after "::" limits the callback to messages sent to that one handler.
    g_signal_connect(content, ("script-message-received::" + paint_handler).c_str(), G_CALLBACK(first_paint), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(echo), nullptr);

    // These properties can only be set while the view is being constructed, hence g_object_new. A
    // view must be marked as controlled by automation before it may be handed to a session.
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                       "user-content-manager", content, "is-controlled-by-automation",
                                                       automation, nullptr));
    if (automation) g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), view);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare page");
    gtk_window_set_default_size(GTK_WINDOW(window), 1080, 720);
    // Closing the window ends gtk_main, and with it the process.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // Comes after the scheme is registered, since loading calls serve_page.
    webkit_web_view_load_uri(view, "bare://page/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
