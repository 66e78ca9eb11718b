/*
 * Runs the program under test inside a private X display, D-Bus session, keyring and home folder,
 * and drives its page over WebDriver. The constructor starts those servers in order, since each
 * later one needs the display number or bus address read from an earlier one, then prepares the
 * home folder and starts the driver, which launches the program through a wrapper script. Page
 * actions end in one HTTP helper that throws on failure, while window state, logs, exit codes and
 * opened addresses are read from the display and from files in the home folder. A restart replaces
 * only the driver and the program, so stored data survives it. A second class starts a fake GitHub
 * server and steers it through control routes.
 */
#include "testing/desktop_session.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include "core/common/application_identifier.hpp"
#include "core/platform/app_config.hpp"
#include "core/service/core_service_container.hpp"
#include "desktop/shell/answer_delay.hpp"
#include "testing/eventually.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quillset::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The descriptor number as Xvfb sees it. It goes into both the command line and pipe_fd, and the
// two must agree or the display number never arrives.
constexpr int kDisplayFd = 9;
// Within WebDriver's 30 s for a script; a screen loads in far less even on a busy machine.
constexpr auto kSettleTimeout = 15s;
// The same arrangement for dbus-daemon, which prints its address to this descriptor.
constexpr int kBusFd = 8;

// Calls the function with every top-level window titled "Quillset".
template <typename F>
void for_each_main_window(const std::string& display_name, F&& function) {
    // Opens a connection of its own for each call, so the window ids and the Display pointer
    // handed to the function must not be used through this connection afterwards.
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) throw std::runtime_error("cannot open display " + display_name);
    Window root = DefaultRootWindow(display);
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // Only direct children of the root are looked at. That is enough here because the session
    // starts no window manager that would put the program's windows inside frames.
    if (XQueryTree(display, root, &root_return, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            char* name = nullptr;
            // A window without a title gives a zero status or a null name and is passed over. A
            // name that was fetched belongs to the caller and is freed after the comparison.
            if (XFetchName(display, children[i], &name) && name) {
                if (std::string(name) == "Quillset") function(display, children[i]);
                XFree(name);
            }
        }
        if (children) XFree(children);
    }
    XCloseDisplay(display);
}

// A private connection to the session's bus; the caller unrefs it.
GDBusConnection* connect_bus(const std::string& bus_address) {
    GError* error = nullptr;
    // Connects by address instead of asking GLib for its shared session bus, which would follow
    // the test process's own environment and not this session's daemon. The message bus flag makes
    // GLib say Hello, without which the daemon accepts no other calls.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        // The text is copied first, as clearing the error frees it.
        const std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot reach the session bus: " + message);
    }
    return bus;
}

// Waits until a client owns the name on the bus.
void wait_for_bus_name(const std::string& bus_address, const char* name, std::chrono::milliseconds timeout) {
    GDBusConnection* bus = connect_bus(bus_address);
    bool owned = false;
    // Polls every 20 ms. The deadline is checked only between calls, and one call may take up to 5
    // s, so the wait can run past its timeout by that much. A zero timeout asks nothing and
    // throws.
    for (const auto deadline = std::chrono::steady_clock::now() + timeout;
         !owned && std::chrono::steady_clock::now() < deadline;) {
        // The call takes over the floating argument tuple, so only the reply needs an unref. A
        // failed call gives null and counts as not owned yet.
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                      nullptr);
        if (reply) {
            gboolean has_owner = FALSE;
            g_variant_get(reply, "(b)", &has_owner);
            g_variant_unref(reply);
            owned = has_owner;
        }
        if (!owned) std::this_thread::sleep_for(20ms);
    }
    g_object_unref(bus);
    if (!owned) throw std::runtime_error(std::string("nothing took the bus name ") + name);
}

void write_executable(const fs::path& path, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing before anything runs it. Linux refuses to execute a file that is
    // still open for writing.
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
}

// Through the program's own store, as finishing the wizard records it.
void mark_onboarding_done(const fs::path& data_dir) {
    // Opens the store from the test process. The service is destroyed on return, and the
    // constructor calls this before the program starts, so the two do not hold the store at once.
    auto config = AppConfig::load(data_dir);
    if (!config) throw std::runtime_error(config.error().to_string());
    const auto service = CoreServiceContainer::create(std::move(*config));
    if (!service) throw std::runtime_error(service.error().to_string());
    if (const auto stored = service->set_onboarding_version(1); !stored) throw std::runtime_error(stored.error().to_string());
}

