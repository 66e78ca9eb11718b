// Spawn to first paint: the program against a bare GTK + WebKitGTK program
// showing a one-line page, started in turn in one run on one Xvfb display and
// session bus. Each is started straight (no WebDriver) on a data folder it has
// used before, and its time is the one it logs itself: the milliseconds from
// its process's creation to its page's second animation frame after load.
// Counters: the medians, their ratio and the load average at both ends.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/load_average.hpp"
#include "core/platform/app_config.hpp"
#include "core/service/core_service_container.hpp"
#include "testing/child_process.hpp"
#include "testing/desktop_session.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillset::testing::ChildProcess;
using quillset::testing::TempDir;

constexpr int kDisplayFd = 9;
constexpr int kBusFd = 8;

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A display and a session bus with an unlocked keyring, as a desktop has.
class Desktop {
public:
    Desktop()
        : xvfb_(ChildProcess::Options{.argv = {"/usr/bin/Xvfb", "-displayfd", std::to_string(kDisplayFd), "-screen",
                                               "0", "1600x1200x24", "-nolisten", "tcp"},
                                      .env = {},
                                      .unset = {},
                                      .pipe_fd = kDisplayFd}),
          display_(std::string(":").append(xvfb_.read_pipe_line(20s))),
          bus_(ChildProcess::Options{.argv = {"/usr/bin/dbus-daemon", "--session", "--nofork",
                                              "--print-address=" + std::to_string(kBusFd)},
                                     .env = {},
                                     .unset = {},
                                     .pipe_fd = kBusFd}),
          bus_address_(bus_.read_pipe_line(20s)),
          keyring_(ChildProcess::Options{
              .argv = {"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
              .env = {{"DBUS_SESSION_BUS_ADDRESS", bus_address_}},
              .unset = {},
              .pipe_fd = std::nullopt,
              .input_pipe = true}) {
        keyring_.write_input("bench");
        keyring_.close_input();
    }

    // What a program started on this desktop with its own HOME sees.
    std::map<std::string, std::string> env(const fs::path& home) const {
        return {{"DISPLAY", display_},
                {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
                {"HOME", home.string()},
                {"QUILLSET_DATA_DIR", (home / "data").string()},
                {"XDG_RUNTIME_DIR", home.string()},
                {"XDG_CONFIG_HOME", (home / ".config").string()},
                {"XDG_DATA_HOME", (home / ".local" / "share").string()},
                {"XDG_CACHE_HOME", (home / ".cache").string()},
                {"GDK_BACKEND", "x11"},
                {"NO_AT_BRIDGE", "1"},
                {"NO_COLOR", "1"},
                // The program logs its first paint at the info level.
                {"QUILLSET_LOG", "quillset::shell=info"},
                {"LIBGL_ALWAYS_SOFTWARE", "1"},
                {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
    }

private:
    ChildProcess xvfb_;
    std::string display_;
    ChildProcess bus_;
    std::string bus_address_;
    ChildProcess keyring_;
};

// The milliseconds of the first "First paint <n> ms after start" in the text.
std::optional<double> first_paint_in(const std::string& text) {
    constexpr std::string_view head = "First paint ";
    constexpr std::string_view tail = " ms after start";
    for (auto at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        const char* number = text.c_str() + at + head.size();
        char* end = nullptr;
        const long value = std::strtol(number, &end, 10);
        if (end != number && std::string_view(end).starts_with(tail)) return static_cast<double>(value);
    }
    return std::nullopt;
}

// Starts the program, waits for the line that reports its first paint (both
// print it on their standard output) and ends it.
double spawn_to_first_paint(const std::string& program, const std::map<std::string, std::string>& env) {
    ChildProcess child(ChildProcess::Options{
        .argv = {program}, .env = env, .unset = {"WAYLAND_DISPLAY"}, .pipe_fd = std::nullopt, .input_pipe = false});
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    std::optional<double> reported;
    while (!reported && std::chrono::steady_clock::now() < deadline && child.running()) {
        std::this_thread::sleep_for(10ms);
        reported = first_paint_in(child.output());
    }
    child.kill();
    return reported.value_or(-1);
}

// Stores the onboarding as done, so that the program opens on its screens.
void finish_onboarding(const fs::path& data_dir) {
    auto config = quillset::AppConfig::load(data_dir);
    if (!config) throw std::runtime_error(config.error().to_string());
    const auto service = quillset::CoreServiceContainer::create(std::move(*config));
    if (!service || !service->set_onboarding_version(1)) throw std::runtime_error("cannot finish the onboarding");
}

void BM_SpawnToFirstPaintAgainstBareWebView(benchmark::State& state) {
    const double load_at_start = quillset::bench::load_average_1m();
    Desktop desktop;
    TempDir program_home;
    TempDir bare_home;
    finish_onboarding(program_home / "data");
    const std::string program = quillset::testing::DesktopSession::program().string();
    const auto program_env = desktop.env(program_home.path());
    const auto bare_env = desktop.env(bare_home.path());
    // The first start of each fills its caches and website data.
    spawn_to_first_paint(program, program_env);
    spawn_to_first_paint(QUILLSET_BARE_WEBVIEW_PATH, bare_env);

    std::vector<double> program_ms;
    std::vector<double> bare_ms;
    for (auto _ : state) {
        program_ms.push_back(spawn_to_first_paint(program, program_env));
        bare_ms.push_back(spawn_to_first_paint(QUILLSET_BARE_WEBVIEW_PATH, bare_env));
        if (program_ms.back() < 0 || bare_ms.back() < 0) {
            state.SkipWithError("a program never reported its first paint");
            break;
        }
        state.SetIterationTime(program_ms.back() / 1000);
    }
    const double program_median = median(program_ms);
    const double bare_median = median(bare_ms);
    state.counters["program_median_ms"] = program_median;
    state.counters["bare_median_ms"] = bare_median;
    state.counters["ratio"] = bare_median > 0 ? program_median / bare_median : 0;
    state.counters["program_min_ms"] = program_ms.empty() ? 0 : *std::min_element(program_ms.begin(), program_ms.end());
    state.counters["bare_min_ms"] = bare_ms.empty() ? 0 : *std::min_element(bare_ms.begin(), bare_ms.end());
    state.counters["load_1m_start"] = load_at_start;
    state.counters["load_1m_end"] = quillset::bench::load_average_1m();
}

}  // namespace

BENCHMARK(BM_SpawnToFirstPaintAgainstBareWebView)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
