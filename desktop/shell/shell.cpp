/*
 * Starts the program, wires its services to one GTK window and runs the event loop until the
 * process exits. run prepares configuration, logging and the service container, then hands them to
 * Shell::start, which connects the scheduler, the dispatcher and the command gate but opens no
 * window. The window, the scheduler thread and the tray come with the first "activate" signal from
 * the loop. A call from the page goes from the window through the gate to the dispatcher, while
 * sync events travel back through ShellSyncEventSink and emit_event. Work on the window that other
 * threads may ask for is passed to the main thread, where the window pointer and the ready flag
 * are used.
 */
#include "desktop/shell/shell.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include "core/common/app_version.hpp"
#include "core/common/application_identifier.hpp"
#include "core/common/task_pool.hpp"
#include "core/logging/log.hpp"
#include "core/platform/app_config.hpp"
#include "core/platform/launcher.hpp"
#include "core/platform/process_uptime.hpp"
#include "core/platform/program_file.hpp"
#include "core/platform/system_info.hpp"
#include "core/service/core_service_container.hpp"
#include "desktop/app/app_context.hpp"
#include "desktop/app/command_gate.hpp"
#include "desktop/app/launch_options.hpp"
#include "desktop/assets/asset_table.hpp"
#include "desktop/commands/app_commands.hpp"
#include "desktop/commands/tray_menu.hpp"
#include "desktop/dispatch/dispatcher.hpp"
#include "desktop/shell/app_icon.hpp"
#include "desktop/shell/file_picker.hpp"
#include "desktop/shell/main_thread.hpp"
#include "desktop/shell/main_window.hpp"
#include "desktop/shell/tray.hpp"
#include "desktop/shell/watcher_pump.hpp"
#include "desktop/shell/window_icon.hpp"

namespace quillset {

namespace {

constexpr int kStartupFailure = 101;
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Ends the process on the spot, without running destructors or exit handlers, which is why stderr
// is flushed by hand. The message is a string_view with no promised terminator, so its length is
// passed to the format.
[[noreturn]] void fail_startup(std::string_view message, const AppError& error) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(message.size()), message.data(), error.debug_string().c_str());
    std::fflush(stderr);
    std::_Exit(kStartupFailure);
}

// What the window is built from; made once on a thread with an 8 MiB stack.
using AppContext = ApplicationContext;

// Runs build_app_context on a thread of its own and waits for it, so to the caller this is an
// ordinary blocking call. Raw pthreads are used because std::thread offers no way to choose the
// stack size.
Result<AppContext> build_app_context_on_startup_thread() {
    struct Job {
        // Result needs a value from the start, so it begins as an error that the thread
        // overwrites.
        Result<AppContext> context = std::unexpected(AppError(ErrorCode::InternalError, "not built"));
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextThreadStack);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            static_cast<Job*>(data)->context = build_app_context();
            return nullptr;
        },
        &job);
    // The attributes matter only while the thread is being created, so they are released here for
    // both outcomes.
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        std::_Exit(kStartupFailure);
    }
    // The thread writes into job on this stack frame, so the join has to come before the result is
    // read and before the function returns.
    pthread_join(thread, nullptr);
    return job.context;
}

// The updater over the build's endpoint and key, or those the automation
// session named.
Result<std::shared_ptr<Updater>> make_updater(const UpdaterSettings& settings, const LaunchOptions& launch) {
    // Key and endpoint are overridden separately: a launch that names only a key still uses the
    // endpoint from the settings. A key that cannot be read is returned as an error, which run
    // turns into a start-up failure.
    auto key = read_minisign_public_key(launch.update_pubkey.value_or(settings.pubkey));
    if (!key) return std::unexpected(key.error());
    // The settings must list at least one endpoint even when the launch options name one, because
    // the argument of value_or is evaluated either way.
    return std::make_shared<Updater>(UpdaterOptions{
        .endpoint = launch.update_endpoint.value_or(settings.endpoints.front()),
        .public_key = *key,
        .current_version = std::string(app_version()),
        .architecture = machine_architecture(),
        .program_file = running_program_file(),
        .client = http::HttpClient(),
    });
}

// Declared early because the sink points to a Shell and Shell creates the sink. The body of emit
// follows the class, where emit_event is known.
class Shell;

// Sync events reach the page once the window exists; earlier ones are dropped.
class ShellSyncEventSink final : public SyncEventSink {
public:
    explicit ShellSyncEventSink(Shell& shell) : shell_(&shell) {}
    void emit(const CanonicalSyncEvent& event) override;

private:
    // Not owned. The Shell has to outlive the sink, and it does because run ends the process
    // without destroying it.
    Shell* shell_;
};

