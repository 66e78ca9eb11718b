// Quillset's "Sync Now" service against the two-way sync tools a user would
// otherwise pick for a folder of context files, rclone bisync and unison
// (`scripts/setup.sh --bench` installs them), on the same trees and the same kind
// of target: a second local folder (Quillset through its iCloud-style folder
// provider). Quillset runs in this process, which pays its start-up once; the
// peers are timed as whole runs of their programs, as a user starts them.
//
// Trees: one project of 40 files, 50 projects of 40 files (the peers sync
// their parent folder in one run, which spares them 49 start-ups), one project
// of 5,000 files (about 58 MB). Cases: the first sync into an empty target,
// a sync with nothing changed, and a sync after 20 local and 5 remote edits.
// Every round builds fresh trees and runs the three tools on them in turn, the
// order rotating from round to round, so a change in the machine's load falls
// on all alike; every run must end with both sides holding the same files.
// Counters: the median of each tool per case, the ratios, Quillset's peak
// resident memory during its first sync, and the load average.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bench/load_average.hpp"
#include "bench/scratch_folder.hpp"
#include "bench/synthetic_monorepo.hpp"
#include "core/common/hashing.hpp"
#include "core/common/uuid.hpp"
#include "core/domain/manifest.hpp"
#include "core/domain/project.hpp"
#include "core/platform/app_config.hpp"
#include "core/provider/icloud_drive/icloud_drive_provider.hpp"
#include "core/service/core_service_container.hpp"
#include "core/service/sync_service.hpp"
#include "core/storage/db.hpp"
#include "core/storage/repository/project_repo.hpp"
#include "core/storage/repository/storage_connection_repo.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillset;
using Steady = std::chrono::steady_clock;

extern "C" char** environ;

constexpr int kRounds = 5;
constexpr int kLocalEdits = 20;
constexpr int kRemoteEdits = 5;

template <typename T>
T must(Result<T> result, std::string_view what) {
    if (!result) throw std::runtime_error(fmt::format("{}: {}", what, result.error().to_string()));
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

struct TreeShape {
    const char* name;
    int projects;
    int files_per_project;
};

constexpr std::array<TreeShape, 3> kShapes = {{{"one_40", 1, 40}, {"fifty_40", 50, 40}, {"one_5000", 1, 5000}}};

// A context file of about 11.6 KB on average (5,000 of them make about 58 MB),
// sizes spread from 1 to 23 KB.
std::string file_text(int project, int file, int version) {
    std::string text = fmt::format("# Rule {} of project {} (version {})\n\n", file, project, version);
    const std::size_t size = 1'000 + static_cast<std::size_t>((file * 7919) % 22'000);
    while (text.size() < size) text += fmt::format("- Keep change {} small and reviewed; explain why in the commit.\n", text.size());
    return text;
}

std::string relative_file(int file) {
    if (file == 0) return "AGENTS.md";
    return fmt::format(".agents/group-{}/rule-{:04}.md", file % 10, file);
}

// Regular files below a folder, relative path -> bytes, leaving out what a tool keeps of its own.
std::map<std::string, std::string> files_below(const fs::path& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), folder).string();
        if (entry.path().filename() == CloudManifest::kFileName) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files.emplace(relative, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    return files;
}

double milliseconds_since(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// Runs a program to its end with its output discarded; the wall time in milliseconds.
double run_program(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> arg_pointers;
    for (std::string& a : args) arg_pointers.push_back(a.data());
    arg_pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Steady::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, arg_pointers[0], &actions, nullptr, arg_pointers.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error(fmt::format("cannot start {}: was scripts/setup.sh --bench run?", argv[0]));
    int status = 0;
    ::waitpid(child, &status, 0);
    const double elapsed = milliseconds_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(fmt::format("{} failed with status {}", fmt::join(argv, " "), status));
    }
    return elapsed;
}

// The process's peak resident memory in MiB since the last reset.
double peak_resident_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// Freed memory the allocator still holds (the comparisons of earlier rounds
// read whole trees) is handed back first, so the peak is the sync's own.
void reset_peak_resident() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// One side of a comparison: a local tree and a target that starts empty.
class Side {
public:
    Side(const fs::path& base, const TreeShape& shape) : shape_(shape), local_(base / "local"), target_(base / "target") {
        for (int p = 0; p < shape.projects; ++p) {
            for (int f = 0; f < shape.files_per_project; ++f) write(local_ / project_folder(p) / relative_file(f), file_text(p, f, 1));
        }
        fs::create_directories(target_);
    }
    virtual ~Side() = default;

