#include "desktop/shell/main_window.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include "core/logging/log.hpp"
#include "desktop/app/downloads.hpp"
#include "desktop/shell/main_thread.hpp"
#include "desktop/shell/page_scripts.hpp"
#ifdef QUILLSET_TEST_ANSWER_DELAY
#include "desktop/shell/answer_delay.hpp"
#endif

namespace quillset {

namespace {

bool has_scheme(std::string_view uri, std::string_view scheme) {
    return uri.size() > scheme.size() && uri.starts_with(scheme) && uri[scheme.size()] == ':';
}

bool is_app_uri(std::string_view uri) { return has_scheme(uri, kAppScheme); }
bool is_web_uri(std::string_view uri) { return has_scheme(uri, "http") || has_scheme(uri, "https"); }
// What a page link with the download attribute points at; never shown in the view.
bool is_page_data_uri(std::string_view uri) { return has_scheme(uri, "blob") || has_scheme(uri, "data"); }

// Saves in the download folder under a name no file has; never over a file.
gboolean decide_download_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    const auto path = unique_download_path(download_folder(), suggested ? suggested : "");
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    webkit_download_set_allow_overwrite(download, FALSE);
    if (uri) webkit_download_set_destination(download, uri);
    g_free(uri);
    log_info("quillset::window", "Saving a download as {}", path.string());
    return TRUE;
}

std::string envelope(const bridge::Answer& answer) {
    if (answer.is_error()) return "{\"ok\":false,\"error\":" + answer.text() + "}";
    // A scan's answer runs to megabytes: one allocation, one copy.
    constexpr std::string_view head = "{\"ok\":true,\"value\":";
    std::string text;
    text.reserve(head.size() + answer.body().size() + 1);
    text.append(head).append(answer.body()).push_back('}');
    return text;
}

// The page's string for the text, which it keeps. From bytes of known length,
// WebKit takes ASCII text as it is instead of widening all of it first.
JSCValue* page_string(JSCContext* js, std::string text) {
    auto* owned = new std::string(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
    JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
    g_bytes_unref(bytes);
    return value;
}

// How long to hold back the answer to the page's next call: nothing, except in
// a test build whose answer-delay switch is on.
std::chrono::milliseconds next_answer_delay() {
#ifdef QUILLSET_TEST_ANSWER_DELAY
    static std::optional<AnswerDelay> delay = []() -> std::optional<AnswerDelay> {
        const auto settings = answer_delay_from_environment();
        if (!settings) {
            log_error("quillset::window", "Answer delay switch ignored: {}", settings.error());
            return std::nullopt;
        }
        if (!*settings) return std::nullopt;
        log_warn("quillset::window", "Test build: each answer to the page is held back up to {} ms ({}={})",
                 (*settings)->max_ms, kAnswerDelaySeedVariable, (*settings)->seed);
        return AnswerDelay(**settings);
    }();
    if (delay) return std::chrono::milliseconds(delay->next_ms());
#endif
    return std::chrono::milliseconds(0);
}

}  // namespace

MainWindow::MainWindow(GtkApplication* application, Options options) : options_(std::move(options)) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (options_.website_data_dir / "data").c_str(), "base-cache-directory",
        (options_.website_data_dir / "cache").c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    const std::string scheme(kAppScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(), &MainWindow::serve_asset, this, nullptr);

    webkit_web_context_set_automation_allowed(context_, options_.automation);
    if (options_.automation) {
        g_signal_connect(context_, "automation-started", G_CALLBACK(&MainWindow::automation_started), this);
    }
    g_signal_connect(context_, "download-started", G_CALLBACK(&MainWindow::download_started), this);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const char* const allowed[] = {"quillset://*/*", nullptr};
    for (const std::string& text : {bridge_script(frame_key_), std::string(kPageScript), std::string(kFirstPaintScript)}) {
        WebKitUserScript* script =
            webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    const std::string handler(kBridgeHandlerName);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(&MainWindow::bridge_message), this);
    const std::string paint_handler(kFirstPaintHandlerName);
    webkit_user_content_manager_register_script_message_handler(content, paint_handler.c_str());
    g_signal_connect(content, ("script-message-received::" + paint_handler).c_str(),
                     G_CALLBACK(&MainWindow::first_paint), this);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                         content, "is-controlled-by-automation", options_.automation, nullptr));
    g_object_unref(content);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&MainWindow::load_changed), this);

    window_ = GTK_WINDOW(gtk_application_window_new(application));
    const WindowSettings& settings = options_.window;
    gtk_window_set_title(window_, settings.title.c_str());
    gtk_window_set_default_size(window_, static_cast<int>(settings.width), static_cast<int>(settings.height));
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(settings.min_width);
    geometry.min_height = static_cast<int>(settings.min_height);
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, std::string(kAppStartUrl).c_str());
    gtk_widget_show_all(GTK_WIDGET(window_));
}

void MainWindow::present() {
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
}

void MainWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

void MainWindow::emit_event(const std::string& name, const std::string& payload_json) {
    on_main_thread([this, name, payload_json] {
        if (!page_loading_) return send_to_page(name, payload_json);
        std::erase_if(waiting_events_, [&](const auto& waiting) { return waiting.first == name; });
        waiting_events_.emplace_back(name, payload_json);
    });
}