// Has two stages: start fills the optional members before the event loop runs, and activate builds
// the window inside the loop. Code that can run between the two has to cope with a null window_.
class Shell final : public ShellControl {
public:
    Shell(GtkApplication* application, std::vector<std::string> arguments, bool automation)
        : application_(application), arguments_(std::move(arguments)), automation_(automation) {}
    // Signal handlers, callbacks and the event sink keep the address of this object, so it must
    // stay where it was built.
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Returns the scheduler's sender, which the caller keeps until the event loop ends.
    std::optional<SchedulerSender> start(CoreServiceContainer container, AppContext context,
                                         std::shared_ptr<Updater> updater) {
        // The sink is put in first, so that the scheduler, the dispatcher and the watcher pump
        // below are all set up from a container that already reports to the page.
        container_.emplace(std::move(container).with_event_sink(std::make_shared<ShellSyncEventSink>(*this)));
        context_ = std::move(context);
        SchedulerStart scheduler = container_->start_scheduler();
        // The loop is only stored here. activate gives it a thread once the window exists, so that
        // its first sync events are not dropped.
        scheduler_loop_.emplace(std::move(scheduler.loop));
        dispatcher_.emplace(*container_, *this, TaskPool::shared());
        // The gate takes its permissions from context_, which therefore has to be set by now, and
        // passes calls on to dispatcher_, which has to exist before a call arrives.
        gate_.emplace(context_.permissions, [this](std::string_view command, bridge::Arguments args, Reply reply) {
            dispatcher_->handle(command, std::move(args), std::move(reply));
        });
        register_event_commands(*gate_);
        register_updater_commands(
            *gate_, std::move(updater),
            UpdaterShell{.emit_event = [this](std::string name, std::string payload) { emit_event(std::move(name), std::move(payload)); },
                         .quit =
                             [this] {
                                 // The normal way out: the watcher's pending events are flushed first.
                                 (void)commands::flush_pending_changes(*container_);
                                 // The result of the flush is ignored on purpose, so a failed
                                 // flush does not keep the program from quitting.
                                 quit();
                             }},
            TaskPool::shared());
        start_watcher_pump(*container_, *this);
        set_default_window_icon(context_.default_window_icon);
        // Connected before run enters the loop, because the loop's own start raises the first
        // "activate".
        g_signal_connect(application_, "activate", G_CALLBACK(&Shell::activate), this);
        return std::move(scheduler.sender);
    }

    // The first activation opens the window; later ones (a second start) bring it forward.
    static void activate(GtkApplication*, gpointer self) {
        auto* shell = static_cast<Shell*>(self);
        // A window that already exists marks a later activation, so the scheduler and the tray are
        // set up once.
        if (shell->window_) {
            shell->window_->present();
            return;
        }
        MainWindow::Options options{
            .assets = shell->context_.assets,
            .window = shell->context_.main_window(),
            .website_data_dir = shell->container_->config().data_dir / "webview",
            .automation = shell->automation_,
            .on_call =
                [shell](std::string_view command, const CallOrigin& origin, bridge::Arguments args,
                        std::function<void(bridge::Answer)> reply) {
                    shell->gate_->handle(command, origin, std::move(args), std::move(reply));
                },
            .open_link =
                [](const std::string& url) {
                    // A link that cannot be opened is logged and otherwise ignored; the window
                    // carries on.
                    if (auto opened = open_url(url); !opened) {
                        log_warn("quillset::window", "Failed to open {}: {}", url, opened.error().message);
                    }
                },
            .on_first_paint =
                [] {
                    log_info("quillset::shell", "First paint {} ms after start",
                             milliseconds_since_process_start().value_or(-1));
                },
        };
        shell->window_ = std::make_unique<MainWindow>(shell->application_, std::move(options));
        g_signal_connect(shell->window_->window(), "delete-event", G_CALLBACK(&Shell::close_requested), shell);
        // An icon that fails to decode does not stop the start. The window goes without it, and
        // the same failed result makes setup_tray skip the tray.
        auto icon = load_app_icon(shell->context_.assets);
        if (icon) {
            gtk_window_set_icon(shell->window_->window(), icon->image());
        } else {
            log_warn("quillset::shell", "Failed to decode the application icon: {}", icon.error());
        }
        // From here on emit_event delivers. The flag is set and read on the main thread, so it
        // needs no lock.
        shell->ready_ = true;
        if (shell->scheduler_loop_) {
            // The loop is moved into the thread, and the lambda is mutable because run consumes
            // it. The thread is detached since nobody joins it: the process ends with _Exit while
            // it may still be running.
            std::thread scheduler([loop = std::move(*shell->scheduler_loop_)]() mutable { std::move(loop).run(); });
            ::pthread_setname_np(scheduler.native_handle(), "qs-scheduler");
            scheduler.detach();
            // Moving the loop out leaves the optional engaged, so it is emptied explicitly.
            shell->scheduler_loop_.reset();
        }
        shell->setup_tray(icon);
    }

