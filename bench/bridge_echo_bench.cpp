// The bridge's round trip: `get_app_info` through the program's bridge against
// a bare GTK + WebKitGTK program that echoes a script message, both in the
// real window under Xvfb. The page issues the calls one after another and
// times them with performance.now(); WebDriver only starts the loop.
// Counters: the mean of one call in each, their ratio and the load average.
#include <string>

#include <benchmark/benchmark.h>

#include "bench/paired_figures.hpp"
#include "testing/desktop_session.hpp"

namespace {

using namespace std::chrono_literals;
using quillset::testing::DesktopSession;

constexpr int kCalls = 2000;
// The two pages take turns in blocks, so that a change in the machine's load
// falls on both alike.
constexpr int kBlock = 100;
constexpr int kWarmUpCalls = 100;

// The page's total milliseconds for `count` calls of `call` (a function
// returning a promise), one after another; negative when a call failed.
double calls_ms(DesktopSession& session, const std::string& call, int count) {
    const auto total = session.execute_async(
        "const [count, done] = arguments; const call = " + call +
            ";"
            "(async () => {"
            "  const start = performance.now();"
            "  for (let i = 0; i < count; ++i) await call(i);"
            "  done(performance.now() - start);"
            "})().catch((error) => done(String(error)));",
        nlohmann::json::array({count}));
    return total.is_number() ? total.get<double>() : -1;
}

void BM_GetAppInfoAgainstBareEcho(benchmark::State& state) {
    quillset::bench::PairedFigures figures("program_call_ms", "bare_echo_ms");
    DesktopSession program;
    program.wait_for_screen(60s);
    DesktopSession::Options bare_options;
    bare_options.browser = QUILLSET_BARE_WEBVIEW_PATH;
    DesktopSession bare(bare_options);
    bare.execute_async(
        "const done = arguments[0];"
        "const wait = () => document.readyState === 'complete' && window.webkit.messageHandlers.echo ? done(true)"
        "  : setTimeout(wait, 20); wait();");

    const std::string program_call = "() => window.__QUILLSET_BRIDGE__.invoke('get_app_info')";
    const std::string bare_call = "(i) => window.webkit.messageHandlers.echo.postMessage(i)";
    calls_ms(program, program_call, kWarmUpCalls);
    calls_ms(bare, bare_call, kWarmUpCalls);
    for (auto _ : state) {
        double program_ms = 0;
        double bare_ms = 0;
        for (int done = 0; done < kCalls && program_ms >= 0 && bare_ms >= 0; done += kBlock) {
            const double program_block = calls_ms(program, program_call, kBlock);
            const double bare_block = calls_ms(bare, bare_call, kBlock);
            program_ms = program_block < 0 ? -1 : program_ms + program_block;
            bare_ms = bare_block < 0 ? -1 : bare_ms + bare_block;
        }
        if (program_ms < 0 || bare_ms < 0) {
            state.SkipWithError("a call in the page failed");
            break;
        }
        state.SetIterationTime(program_ms / kCalls / 1000);
        figures.add(program_ms / kCalls, bare_ms / kCalls);
    }
    figures.report(state);
}

}  // namespace

BENCHMARK(BM_GetAppInfoAgainstBareEcho)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);