// The answer-delay switch this run asked for, handed to every program the
// tests start. Its seed is chosen once a run and printed, so that a failure
// can be run again with the same delays.
const std::map<std::string, std::string>& answer_delay_env() {
    // Worked out on the first call and shared by every session in the process, so the line with
    // the seed is printed once. If the settings are invalid the lambda throws, the static stays
    // unset, and the next call tries again.
    static const std::map<std::string, std::string> env = [] {
        const auto settings = answer_delay_from_environment();
        if (!settings) throw std::runtime_error(settings.error());
        // No delay asked for: the programs get no extra variables at all.
        if (!*settings) return std::map<std::string, std::string>{};
        const auto max = std::to_string((*settings)->max_ms);
        const auto seed = std::to_string((*settings)->seed);
        std::fprintf(stderr, "Each answer to the page is held back up to %s ms; run again with %s=%s %s=%s\n", max.c_str(),
                     kAnswerDelayMaxVariable, max.c_str(), kAnswerDelaySeedVariable, seed.c_str());
        return std::map<std::string, std::string>{{kAnswerDelayMaxVariable, max}, {kAnswerDelaySeedVariable, seed}};
    }();
    return env;
}

}  // namespace

fs::path DesktopSession::program() { return QUILLSET_PROGRAM_PATH; }

DesktopSession::DesktopSession() : DesktopSession(Options{}) {}