    // Closing the window hides it to the tray when the settings ask for that
    // and a host shows the tray; otherwise the program ends.
    static gboolean close_requested(GtkWidget*, GdkEvent*, gpointer self) {
        // Returning TRUE stops GTK from destroying the window, and FALSE lets the close go ahead.
        // Settings that cannot be read count as a normal close, so an error does not leave the
        // program running unseen.
        auto* shell = static_cast<Shell*>(self);
        // Without a visible tray icon a hidden window could be brought back only by starting the
        // program again.
        if (!shell->tray_ || !shell->tray_->available()) return FALSE;
        auto settings = shell->container_->get_user_settings();
        if (!settings || !settings->minimize_to_tray_on_close) return FALSE;
        shell->window_->hide();
        return TRUE;
    }

    Result<void> show_main_window() override {
        // The window is tested inside the posted function, on the main thread, and not by the
        // calling thread. Before the window exists the request does nothing, yet the caller still
        // gets success.
        on_main_thread([this] {
            if (window_) window_->present();
        });
        return {};
    }

    Result<void> hide_main_window() override {
        on_main_thread([this] {
            if (window_) window_->hide();
        });
        return {};
    }

    void quit() override {
        // Makes g_application_run return in run, which then flushes the logs and ends the process.
        on_main_thread([this] { g_application_quit(G_APPLICATION(application_)); });
    }

    void relaunch() override {
        // A successful execv replaces the process at once, and nothing after it runs, so the logs
        // have to be written out first.
        flush_logs();
        std::vector<char*> argv;
        // The pointers borrow from arguments_, which stays unchanged until execv has read them.
        // The list must end with a null pointer.
        for (std::string& argument : arguments_) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        // Reached only when execv has failed; the present program then keeps running.
        log_error("quillset::shell", "Failed to relaunch: {}", std::error_code(errno, std::generic_category()).message());
    }

    void pick_folder(std::string title, std::optional<std::string> start, PickAnswer answer) override {
        pick(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, std::move(title), std::move(start), std::move(answer));
    }

    void pick_file(std::string title, std::optional<std::string> start, PickAnswer answer) override {
        pick(GTK_FILE_CHOOSER_ACTION_OPEN, std::move(title), std::move(start), std::move(answer));
    }

    void on_caller_thread(std::function<void()> function) override { on_main_thread(std::move(function)); }

    void emit_event(std::string name, std::string payload_json) override {
        // Name and payload are moved into the function because it may run after the caller has
        // returned. An event that arrives before the window is ready is dropped, not queued.
        on_main_thread([this, name = std::move(name), payload = std::move(payload_json)] {
            if (window_ && ready_) window_->emit_event(name, payload);
        });
    }

private:
    // Built once from the snapshot of start-up and never refreshed.
    void setup_tray(const std::expected<AppIcon, std::string>& icon) {
        auto snapshot = container_->get_tray_menu_state();
        // If the state cannot be read, the tray still gets a menu, built from the fallback state.
        const std::vector<tray::MenuItem> menu = tray::build_menu(snapshot ? *snapshot : tray::fallback_menu_state());
        if (!icon) {
            log_warn("quillset::tray", "Application icon could not be loaded, skipping tray icon creation: {}",
                     icon.error());
            // tray_ stays null here, which close_requested takes as a reason to let the window
            // close.
            return;
        }
        tray_ = Tray::create(menu, *icon, tray_icon_folder(container_->config().data_dir),
                             Tray::Handlers{
                                 .on_item =
                                     [this](std::string_view id) {
                                         tray::handle_menu_event(*container_, *this, TaskPool::shared(), id);
                                     },
                                 .on_toggle = [this] { toggle_main_window(); },
                             });
    }

    // Shown windows hide; hidden ones show and take the focus.
    void toggle_main_window() {
        if (!window_) return;
        GtkWidget* widget = GTK_WIDGET(window_->window());
        if (gtk_widget_get_visible(widget)) {
            window_->hide();
        } else {
            gtk_widget_show(widget);
            gtk_window_present(window_->window());
        }
    }

    void pick(GtkFileChooserAction action, std::string title, std::optional<std::string> start, PickAnswer answer) {
        // The lambda is mutable so that the answer callback can be moved on to the picker. Without
        // a window the picker is opened with no parent.
        on_main_thread([this, action, title = std::move(title), start = std::move(start),
                        answer = std::move(answer)]() mutable {
            show_file_picker(window_ ? window_->window() : nullptr, action, title, start, std::move(answer));
        });
    }