void MainWindow::send_to_page(const std::string& name, const std::string& payload_json) {
    const std::string script = "(function(b){if(b&&b.__emit)b.__emit(" + nlohmann::json(name).dump() + "," +
                               payload_json + ");})(window.__QUILLSET_BRIDGE__);";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Once a load committed, what the view runs reaches the new page, whose bridge
// was placed at its start; a load that failed leaves the page that was there.
void MainWindow::load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    if (event == WEBKIT_LOAD_STARTED) {
        window->page_loading_ = true;
        return;
    }
    if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
    window->page_loading_ = false;
    for (const auto& [name, payload] : std::exchange(window->waiting_events_, {})) window->send_to_page(name, payload);
}

bool MainWindow::shows_app_page() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr && is_app_uri(uri);
}

// The message handler answers every frame of the page alike; only the main
// frame's bridge script holds the window's key.
bool MainWindow::from_main_frame(JSCValue* message) const {
    if (!jsc_value_is_object(message)) return false;
    JSCValue* key = jsc_value_object_get_property(message, "frameKey");
    bool matches = false;
    if (key && jsc_value_is_string(key)) {
        char* text = jsc_value_to_string(key);
        matches = text != nullptr && frame_key_ == text;
        g_free(text);
    }
    if (key) g_object_unref(key);
    return matches;
}

void MainWindow::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = lookup_asset(window->options_.assets, path ? path : "/");
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", path ? path : "/");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gsize size = asset->bytes.size();
    gpointer bytes = g_memdup2(asset->bytes.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    const std::string type(asset_content_type(asset->key));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// Only the program's own pages load in the view. A link the user follows to
// http or https opens in the default browser; every other address is refused,
// in the main frame and in sub-frames alike.
gboolean MainWindow::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* window = static_cast<MainWindow*>(self);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(target)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // A file the page made (a blob: or data: link) is saved, never shown.
    if (is_page_data_uri(target) && window->shows_app_page()) {
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    const bool followed_link = webkit_navigation_action_get_navigation_type(action) ==
                                   WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                               (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
                                webkit_navigation_action_is_user_gesture(action));
    if (followed_link && is_web_uri(target) && window->options_.open_link) {
        window->options_.open_link(target);
    } else {
        log_info("quillset::window", "Refused navigation to {}", target);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean MainWindow::bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    const bool local = window->from_main_frame(message) && window->shows_app_page();
    const CallOrigin origin{.context = local ? ExecutionContext::Local : ExecutionContext::Remote,
                            .window = window->options_.window.label,
                            .webview = window->options_.window.label};
    JSCValue* command = jsc_value_is_object(message) ? jsc_value_object_get_property(message, "cmd") : nullptr;
    if (!command || !jsc_value_is_string(command)) {
        if (command) g_object_unref(command);
        webkit_script_message_reply_return_error_message(reply, "Malformed bridge message: expected {cmd, args}");
        return TRUE;
    }
    char* name = jsc_value_to_string(command);
    g_object_unref(command);
    std::string args_json = "{}";
    if (JSCValue* args = jsc_value_object_get_property(message, "args")) {
        if (jsc_value_is_object(args) && !jsc_value_is_array(args)) {
            if (char* text = jsc_value_to_json(args, 0)) {
                args_json = text;
                g_free(text);
            }
        }
        g_object_unref(args);
    }

    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    webkit_script_message_reply_ref(reply);
    // Drawn in the order of the calls, so that a seed replays the same delays.
    const std::chrono::milliseconds held_back = next_answer_delay();
    auto answer = [js, reply, held_back](bridge::Answer result) {
        on_main_thread([js, reply, held_back, text = envelope(result)]() mutable {
            // For a large answer, making the page's string and handing it over
            // each take tens of milliseconds: the window's loop takes a turn
            // between the two. Every answer goes this way, so none overtakes
            // an earlier one unless a test holds answers back.
            auto deliver = [js, reply, text = std::move(text)]() mutable {
                JSCValue* value = page_string(js, std::move(text));
                at_next_main_loop_turn([js, reply, value] {
                    webkit_script_message_reply_return_value(reply, value);
                    g_object_unref(value);
                    webkit_script_message_reply_unref(reply);
                    g_object_unref(js);
                });
            };
            if (held_back.count() > 0) return on_main_thread_after(held_back, std::move(deliver));
            deliver();
        });
    };
    window->options_.on_call(name, origin, bridge::Arguments::from_text(std::move(args_json)), std::move(answer));
    g_free(name);
    return TRUE;
}

void MainWindow::first_paint(WebKitUserContentManager*, gpointer, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    if (window->painted_) return;
    window->painted_ = true;
    if (window->options_.on_first_paint) window->options_.on_first_paint();
}

void MainWindow::download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(&decide_download_destination), nullptr);
}

WebKitWebView* MainWindow::automation_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<MainWindow*>(self)->view_;
}

void MainWindow::automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(&MainWindow::automation_view), self);
}

}  // namespace quillset
