// Sync Now of a running Quillset over a folder store, as the program's own
// button runs it: one container kept alive between syncs, its project folder
// already watched (`programs/resident_sync_server.cpp`, one process per side).
// Trees of 1,000 and 5,000 context files of 0.8 to 20 KB; cases: the first
// sync into an empty store, a sync with nothing changed, and one after 20
// edited files (queued by the watcher first, as its pump would).
//
// Every case is paired in one run against the same tree: this build's server
// and a reference build's take turns, the order swapping from sample to sample,
// each with its own database and store over the one project folder, so both
// sync the same edits. QUILLSET_RESIDENT_SYNC_REFERENCE names the reference
// build's resident_sync_server; without it this build is paired with itself.
// Run it on two pinned cores (`taskset -c 2,3 ...`); the servers inherit them.
//
// Counters per case: the median wall time of each side and their ratio, the
// median allocations of each side, and the peak resident memory of each
// side's first sync. With QUILLSET_RESIDENT_SYNC_CALLGRIND=1 both servers run
// under callgrind (`scripts/setup.sh --bench` installs valgrind), fewer samples
// are taken, and the instructions of each sync are counted too: those do not
// depend on the machine's load.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/load_average.hpp"
#include "bench/scratch_folder.hpp"
#include "bench/synthetic_monorepo.hpp"

extern "C" char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kEdits = 20;
// Longer than any file system's timestamp window here: files written before a
// sync count as settled, as a user's edits seconds before Sync Now do.
constexpr std::chrono::milliseconds kSettle{100};

bool under_callgrind() {
    const char* flag = std::getenv("QUILLSET_RESIDENT_SYNC_CALLGRIND");
    return flag != nullptr && std::string(flag) == "1";
}

std::string reference_server() {
    const char* path = std::getenv("QUILLSET_RESIDENT_SYNC_REFERENCE");
    return path != nullptr && *path != '\0' ? std::string(path) : std::string(QUILLSET_RESIDENT_SYNC_SERVER_PATH);
}