    GtkApplication* application_;
    // A copy of the whole command line, program name included, so that relaunch can start with the
    // same arguments.
    std::vector<std::string> arguments_;
    bool automation_;
    // Empty until start. It is declared before the dispatcher and the gate because they are built
    // on top of it.
    std::optional<CoreServiceContainer> container_;
    std::optional<Dispatcher> dispatcher_;
    std::optional<CommandGate> gate_;
    // Holds the loop only between start and the first activation, which hands it to its thread.
    std::optional<SchedulerLoop> scheduler_loop_;
    AppContext context_{};
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<Tray> tray_;
    bool ready_ = false;
};

void ShellSyncEventSink::emit(const CanonicalSyncEvent& event) {
    // An event that cannot be written as JSON is left out, and the sync that raised it is not
    // disturbed.
    auto text = event.to_json_text();
    if (text) shell_->emit_event("canonical-sync-event", std::move(*text));
}

}  // namespace

int run(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    // The program name is skipped, which needs at least one argument to be present.
    const auto launch = read_launch_options(std::span(arguments).subspan(1));
    if (!launch) fail_startup("Failed to read the command line", launch.error());

    auto config = AppConfig::load();
    if (!config) fail_startup("Failed to initialize Quillset configuration", config.error());
    // Logging needs the folder from the configuration, so failures up to this point can only be
    // printed to stderr.
    if (auto logging = init_logging(config->log_dir); !logging) {
        fail_startup("Failed to initialize logging", logging.error());
    }
    GtkApplication* application =
        gtk_application_new(std::string(kApplicationIdentifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
    // A second start hands over to the running program before touching anything.
    GError* error = nullptr;
    // Registering here, before the loop, is what lets the program find out early whether another
    // instance owns the identifier. The second question is asked only after a successful
    // registration. A failed one does not end the start: its error is freed and the program goes
    // on.
    if (g_application_register(G_APPLICATION(application), nullptr, &error) &&
        g_application_get_is_remote(G_APPLICATION(application))) {
        // In a remote instance this raises "activate" in the running program, whose handler
        // presents its window.
        g_application_activate(G_APPLICATION(application));
        g_object_unref(application);
        return 0;
    }
    if (error) g_error_free(error);

    auto container = CoreServiceContainer::create(*config);
    if (!container) fail_startup("Failed to initialize Quillset core service container", container.error());
    if (launch->github_api_url || launch->github_web_url || launch->google_drive_api_url ||
        launch->dropbox_api_url || launch->dropbox_content_url) {
        // Starts from the system's services and replaces only the clients whose addresses were
        // given. Within a pair the other address keeps its default: with github_api_url alone, the
        // web address stays kDefaultWebBase.
        ProviderServices services = ProviderServices::system();
        if (launch->github_api_url || launch->github_web_url) {
            services.github_client =
                GitHubClient(launch->github_api_url.value_or(std::string(GitHubClient::kDefaultApiBase)),
                             launch->github_web_url.value_or(std::string(GitHubClient::kDefaultWebBase)));
        }
        if (launch->google_drive_api_url) services.google_drive_client = GoogleDriveClient(*launch->google_drive_api_url);
        if (launch->dropbox_api_url || launch->dropbox_content_url) {
            services.dropbox_client =
                DropboxClient(launch->dropbox_api_url.value_or(std::string(DropboxClient::kDefaultApiBase)),
                              launch->dropbox_content_url.value_or(std::string(DropboxClient::kDefaultContentBase)));
        }
        // Has to happen before shell.start, which takes the container over and sets the scheduler
        // up from it.
        container.emplace(std::move(*container).with_provider_services(std::move(services)));
    }

    auto context = build_app_context_on_startup_thread();
    if (!context) fail_startup("Failed to build the application context", context.error());
    auto updater = make_updater(context->configuration.updater, *launch);
    if (!updater) fail_startup("Failed to set up the updater", updater.error());
    Shell shell(application, arguments, launch->automation);
    // Not used again by name, but kept in this frame so that the sender lives as long as the loop.
    const auto scheduler_sender = shell.start(std::move(*container), std::move(*context), std::move(*updater));
    // GTK gets the program name alone. The options were read above, and GApplication would try to
    // parse them itself and reject those it does not know.
    char* loop_arguments[] = {argv[0], nullptr};
    const int status = g_application_run(G_APPLICATION(application), 1, loop_arguments);
    flush_logs();
    // Tasks still running are not waited for; the process ends here.
    std::fflush(nullptr);
    // _Exit skips destructors, so detached threads do not see the Shell or the container torn down
    // under them. It also skips the flushing of streams, hence the call before it.
    std::_Exit(status);
}

}  // namespace quillset