    virtual double sync() = 0;
    // Another device's edits, as they reach the target.
    virtual void edit_remote(int project, int file, const std::string& text) = 0;
    // Whether both sides hold the same files.
    virtual bool in_step() const = 0;

    void edit_local(int project, int file, const std::string& text) {
        write(local_ / project_folder(project) / relative_file(file), text);
    }

    static std::string project_folder(int project) { return fmt::format("project-{:02}", project); }
    static void write(const fs::path& path, const std::string& text) { bench::write_bench_file(path, text); }

protected:
    const TreeShape& shape_;
    fs::path local_;
    fs::path target_;
};

// Quillset: a container over its own database, one project per folder, all on
// one iCloud-style connection whose folder is the target.
class QuillsetSide final : public Side {
public:
    QuillsetSide(const fs::path& base, const TreeShape& shape) : Side(base, shape) {
        const fs::path data = base / "data";
        fs::create_directories(data);
        Database database = must(Database::open(data / "quillset.db", SystemClock::instance()), "opening the database");
        must(database.migrate(), "migrating");
        container_ = std::make_unique<CoreServiceContainer>(
            AppConfig{.data_dir = data, .db_path = data / "quillset.db", .log_dir = data / "logs", .device_id = uuid::new_v4()},
            std::make_shared<DatabaseHandle>(std::move(database)));
        const StorageConnection connection = StorageConnection::create(ProviderType::ICloudDrive, "bench", target_.native());
        auto lock = container_->db().lock();
        must(StorageConnectionRepository::save(lock.connection(), connection), "saving the connection");
        for (int p = 0; p < shape.projects; ++p) {
            Project project = must(Project::create(fmt::format("bench/{}", project_folder(p)),
                                                   (local_ / project_folder(p)).native(), connection.id),
                                   "building a project");
            project.remote_ingest_policy = RemoteIngestPolicy::ApplyToLocal;
            must(ProjectRepository::insert(lock.connection(), project), "storing a project");
            projects_.push_back(project);
        }
    }

    double sync() override {
        const auto start = Steady::now();
        for (const Project& project : projects_) {
            auto result = must(sync_project(*container_, project.id), "syncing");
            if (result.status != SyncActivityStatus::Success) throw std::runtime_error("sync did not succeed: " + result.message);
        }
        return milliseconds_since(start);
    }

    void edit_remote(int project, int file, const std::string& text) override {
        ICloudDriveProvider provider = ICloudDriveProvider::with_root("bench", target_.native());
        must(provider.connect(), "connecting");
        const std::string key = project_key(projects_[static_cast<std::size_t>(project)]);
        VersionedManifest current = must(provider.read_versioned_manifest(key), "reading the manifest");
        CloudManifest manifest = *current.manifest;
        const std::string path = relative_file(file);
        must(manifest.upsert_resource(must(ManifestResource::create(path, ContextResourceType::file(),
                                                                    hash_bytes_sha256(text), text.size(),
                                                                    SystemClock::instance().now()),
                                           "listing the edit")),
             "listing the edit");
        must(provider.apply_changes(key, {ResourceChange::upsert(path, text),
                                          ResourceChange::upsert(std::string(CloudManifest::kFileName),
                                                                 must(manifest.to_json(), "writing the manifest"),
                                                                 current.version)}),
             "writing the edit");
    }

    bool in_step() const override {
        for (int p = 0; p < shape_.projects; ++p) {
            const std::string key = project_key(projects_[static_cast<std::size_t>(p)]);
            if (files_below(local_ / project_folder(p)) != files_below(target_ / "projects" / key)) return false;
        }
        return true;
    }

private:
    std::unique_ptr<CoreServiceContainer> container_;
    std::vector<Project> projects_;
};

// A peer run over the whole local tree and the target.
class PeerSide : public Side {
public:
    using Side::Side;
    void edit_remote(int project, int file, const std::string& text) override {
        write(target_ / project_folder(project) / relative_file(file), text);
    }
    bool in_step() const override { return files_below(local_) == files_below(target_); }
};

class RcloneSide final : public PeerSide {
public:
    RcloneSide(const fs::path& base, const TreeShape& shape) : PeerSide(base, shape), work_(base / "rclone") {}
    double sync() override {
        std::vector<std::string> argv = {"rclone", "bisync", local_.native(), target_.native(), "--workdir",
                                         work_.native(), "--config", "/dev/null", "-q"};
        if (first_) argv.emplace_back("--resync");  // bisync's own first run
        first_ = false;
        return run_program(argv);
    }

private:
    fs::path work_;
    bool first_ = true;
};

