// One running Quillset as the resident-sync benchmark drives it: a container
// over its own database, one project registered on a folder store, the
// project folder watched, kept alive between syncs. Started with
//   resident_sync_server <data folder> <project folder> <store folder> [<callgrind output file>]
// it answers one line per command read from its standard input:
//   "sync"  the queued changes are taken up as the watcher's pump would,
//           then Sync Now runs: "<ms> <allocations> <instructions>", the
//           instructions only under callgrind (else 0);
//   "peak"  the peak resident memory in KiB since the last "reset";
//   "reset" starts the peak over;
//   "quit"  ends it.
// Built from the same source into every build a comparison takes part in.
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define QUILLSET_HAS_CALLGRIND 1
#endif

#include "core/common/uuid.hpp"
#include "core/platform/app_config.hpp"
#include "core/service/core_service_container.hpp"
#include "core/service/file_watcher.hpp"
#include "core/service/sync_now.hpp"
#include "core/storage/db.hpp"
#include "core/storage/repository/storage_connection_repo.hpp"

// Every allocation counts one; the allocator itself is glibc's.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);
}

namespace {
std::atomic<std::uint64_t> allocations{0};
}

extern "C" {
void* malloc(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}
void free(void* pointer) { __libc_free(pointer); }
}

namespace {

namespace fs = std::filesystem;
using namespace quillset;

template <typename T>
T must(Result<T> result, std::string_view what) {
    if (!result) throw std::runtime_error(fmt::format("{}: {}", what, result.error().to_string()));
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

std::uint64_t peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
    }
    return 0;
}

// The instructions of the last callgrind dump, from its totals line.
std::uint64_t dumped_instructions(const std::string& output, int dump) {
    std::ifstream in(fmt::format("{}.{}", output, dump));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("totals:") || line.starts_with("summary:")) {
            return std::stoull(line.substr(line.find(':') + 1));
        }
    }
    throw std::runtime_error("no totals in the callgrind dump " + std::to_string(dump));
}

class Server {
public:
    Server(const fs::path& data, const fs::path& project_folder, const fs::path& store, std::string callgrind_output)
        : callgrind_output_(std::move(callgrind_output)) {
        fs::create_directories(data);
        fs::create_directories(store);
        Database database = must(Database::open(data / "quillset.db", SystemClock::instance()), "opening the database");
        must(database.migrate(), "migrating");
        container_ = std::make_unique<CoreServiceContainer>(
            AppConfig{.data_dir = data, .db_path = data / "quillset.db", .log_dir = data / "logs", .device_id = uuid::new_v4()},
            std::make_shared<DatabaseHandle>(std::move(database)));
        container_->watcher().value.emplace(must(FileWatcher::create(std::chrono::milliseconds(500)), "watching"));
        const StorageConnection connection = StorageConnection::create(ProviderType::ICloudDrive, "bench", store.native());
        {
            auto lock = container_->db().lock();
            must(StorageConnectionRepository::save(lock.connection(), connection), "saving the connection");
        }
        project_id_ = must(container_->register_project(project_folder.native(), connection.id, std::nullopt),
                           "registering the project")
                          .id;
    }

    std::string sync() {
        (void)container_->flush_watcher_events();
        const std::uint64_t allocations_before = allocations.load();
#ifdef QUILLSET_HAS_CALLGRIND
        CALLGRIND_ZERO_STATS;
#endif
        const auto start = std::chrono::steady_clock::now();
        auto results = must(sync_now(*container_, project_id_), "syncing");
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::uint64_t instructions = 0;
#ifdef QUILLSET_HAS_CALLGRIND
        if (!callgrind_output_.empty()) {
            CALLGRIND_DUMP_STATS;
            instructions = dumped_instructions(callgrind_output_, ++dumps_);
        }
#endif
        const std::uint64_t counted = allocations.load() - allocations_before;
        if (results.size() != 1 || results[0].status != SyncActivityStatus::Success) {
            throw std::runtime_error("the sync did not succeed: " + (results.empty() ? "" : results[0].message));
        }
        return fmt::format("{} {} {}", ms, counted, instructions);
    }

private:
    std::string callgrind_output_;
    int dumps_ = 0;
    std::unique_ptr<CoreServiceContainer> container_;
    std::string project_id_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: resident_sync_server <data folder> <project folder> <store folder> [<callgrind output>]\n";
        return 2;
    }
    try {
        Server server(argv[1], argv[2], argv[3], argc > 4 ? argv[4] : "");
        std::cout << "ready" << std::endl;
        for (std::string command; std::getline(std::cin, command);) {
            if (command == "sync") {
                std::cout << server.sync() << std::endl;
            } else if (command == "peak") {
                std::cout << peak_resident_kib() << std::endl;
            } else if (command == "reset") {
                ::malloc_trim(0);
                std::ofstream("/proc/self/clear_refs") << "5";
                std::cout << "ok" << std::endl;
            } else if (command == "quit") {
                break;
            } else {
                std::cout << "unknown command" << std::endl;
            }
        }
    } catch (const std::exception& error) {
        std::cerr << "resident_sync_server: " << error.what() << "\n";
        std::cout << "error " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