// The paths are built from home_, and members are initialised in the order the class declares
// them, so home_ has to be declared before them.
DesktopSession::DesktopSession(Options options)
    : options_(std::move(options)),
      data_dir_(home_ / "data"),
      download_dir_(home_ / "Downloads"),
      opened_urls_file_(home_ / "opened-urls"),
      wrapper_(home_ / "quillset-wrapper"),
      exit_file_(home_ / "exit-code") {
    // Xvfb picks a free display number itself and reports it, so sessions running side by side do
    // not fight over a fixed one.
    xvfb_.emplace(ChildProcess::Options{
        .argv = {"/usr/bin/Xvfb", "-displayfd", std::to_string(kDisplayFd), "-screen", "0", "1600x1200x24",
                 "-nolisten", "tcp"},
        .pipe_fd = kDisplayFd});
    // Xvfb writes its number once it accepts connections, so this read is also the wait for the
    // display. A line of 5 gives the display name :5.
    display_ = ":" + xvfb_->read_pipe_line(20s);
    // Without forking the daemon stays the direct child, so resetting bus_ ends it.
    bus_.emplace(ChildProcess::Options{
        .argv = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(kBusFd)},
        .pipe_fd = kBusFd});
    bus_address_ = bus_->read_pipe_line(20s);
    // Sign-ins store their secrets: a keyring of the session's own, unlocked
    // with a throwaway password, owning the Secret Service name before the program asks.
    keyring_.emplace(ChildProcess::Options{
        .argv = {"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
        .env = program_env(),
        .unset = {},
        .pipe_fd = std::nullopt,
        .input_pipe = true});
    // The daemon reads its unlock password from standard input up to the end of the input, so the
    // pipe has to be closed before it goes on.
    keyring_->write_input("window-test");
    keyring_->close_input();
    wait_for_bus_name(bus_address_, "org.freedesktop.secrets", 20s);
    // The hook runs with the display, the bus and the keyring up but no driver yet, so it can
    // prepare files and environment but cannot call anything that goes through WebDriver.
    if (options_.before_start) options_.before_start(*this);
    // A session on another browser does not launch the wrapper, so the program's store is left
    // alone.
    if (options_.onboarding_done && !options_.browser) mark_onboarding_done(data_dir_);

    // A wrapper records the program's exit code, which the driver does not report.
    const fs::path started = options_.program_file.value_or(program());
    // The shell writes the exit file only after the program has ended, which makes a number in it
    // the sign that the program is gone. An exit with 3 writes 3; a death by signal 11 is reported
    // by the shell as 128 + 11 = 139.
    write_executable(wrapper_, "#!/bin/sh\n\"" + started.string() + "\" \"$@\"\necho $? > \"" +
                                   exit_file_.string() + "\"\n");
    // The download folder, and a default browser that only writes down what it was given.
    fs::create_directories(download_dir_);
    // An output stream creates the file but not its folder, so each folder is made before the
    // files in it.
    fs::create_directories(home_ / ".config");
    // $HOME is written literally and resolved by whoever reads the file. program_env sets HOME to
    // the session's folder, so it comes out as download_dir_.
    std::ofstream(home_ / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    const fs::path recorder = home_ / "record-url";
    // Appends one line for each address, the form opened_urls reads back. The doubled backslash
    // leaves \n for the shell's printf to turn into the line break.
    write_executable(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + opened_urls_file_.string() + "\"\n");
    fs::create_directories(home_ / ".local" / "share" / "applications");
    // Found through XDG_DATA_HOME, which program_env points at this share folder. The list written
    // next refers to it by file name, so the two names must stay the same.
    std::ofstream(home_ / ".local" / "share" / "applications" / "quillset-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" << recorder.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream(home_ / ".config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=quillset-test-browser.desktop\n"
           "x-scheme-handler/https=quillset-test-browser.desktop\n";
    start_program();
}

// Used by the constructor and by restart. Only a failure in start_session is tried again; a page
// that loads but never reports listening fails at once.
void DesktopSession::start_program() {
    // A session that does not start is started once more from a fresh driver,
    // then fails with what both attempts left.
    std::string first;
    for (int attempt = 1;; ++attempt) {
        try {
            start_session();
            break;
        } catch (const std::exception& failure) {
            // Taken before the reset below, because the driver's output is lost together with the
            // driver.
            const std::string report = failure.what() + start_report();
            driver_.reset();  // the driver, the wrapper and the program share one process group
            // The next program must not start while the old one still owns the application's bus
            // name: it would hand over to that one and end, leaving the new driver waiting.
            const bool released = eventually([&] { return bus_name_owner(std::string(kApplicationIdentifier)).empty(); }, 20s);
            // The second failure ends the loop, and so does a first one whose program will not let
            // go of the name. The message quotes the first report only if there was one.
            if (attempt == 2 || !released) {
                throw std::runtime_error("the window session did not start" +
                                         (first.empty() ? "" : ", twice; first:\n" + first + "\nthen:") + "\n" + report);
            }
            std::fprintf(stderr, "the window session did not start; once more from a fresh driver:\n%s\n", report.c_str());
            first = report;
            // Otherwise the failed attempt's exit code would be read as that of the program
            // started next.
            fs::remove(exit_file_);
        }
    }
    // The marker looked for below belongs to the program's own page, so a session on another
    // browser is ready as soon as it exists.
    if (options_.browser) return;
    if (!wait_until_listening()) {
        throw std::runtime_error("the page never said that it listens" + start_report());
    }
}

namespace {

// Held while a window session starts. WebKitWebDriver picks a free port for
// the program's inspector server and hands it over; two starting at once on
// one machine can pick the same, and the driver whose program lost the port
// then drives the other's window. One start at a time leaves no such race.
class WindowStartLock {
public:
    // The lock is on a file in the temporary folder, so it holds between test processes as well as
    // within one. Every start opens the file anew, and flock treats separate opens as rivals even
    // inside the same process. The file is left in place: were it deleted, a later start could
    // lock a new file while another still held the old one.
    WindowStartLock() {
        const fs::path path = fs::temp_directory_path() / "quillset-window-starts.lock";
        // O_CLOEXEC keeps the descriptor out of the programs started under the lock. A copy in one
        // of them would hold the lock for as long as it ran.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) throw std::runtime_error("cannot open " + path.string());
        // A signal may interrupt the blocking wait; that is no failure, so the lock is asked for
        // again.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) throw std::runtime_error("cannot lock " + path.string());
        }
    }
    // A copy would close the same descriptor twice and give up the lock early.
    WindowStartLock(const WindowStartLock&) = delete;
    WindowStartLock& operator=(const WindowStartLock&) = delete;
    // Closing the only descriptor of this open releases the lock.
    ~WindowStartLock() { ::close(fd_); }

private:
    int fd_ = -1;
};

}  // namespace

void DesktopSession::start_session() {
    // Held until this function returns or throws, so it covers the driver's launch and the
    // creation of the session, but not the wait for the page to listen.
    const WindowStartLock one_at_a_time;
    const int port = free_loopback_port();
    auto env = program_env();
    for (const auto& [name, value] : answer_delay_env()) env[name] = value;
    // Applied last, so a test's own variables win over both the session's defaults and the answer
    // delay.
    for (const auto& [name, value] : options_.env) env[name] = value;
    // WAYLAND_DISPLAY is removed so that the windows open on the private X display and not on the
    // desktop of whoever runs the tests.
    driver_.emplace(ChildProcess::Options{
        .argv = {"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port), "--host=127.0.0.1"},
        .env = env,
        .unset = {"WAYLAND_DISPLAY"}});
    base_url_ = "http://127.0.0.1:" + std::to_string(port);
    // Asked for its status until it listens; a session is asked for once, as
    // every request starts a program, and one that meets the running one only
    // hands over to it and ends, which leaves the driver waiting for good.
    const bool listening = eventually(
        [&] {
            // True here only means that waiting is pointless. A driver that has ended is told
            // apart right after the loop, which is why running() is checked there before
            // listening.
            if (!driver_->running()) return true;
            try {
                // The helper has already unwrapped the reply, so {"value": {"ready": true}}
                // arrives as {"ready": true}. A missing field counts as not ready.
                return webdriver(http::HttpMethod::Get, "/status", nullptr, 10s).value("ready", false);
            } catch (const std::exception&) {
                return false;
            }
        },
        30s);
    if (!driver_->running()) throw std::runtime_error("WebKitWebDriver ended at its start");
    if (!listening) throw std::runtime_error("WebKitWebDriver did not answer its status within 30 s");

    nlohmann::json args = nlohmann::json::array({"--automation"});
    for (const auto& argument : options_.program_args) args.push_back(argument);
    // With another browser the wrapper is not run, so no exit file appears and exit_code would
    // only time out.
    const std::string binary = options_.browser ? options_.browser->string() : wrapper_.string();
    const nlohmann::json capabilities = {
        {"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
    // The program starts within seconds on a busy machine; a minute means it never will.
    const nlohmann::json created = webdriver(http::HttpMethod::Post, "/session", capabilities, 60s);
    // From here on a non-empty session_ tells the destructor that there is a session to end.
    session_ = created.at("sessionId").get<std::string>();
    // Its port taken meanwhile by another program, the driver may have reached that one instead.
    if (driver_->output().find("Failed to start remote inspector server") != std::string::npos) {
        throw std::runtime_error("the program could not open its inspector server");
    }
}

std::string DesktopSession::start_report() {
    // The ends: where a start stopped, and not the whole of a long log.
    const auto tail = [](std::string text) {
        // Counted in bytes: a text of 20005 loses its first 5 and gets three dots in front.
        constexpr std::size_t kKept = 20000;
        return text.size() > kKept ? "..." + text.substr(text.size() - kKept) : text;
    };
    // The driver may be absent when the start failed before launching it, so its part is then left
    // empty.
    return "\n--- WebKitWebDriver and the program wrote:\n" + tail(driver_ ? driver_->output() : "") +
           "\n--- the program logged:\n" + tail(log_text());
}

bool DesktopSession::reload(const std::string& before) {
    // The mark sits on the old page's window object, and a new page gets a fresh one, so its
    // absence proves that the reload took place. The caller's script runs in the old page, in the
    // same step and before the reload.
    execute("window.__replaced = true;" + before + "; location.reload();");
    const bool replaced = eventually([&] {
        try {
            return execute("return !window.__replaced;") == true;
        } catch (const std::exception&) {
            return false;  // the page is on its way
        }
    });
    // A replaced page is not yet one that takes part in events, so it must report listening again
    // before a test goes on.
    return replaced && wait_until_listening();
}

bool DesktopSession::wait_until_listening(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Worked out anew each round. With 45 s in all, the scripts get about 20 s, 20 s and then
        // the remaining 5 s. Once the time is used up the value is negative and is raised to 0,
        // which still looks once.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        try {
            // Looked for in the page, within the driver's 30 s for a script.
            if (execute_async("const [limit, done] = arguments; const end = Date.now() + limit;"
                              "const look = () => document.querySelector('[data-shell=\"listening\"]') ? done(true)"
                              "  : Date.now() > end ? done(false) : setTimeout(look, 20); look();",
                              nlohmann::json::array({std::clamp<long long>(left.count(), 0, 20000)})) == true) {
                return true;
            }
        } catch (const std::exception&) {
            std::this_thread::sleep_for(50ms);  // the page is on its way
        }
        // Checked after the attempt, so even a zero timeout looks at the page one time.
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
}

// The session is ended while the driver can still answer, then the processes go in the reverse of
// their starting order, so that the program does not lose its display, bus or keyring while it
// runs. Failures are swallowed, as an exception leaving a destructor would end the test process.
DesktopSession::~DesktopSession() {
    if (!session_.empty()) {
        try {
            webdriver(http::HttpMethod::Delete, "/session/" + session_, nullptr);
        } catch (const std::exception&) {
        }
    }
    driver_.reset();
    keyring_.reset();
    bus_.reset();
    xvfb_.reset();
}

// Valid only once display_ and bus_address_ are known. The keyring, the driver with its program
// and a second start all get this same set, which is what makes them meet on one bus and one data
// folder.
std::map<std::string, std::string> DesktopSession::program_env() const {
    return {
        {"DISPLAY", display_},
        {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
        {"HOME", home_.path().string()},
        {"QUILLSET_DATA_DIR", data_dir_.string()},
        {"XDG_RUNTIME_DIR", home_.path().string()},
        {"XDG_CONFIG_HOME", (home_ / ".config").string()},
        {"XDG_DATA_HOME", (home_ / ".local" / "share").string()},
        {"XDG_CACHE_HOME", (home_ / ".cache").string()},
        {"GDK_BACKEND", "x11"},
        {"NO_AT_BRIDGE", "1"},
        {"LIBGL_ALWAYS_SOFTWARE", "1"},
        {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
        // GTK and WebKit keep caches until exit; only the tests' own code is checked for leaks.
        {"ASAN_OPTIONS", "detect_leaks=0"},
    };
}

// The single way to the driver. It throws when the driver cannot be reached, when the answer is
// not JSON and when the status is not a success, so callers that expect failures catch them and
// the others let them through.
nlohmann::json DesktopSession::webdriver(http::HttpMethod method, const std::string& path, const nlohmann::json& body,
                                         std::chrono::milliseconds timeout) {
    http::HttpRequest request;
    request.method = method;
    request.url = base_url_ + path;
    request.total_timeout = timeout;
    // A null body sends none at all, which suits GET and DELETE. A command without parameters
    // needs an empty object instead, as click passes.
    if (!body.is_null()) {
        request.headers.push_back({"Content-Type", "application/json"});
        request.body = body.dump();
    }
    auto response = client_.send(request);
    if (!response) throw std::runtime_error("WebDriver unreachable: " + response.error().message);
    // Parsing without exceptions lets a malformed answer reach the error below, which quotes the
    // status and the raw text.
    auto parsed = nlohmann::json::parse(response->body, nullptr, false);
    if (parsed.is_discarded() || !response->is_success()) {
        throw std::runtime_error("WebDriver " + path + " answered " + std::to_string(response->status) + ": " +
                                 response->body);
    }
    // WebDriver wraps every result in a value member; a script that returns nothing comes back as
    // null.
    return parsed.value("value", nlohmann::json());
}

// A rejected command is an ordinary Answer with ok false; only a failure of WebDriver itself
// throws. Undefined is turned into null in the page because JSON drops undefined members, and
// reading the value here would then throw.
DesktopSession::Answer DesktopSession::invoke(const std::string& command, const nlohmann::json& args) {
    const auto outcome = execute_async(
        "const [command, args, done] = arguments;"
        "window.__QUILLSET_BRIDGE__.invoke(command, args).then("
        "  (value) => done({ok: true, value: value === undefined ? null : value}),"
        "  (error) => done({ok: false, value: error === undefined ? null : error}));",
        nlohmann::json::array({command, args}));
    return Answer{outcome.at("ok").get<bool>(), outcome.at("value")};
}

// The driver runs the script as a function body, so it needs a return to give a result, and the
// arguments reach it through the arguments object.
nlohmann::json DesktopSession::execute(const std::string& script, const nlohmann::json& args) {
    return webdriver(http::HttpMethod::Post, "/session/" + session_ + "/execute/sync",
                     {{"script", script}, {"args", args}});
}

// The driver appends a callback after the given arguments, which is why the scripts take done as
// their last one. The call comes back when done is called or the driver's limit for scripts runs
// out.
nlohmann::json DesktopSession::execute_async(const std::string& script, const nlohmann::json& args) {
    return webdriver(http::HttpMethod::Post, "/session/" + session_ + "/execute/async",
                     {{"script", script}, {"args", args}});
}

std::string DesktopSession::url() {
    return webdriver(http::HttpMethod::Get, "/session/" + session_ + "/url", nullptr).get<std::string>();
}

void DesktopSession::navigate(const std::string& url) {
    try {
        webdriver(http::HttpMethod::Post, "/session/" + session_ + "/url", {{"url", url}});
    } catch (const std::exception&) {
        // A refused navigation may be reported as a failed load; the page's address tells.
    }
}

std::optional<int> DesktopSession::exit_code(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {  // read at least once: a zero timeout asks whether it ended already
        std::ifstream in(exit_file_);
        int code = -1;
        // Fails both while the file is missing and in the short moment when the shell has created
        // it but not yet written the number, so either case is read again.
        if (in >> code) return code;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(50ms);
    }
}

// Sends the message a window manager sends when the user presses the close button, as none runs
// here. The program gets to handle it and may decide to stay open.
void DesktopSession::request_close() {
    for_each_main_window(display_, [](Display* display, Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        // With format 32 Xlib keeps the data in longs, hence the l member and the cast below.
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    });
}

bool DesktopSession::window_mapped() { return !mapped_windows().empty(); }

std::vector<unsigned long> DesktopSession::mapped_windows() {
    std::vector<unsigned long> mapped;
    for_each_main_window(display_, [&](Display* display, Window window) {
        XWindowAttributes attributes{};
        // Viewable is stricter than existing: a window the program has hidden is still a child of
        // the root but is not listed.
        if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
            mapped.push_back(window);
        }
    });
    return mapped;
}

std::string DesktopSession::bus_name_owner(const std::string& name) {
    GDBusConnection* bus = connect_bus(bus_address_);
    // The bus answers with an error when nobody owns the name, which arrives as a null reply and
    // leaves the result empty. start_program relies on that to see that the old program has let
    // go.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    std::string owner;
    if (reply) {
        const char* unique = nullptr;
        // The &s form borrows the string from the reply, so it is copied into owner before the
        // unref.
        g_variant_get(reply, "(&s)", &unique);
        owner = unique;
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owner;
}

std::string DesktopSession::log_text() const {
    std::string text;
    std::error_code error;
    // With the error code a missing log folder gives an empty range instead of an exception, so
    // this also works in a report about a program that never got as far as logging. Files come in
    // directory order, not by time.
    for (const auto& entry : fs::recursive_directory_iterator(data_dir_ / "logs", error)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

int DesktopSession::second_start() {
    // Starts the program directly and not through the wrapper, which would write this one's exit
    // code into the file that speaks for the running program.
    ChildProcess second(ChildProcess::Options{.argv = {program().string()}, .env = program_env()});
    const auto code = second.wait(60s);
    if (!code) throw std::runtime_error("the second start did not end: " + second.output());
    return *code;
}

std::pair<int, int> DesktopSession::window_size() {
    const auto rect = webdriver(http::HttpMethod::Get, "/session/" + session_ + "/window/rect", nullptr);
    return {rect.at("width").get<int>(), rect.at("height").get<int>()};
}

// The driver's answer is not looked at; window_size tells which size the window really took.
void DesktopSession::request_window_size(int width, int height) {
    webdriver(http::HttpMethod::Post, "/session/" + session_ + "/window/rect", {{"width", width}, {"height", height}});
}

// Ends the program by its own quit command and starts it again on the same home folder, display,
// bus and keyring, so a test can see what was kept.
void DesktopSession::restart() {
    // Answered or not, the call ends the program (the driver may lose its
    // answer on the way); the wrapper tells when.
    try {
        // The quit is put off by 100 ms so that the script can return its answer before the
        // program goes.
        execute("setTimeout(() => window.__QUILLSET_BRIDGE__.invoke('quit_app'), 100); return true;");
    } catch (const std::exception&) {
    }
    if (!exit_code(60s)) throw std::runtime_error("the program did not end on quit_app");
    // The web engine's own processes outlive the program a little: its network
    // process writes the page's local storage to disk once the program has
    // gone. Ending the driver's process group before they finish loses it.
    if (!eventually([&] { return driver_->others_in_group().empty(); }, 60s)) {
        throw std::runtime_error("the program's helper processes did not end after it quit");
    }
    // The program is gone by now, so the driver may well answer with an error, which does not
    // matter.
    try {
        webdriver(http::HttpMethod::Delete, "/session/" + session_, nullptr);
    } catch (const std::exception&) {
    }
    // Cleared so that, should the new start fail, the old id does not linger as if it were a live
    // session.
    session_.clear();
    driver_.reset();
    // Without this exit_code would at once report the run that has just ended.
    fs::remove(exit_file_);
    start_program();
}

// Returns the text of the main heading, or an empty string if none appeared in time. The timeout
// must stay below the driver's own limit for scripts, or the call throws instead.
std::string DesktopSession::wait_for_screen(std::chrono::milliseconds timeout) {
    return execute_async(
               "const [limit, done] = arguments; const end = Date.now() + limit;"
               "const look = () => { const h = document.querySelector('main h1');"
               "  if (h && h.textContent) return done(h.textContent);"
               "  if (Date.now() > end) return done(''); setTimeout(look, 50); }; look();",
               nlohmann::json::array({timeout.count()}))
        .get<std::string>();
}

void DesktopSession::on_element(const std::string& css_selector, const std::string& action, const nlohmann::json& body) {
    const auto act = [&] {
        const auto element = webdriver(http::HttpMethod::Post, "/session/" + session_ + "/element",
                                       {{"using", "css selector"}, {"value", css_selector}});
        // The driver answers with an object whose single member holds the element's id under a
        // fixed key from the standard, so the first value is the id.
        const std::string id = element.begin().value().get<std::string>();
        webdriver(http::HttpMethod::Post, "/session/" + session_ + "/element/" + id + "/" + action, body);
    };
    // The page draws an element a turn after the event that makes it (a
    // pressed button, a loaded file), and may draw it anew meanwhile: the
    // element is looked up again until the action lands, as a user waits.
    const bool acted = eventually(
        [&] {
            try {
                act();
                return true;
            } catch (const std::exception&) {
                return false;
            }
        });
    if (!acted) act();  // once more, so the failure reports why
}

void DesktopSession::click(const std::string& css_selector) {
    on_element(css_selector, "click", nlohmann::json::object());
}

// Presses whatever lies at that point of the viewport. Unlike click it neither looks for an
// element nor tries again, so the page has to be ready.
void DesktopSession::click_at(int x, int y) {
    const nlohmann::json steps = nlohmann::json::array({
        {{"type", "pointerMove"}, {"origin", "viewport"}, {"x", x}, {"y", y}, {"duration", 0}},
        {{"type", "pointerDown"}, {"button", 0}},
        {{"type", "pointerUp"}, {"button", 0}},
    });
    webdriver(http::HttpMethod::Post, "/session/" + session_ + "/actions",
              {{"actions", nlohmann::json::array({{{"type", "pointer"},
                                                   {"id", "mouse"},
                                                   {"parameters", {{"pointerType", "mouse"}}},
                                                   {"actions", steps}}})}});
}

// Types at the end of what the field already holds; it does not clear it first.
void DesktopSession::send_keys(const std::string& css_selector, const std::string& text) {
    on_element(css_selector, "value", {{"text", text}});
}

void DesktopSession::press_keys(const std::vector<std::string>& keys) {
    nlohmann::json steps = nlohmann::json::array();
    for (const auto& key : keys) steps.push_back({{"type", "keyDown"}, {"value", key}});
    // Released in reverse order, as a hand lets go of a shortcut: Control and A become Control
    // down, A down, A up, Control up. The keys go to whatever has the focus.
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) steps.push_back({{"type", "keyUp"}, {"value", *key}});
    webdriver(http::HttpMethod::Post, "/session/" + session_ + "/actions",
              {{"actions", nlohmann::json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}})}});
}

std::vector<std::string> DesktopSession::opened_urls() {
    std::vector<std::string> urls;
    // Until the first address is opened there is no file, and the list is empty.
    std::ifstream in(opened_urls_file_);
    for (std::string line; std::getline(in, line);) urls.push_back(line);
    return urls;
}

// Read from the display: the driver's own screenshot waits forever on a view
// drawn without compositing.
fs::path DesktopSession::screenshot(const std::string& name) {
    const fs::path folder = fs::path(QUILLSET_SCREENSHOT_DIR);
    fs::create_directories(folder);
    const fs::path file = folder / (name + ".png");
    bool saved = false;
    for_each_main_window(display_, [&](Display* display, Window window) {
        XWindowAttributes attributes{};
        // Once one window is saved the rest are passed over. Hidden windows are skipped because
        // their contents cannot be read from the display.
        if (saved || !XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return;
        XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (!image) return;
        GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, image->width, image->height);
        guchar* pixels = gdk_pixbuf_get_pixels(picture);
        // Rows may be padded, so the row length is asked for and not taken as width times 3. A
        // width of 5 needs 15 bytes but takes 16, which puts the pixel at x 1, y 2 at 2 * 16 + 3 =
        // 35.
        const int stride = gdk_pixbuf_get_rowstride(picture);
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                guchar* out = pixels + y * stride + x * 3;
                // The shifts fit the usual 24-bit layout with red on top, as on the screen started
                // above: 0x336699 gives 0x33, 0x66 and 0x99. Another depth or channel order would
                // need shifts taken from the masks.
                out[0] = static_cast<guchar>((pixel & image->red_mask) >> 16);
                out[1] = static_cast<guchar>((pixel & image->green_mask) >> 8);
                out[2] = static_cast<guchar>(pixel & image->blue_mask);
            }
        }
        XDestroyImage(image);
        // If saving fails, saved stays false and the next matching window is tried; with none left
        // the method throws.
        saved = gdk_pixbuf_save(picture, file.c_str(), "png", nullptr, nullptr);
        g_object_unref(picture);
    });
    if (!saved) throw std::runtime_error("no picture of the main window could be saved");
    return file;
}

void DesktopSession::load_script(const std::string& global, const fs::path& file) {
    // Loaded once a page: axe's script is large.
    if (execute("return typeof window[arguments[0]] === 'object';", nlohmann::json::array({global})) == true) return;
    std::ifstream in(file);
    const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty, so this covers both cases.
    if (script.empty()) throw std::runtime_error(file.string() + " is missing (axe-core: run npm ci in web/)");
    // Runs inside a function, so the script has to attach its global to window itself; a plain var
    // would vanish when it returns.
    execute(script);
}

// Gives back what the page's script reports. axe_violations takes an empty string as settled and
// prints anything else as the reason it was not.
std::string DesktopSession::wait_until_settled(std::chrono::milliseconds timeout) {
    load_script("__quillsetSettle", fs::path(QUILLSET_WEB_DIR) / "e2e" / "settle.js");
    return execute_async("const [timeout, done] = arguments; window.__quillsetSettle.wait(timeout).then(done);",
                         nlohmann::json::array({timeout.count()}))
        .get<std::string>();
}

std::vector<std::string> DesktopSession::axe_violations(const std::vector<std::string>& tags) {
    load_script("axe", fs::path(QUILLSET_WEB_DIR) / "node_modules" / "axe-core" / "axe.min.js");
    // Read once the screen has settled; read again when it changed while axe read it (a load
    // that ended, a control that came back), as what was read may be half of each.
    for (int attempt = 1;; ++attempt) {
        const std::string busy = wait_until_settled(kSettleTimeout);
        // The tags are wrapped in an outer array because they are one argument of the script. An
        // error from axe is returned as a finding, so that a check that could not run does not
        // look like a page without violations.
        const auto run = execute_async(R"js(
        const [tags, done] = arguments;
        window.__quillsetSettle.watch(() => window.axe.run(document, {runOnly: {type: 'tag', values: tags}})).then(
          // The enhanced (AAA) contrast rule asks 7:1; the bar here is AA's 4.5:1.
          ({moved, value}) => done({moved, found: value.violations
              .filter((v) => (v.impact === 'critical' || v.impact === 'serious') && !v.tags.includes('wcag2aaa'))
              .flatMap((v) => v.nodes.map((n) => v.id + ': ' + n.target.join(' ')))}),
          (e) => done({moved: false, found: ['axe-error: ' + String(e)]}));)js",
                                       nlohmann::json::array({nlohmann::json(tags)}));
        // A result is kept if the page held still while it was read, if the page never settled so
        // that another try promises nothing, or on the third try. A page that moves in every round
        // is therefore read three times, and the last findings count.
        if (!run.at("moved").get<bool>() || !busy.empty() || attempt == 3) {
            if (!busy.empty()) std::fprintf(stderr, "accessibility check on a page that never settled (%s)\n", busy.c_str());
            return run.at("found").get<std::vector<std::string>>();
        }
    }
}

std::vector<std::string> DesktopSession::name_and_role_violations() {
    // Leaves out the colour group that accessibility_violations adds, so contrast does not count
    // here.
    return axe_violations({"cat.name-role-value", "cat.aria", "cat.forms", "cat.text-alternatives"});
}

std::vector<std::string> DesktopSession::accessibility_violations() {
    return axe_violations({"cat.name-role-value", "cat.aria", "cat.forms", "cat.text-alternatives", "cat.color"});
}

namespace {

// The descriptor on which the fake server reports that it is ready, passed to it by number.
constexpr int kReadyFd = 7;

// A free function, so that the process can be started in the constructor's initialiser list. The
// caller's arguments follow the fixed ones.
ChildProcess start_fake_github(std::vector<std::string> arguments) {
    std::vector<std::string> argv = {QUILLSET_FAKE_GITHUB_PATH, "--ready-fd", std::to_string(kReadyFd)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return ChildProcess(ChildProcess::Options{.argv = std::move(argv), .env = {}, .unset = {}, .pipe_fd = kReadyFd});
}

}  // namespace

FakeGitHubProgram::FakeGitHubProgram(std::vector<std::string> arguments)
    : process_(start_fake_github(std::move(arguments))) {
    // One line of JSON carries both addresses, so waiting for it is also the wait for the server
    // to start. A line without either address throws, and no half-made object is left behind.
    const auto ready = nlohmann::json::parse(process_.read_pipe_line(30s));
    api_url_ = ready.at("apiUrl").get<std::string>();
    web_url_ = ready.at("webUrl").get<std::string>();
}

}  // namespace quillset::testing

namespace quillset::testing {

// Throws only if the server does not answer. The status goes out through the parameter for the
// caller to judge, and a body that is not JSON comes back as a discarded value.
nlohmann::json FakeGitHubProgram::control(const std::string& route, const nlohmann::json& body, int& status) {
    http::HttpRequest request;
    request.method = http::HttpMethod::Post;
    request.url = web_url_ + route;
    request.total_timeout = 30s;
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body.dump();
    auto response = client_.send(request);
    if (!response) throw std::runtime_error("the fake GitHub is unreachable: " + response.error().message);
    status = response->status;
    return nlohmann::json::parse(response->body, nullptr, false);
}

bool FakeGitHubProgram::approve_device_code(const std::string& user_code, const std::string& login) {
    int status = 0;
    control("/_control/approve-device", {{"userCode", user_code}, {"login", login}}, status);
    // Goes by the status alone, so a refusal is false and not an exception.
    return status == 200;
}

std::map<std::string, std::string> FakeGitHubProgram::files(const std::string& owner, const std::string& repo,
                                                            const std::string& branch) {
    int status = 0;
    const auto files = control("/_control/files", {{"owner", owner}, {"repo", repo}, {"branch", branch}}, status);
    // A discarded value is not an object either, so an unreadable answer ends here before the
    // conversion, which needs every member to be a string.
    if (status != 200 || !files.is_object()) throw std::runtime_error("the fake GitHub listed no files");
    return files.get<std::map<std::string, std::string>>();
}

}  // namespace quillset::testing