class UnisonSide final : public PeerSide {
public:
    UnisonSide(const fs::path& base, const TreeShape& shape) : PeerSide(base, shape), archives_(base / "unison") {
        fs::create_directories(archives_);
    }
    double sync() override {
        return run_program({"unison", local_.native(), target_.native(), "-batch", "-auto", "-silent",
                            "-confirmbigdel=false"},
                           {"UNISON=" + archives_.native()});
    }

private:
    fs::path archives_;
};

enum Case { kFirst, kUnchanged, kEdited, kCases };
constexpr std::array<const char*, kCases> kCaseNames = {"first", "unchanged", "edited"};
enum Tool { kQuillset, kRclone, kUnison, kTools };
constexpr std::array<const char*, kTools> kToolNames = {"qs", "rclone", "unison"};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One round of one tool on fresh trees: the three cases in order, each checked.
std::array<double, kCases> run_round(Tool tool, const TreeShape& shape, double* first_sync_peak_mib) {
    const bench::ScratchFolder scratch;
    std::unique_ptr<Side> side;
    switch (tool) {
        case kQuillset: side = std::make_unique<QuillsetSide>(scratch.path(), shape); break;
        case kRclone: side = std::make_unique<RcloneSide>(scratch.path(), shape); break;
        case kUnison: side = std::make_unique<UnisonSide>(scratch.path(), shape); break;
        case kTools: break;
    }
    std::array<double, kCases> times{};
    const auto check = [&](const char* what) {
        if (!side->in_step()) throw std::runtime_error(fmt::format("{}: sides differ after the {} sync", kToolNames[tool], what));
    };
    if (first_sync_peak_mib != nullptr) reset_peak_resident();
    times[kFirst] = side->sync();
    if (first_sync_peak_mib != nullptr) *first_sync_peak_mib = peak_resident_mib();
    check("first");
    times[kUnchanged] = side->sync();
    check("unchanged");
    // Local and remote edits touch different files: an edit on both sides is a
    // conflict, which each tool settles its own way.
    const int total_files = shape.projects * shape.files_per_project;
    std::set<int> edited_here;
    for (int i = 0; i < kLocalEdits; ++i) {
        const int at = (i * 37) % total_files;
        edited_here.insert(at);
        side->edit_local(at % shape.projects, at / shape.projects, file_text(at % shape.projects, at / shape.projects, 2));
    }
    for (int i = 0, at = 11; i < kRemoteEdits; ++i, at = (at + 53) % total_files) {
        while (edited_here.contains(at)) at = (at + 1) % total_files;
        edited_here.insert(at);
        side->edit_remote(at % shape.projects, at / shape.projects, file_text(at % shape.projects, at / shape.projects, 3));
    }
    times[kEdited] = side->sync();
    check("edited");
    return times;
}

void BM_PeerSync(benchmark::State& state) {
    const TreeShape& shape = kShapes[static_cast<std::size_t>(state.range(0))];
    std::array<std::array<std::vector<double>, kCases>, kTools> times;
    std::vector<double> peaks;
    const double load_at_start = bench::load_average_1m();
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int turn = 0; turn < kTools; ++turn) {
                const auto tool = static_cast<Tool>((round + turn) % kTools);
                double peak = 0;
                const auto round_times = run_round(tool, shape, tool == kQuillset ? &peak : nullptr);
                if (tool == kQuillset) peaks.push_back(peak);
                for (int c = 0; c < kCases; ++c) times[tool][c].push_back(round_times[c]);
            }
        }
    }
    for (int c = 0; c < kCases; ++c) {
        const double qs = median(times[kQuillset][c]);
        for (int t = 0; t < kTools; ++t) state.counters[fmt::format("{}_{}_ms", kCaseNames[c], kToolNames[t])] = median(times[t][c]);
        state.counters[fmt::format("{}_vs_rclone", kCaseNames[c])] = qs / median(times[kRclone][c]);
        state.counters[fmt::format("{}_vs_unison", kCaseNames[c])] = qs / median(times[kUnison][c]);
    }
    state.counters["first_sync_peak_mib"] = median(peaks);
    state.counters["load_1m_start"] = load_at_start;
    state.counters["load_1m_end"] = bench::load_average_1m();
    state.SetLabel(shape.name);
}

BENCHMARK(BM_PeerSync)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
