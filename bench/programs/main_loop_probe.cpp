// Loaded into a program with LD_PRELOAD by a benchmark: when the process's
// name is $QUILLSET_MAIN_LOOP_PROBE_PROGRAM, a timeout on the default main
// context fires every few milliseconds, and every gap between two firings
// longer than $QUILLSET_MAIN_LOOP_PROBE_REPORT_MS (default 20) beyond the
// period is appended to the file $QUILLSET_MAIN_LOOP_PROBE as a line
// "<monotonic ms at the late firing> <gap ms>": the main loop was kept from
// running its sources that long.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <glib.h>

namespace {

constexpr guint kPeriodMs = 5;

const char* report_path = nullptr;
double report_beyond_ms = 20;
gint64 last_us = 0;

gboolean tick(gpointer) {
    const gint64 now_us = g_get_monotonic_time();
    const double gap_ms = static_cast<double>(now_us - last_us) / 1000.0 - kPeriodMs;
    last_us = now_us;
    if (gap_ms > report_beyond_ms) {
        if (FILE* file = std::fopen(report_path, "a")) {
            std::fprintf(file, "%.3f %.3f\n", static_cast<double>(now_us) / 1000.0, gap_ms);
            std::fclose(file);
        }
    }
    return G_SOURCE_CONTINUE;
}

__attribute__((constructor)) void start_probe() {
    const char* program = std::getenv("QUILLSET_MAIN_LOOP_PROBE_PROGRAM");
    report_path = std::getenv("QUILLSET_MAIN_LOOP_PROBE");
    if (program == nullptr || report_path == nullptr || std::strcmp(program, program_invocation_short_name) != 0) return;
    if (const char* beyond = std::getenv("QUILLSET_MAIN_LOOP_PROBE_REPORT_MS")) report_beyond_ms = std::atof(beyond);
    last_us = g_get_monotonic_time();
    g_timeout_add(kPeriodMs, tick, nullptr);
}

}  // namespace