// A context file of 0.8 to 20 KB; every version has another size.
std::string file_text(int file, int version) {
    std::string text = fmt::format("# Rule {} (version {})\n\n", file, version);
    const std::size_t size = 800 + static_cast<std::size_t>((file * 7919 + version * 131) % 19'200);
    while (text.size() < size) text += fmt::format("- Keep change {} small and reviewed; say why in the commit.\n", text.size());
    text.resize(size);
    return text;
}

// About 100 folders below the four tool folders.
std::string relative_file(int file) {
    static constexpr std::array<const char*, 4> kTools = {".agents", ".claude", ".cursor/rules", ".github/instructions"};
    if (file == 0) return "AGENTS.md";
    return fmt::format("{}/group-{:02}/rule-{:05}.md", kTools[static_cast<std::size_t>(file % 4)], (file / 4) % 25, file);
}

// One resident_sync_server, spoken to a line at a time over its standard input and output.
class ServerProcess {
public:
    ServerProcess(const std::string& program, const fs::path& side, const fs::path& project, bool callgrind) {
        fs::create_directories(side);
        std::vector<std::string> args;
        const std::string callgrind_output = (side / "callgrind.out").native();
        if (callgrind) {
            args = {"valgrind", "-q", "--tool=callgrind", "--callgrind-out-file=" + callgrind_output};
        }
        args.insert(args.end(), {program, (side / "data").native(), project.native(), (side / "store").native()});
        if (callgrind) args.push_back(callgrind_output);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        int to_child[2];
        int from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        const int spawned = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        if (spawned != 0) throw std::runtime_error(fmt::format("cannot start {}", args[0]));
        in_ = ::fdopen(to_child[1], "w");
        out_ = ::fdopen(from_child[0], "r");
        if (read_line() != "ready") throw std::runtime_error(program + " did not start");
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess() {
        std::fputs("quit\n", in_);
        std::fclose(in_);
        std::fclose(out_);
        ::waitpid(pid_, nullptr, 0);
    }

    std::string ask(std::string_view command) {
        std::fputs(fmt::format("{}\n", command).c_str(), in_);
        std::fflush(in_);
        std::string answer = read_line();
        if (answer.empty() || answer.starts_with("error")) throw std::runtime_error(fmt::format("{}: {}", command, answer));
        return answer;
    }

private:
    std::string read_line() {
        std::string line;
        for (int c = std::fgetc(out_); c != EOF && c != '\n'; c = std::fgetc(out_)) line.push_back(static_cast<char>(c));
        return line;
    }

    pid_t pid_ = -1;
    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
};

struct Sample {
    double ms = 0;
    double allocations = 0;
    double instructions = 0;
};

Sample sync(ServerProcess& server) {
    std::istringstream answer(server.ask("sync"));
    Sample sample;
    answer >> sample.ms >> sample.allocations >> sample.instructions;
    return sample;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

enum Side { kThis, kReference, kSides };
enum Case { kFirst, kUnchanged, kEdited, kCases };
constexpr std::array<const char*, kCases> kCaseNames = {"first", "unchanged", "edited"};

void BM_ResidentSync(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const bool callgrind = under_callgrind();
    const int first_rounds = callgrind ? 1 : 5;
    const int samples = callgrind ? 3 : 15;
    const std::array<std::string, kSides> programs = {QUILLSET_RESIDENT_SYNC_SERVER_PATH, reference_server()};
    std::array<std::array<std::vector<Sample>, kCases>, kSides> taken;
    std::array<std::vector<double>, kSides> peaks;
    const double load_at_start = quillset::bench::load_average_1m();

    for (auto _ : state) {
        const quillset::bench::ScratchFolder scratch;
        const fs::path project = scratch.path() / "project";
        for (int file = 0; file < files; ++file) quillset::bench::write_bench_file(project / relative_file(file), file_text(file, 1));
        std::this_thread::sleep_for(kSettle);

        std::array<std::unique_ptr<ServerProcess>, kSides> servers;
        for (int round = 0; round < first_rounds; ++round) {
            for (int turn = 0; turn < kSides; ++turn) {
                const int side = (round + turn) % kSides;
                servers[side].reset();
                const fs::path folder = scratch.path() / fmt::format("side-{}-round-{}", side, round);
                servers[side] = std::make_unique<ServerProcess>(programs[side], folder, project, callgrind);
                servers[side]->ask("reset");
                taken[side][kFirst].push_back(sync(*servers[side]));
                peaks[side].push_back(std::stod(servers[side]->ask("peak")) / 1024.0);
            }
        }
        for (int sample = 0; sample < samples; ++sample) {
            for (int turn = 0; turn < kSides; ++turn) {
                const int side = (sample + turn) % kSides;
                taken[side][kUnchanged].push_back(sync(*servers[side]));
            }
        }
        for (int sample = 0; sample < samples; ++sample) {
            for (int edit = 0; edit < kEdits; ++edit) {
                const int file = (sample * 37 + edit * 251) % files;
                quillset::bench::write_bench_file(project / relative_file(file), file_text(file, sample + 2));
            }
            std::this_thread::sleep_for(kSettle);
            for (int turn = 0; turn < kSides; ++turn) {
                const int side = (sample + turn) % kSides;
                taken[side][kEdited].push_back(sync(*servers[side]));
            }
        }
    }

    const auto figure = [&](int side, int c, double Sample::*field) {
        std::vector<double> values;
        for (const Sample& sample : taken[side][c]) values.push_back(sample.*field);
        return median(values);
    };
    for (int c = 0; c < kCases; ++c) {
        const std::string name = kCaseNames[static_cast<std::size_t>(c)];
        const double ms = figure(kThis, c, &Sample::ms);
        const double reference_ms = figure(kReference, c, &Sample::ms);
        state.counters[name + "_ms"] = ms;
        state.counters[name + "_ref_ms"] = reference_ms;
        state.counters[name + "_ratio"] = ms / reference_ms;
        state.counters[name + "_allocs"] = figure(kThis, c, &Sample::allocations);
        state.counters[name + "_ref_allocs"] = figure(kReference, c, &Sample::allocations);
        if (callgrind) {
            const double instructions = figure(kThis, c, &Sample::instructions);
            const double reference_instructions = figure(kReference, c, &Sample::instructions);
            state.counters[name + "_instructions"] = instructions;
            state.counters[name + "_ref_instructions"] = reference_instructions;
            state.counters[name + "_instructions_ratio"] = instructions / reference_instructions;
        }
    }
    state.counters["first_peak_mib"] = median(peaks[kThis]);
    state.counters["first_peak_ref_mib"] = median(peaks[kReference]);
    state.counters["first_peak_ratio"] = median(peaks[kThis]) / median(peaks[kReference]);
    state.counters["load_1m_start"] = load_at_start;
    state.counters["load_1m_end"] = quillset::bench::load_average_1m();
    state.SetLabel(fmt::format("{} files{}", files, callgrind ? ", callgrind" : ""));
}

BENCHMARK(BM_ResidentSync)->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
