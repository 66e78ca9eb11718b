// The bridge's round trip: `get_app_info` through the program's bridge against
// a bare GTK + WebKitGTK program that echoes a script message, both in the
// real window under Xvfb. The page issues the calls one after another and
// times them with performance.now(); WebDriver only starts the loop.
// Counters: the mean of one call in each, their ratio and the load average.
#include <string>

#include <benchmark/benchmark.h>

#include "bench/load_average.hpp"
#include "testing/desktop_session.hpp"

namespace {

using namespace std::chrono_literals;
using quillset::testing::DesktopSession;

constexpr int kCalls = 2000;
constexpr int kWarmUpCalls = 100;

// The page's mean milliseconds per call of `call` (a function returning a promise).
double mean_call_ms(DesktopSession& session, const std::string& call) {
    const auto mean = session.execute_async(
        "const [count, warmUp, done] = arguments; const call = " + call +
            ";"
            "(async () => {"
            "  for (let i = 0; i < warmUp; ++i) await call(i);"
            "  const start = performance.now();"
            "  for (let i = 0; i < count; ++i) await call(i);"
            "  done((performance.now() - start) / count);"
            "})().catch((error) => done(String(error)));",
        nlohmann::json::array({kCalls, kWarmUpCalls}));
    return mean.is_number() ? mean.get<double>() : -1;
}

void BM_GetAppInfoAgainstBareEcho(benchmark::State& state) {
    const double load_at_start = quillset::bench::load_average_1m();
    DesktopSession program;
    program.wait_for_screen(60s);
    DesktopSession::Options bare_options;
    bare_options.browser = QUILLSET_BARE_WEBVIEW_PATH;
    DesktopSession bare(bare_options);
    bare.execute_async(
        "const done = arguments[0];"
        "const wait = () => document.readyState === 'complete' && window.webkit.messageHandlers.echo ? done(true)"
        "  : setTimeout(wait, 20); wait();");

    double program_total = 0;
    double bare_total = 0;
    int rounds = 0;
    for (auto _ : state) {
        const double program_ms =
            mean_call_ms(program, "() => window.__QUILLSET_BRIDGE__.invoke('get_app_info')");
        const double bare_ms = mean_call_ms(bare, "(i) => window.webkit.messageHandlers.echo.postMessage(i)");
        if (program_ms < 0 || bare_ms < 0) {
            state.SkipWithError("a call in the page failed");
            break;
        }
        state.SetIterationTime(program_ms / 1000);
        program_total += program_ms;
        bare_total += bare_ms;
        ++rounds;
    }
    if (rounds == 0) return;
    state.counters["program_call_ms"] = program_total / rounds;
    state.counters["bare_echo_ms"] = bare_total / rounds;
    state.counters["ratio"] = program_total / bare_total;
    state.counters["load_1m_start"] = load_at_start;
    state.counters["load_1m_end"] = quillset::bench::load_average_1m();
}

}  // namespace

BENCHMARK(BM_GetAppInfoAgainstBareEcho)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);
