#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string_view>

#include "core/common/error.hpp"
#include "core/storage/migrations.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// The local database: its file and the one connection the process uses.
class Database {
public:
    // read-write | create | URI names | no internal mutex: the handle's mutex serialises all use.
    static constexpr int kOpenFlags = 0x8046;
    static constexpr int kBusyTimeoutMs = 5000;

    // The clock, which must outlive the database, dates migrations and reads
    // stored times that cannot be parsed.
    static Result<Database> open(const std::filesystem::path& path, const Clock& clock);

    // Brings the schema to the newest version of MIGRATIONS; answers how many migrations ran.
    Result<std::uint32_t> migrate();
    // The same over any ordered list; tests use it to build older schemas.
    Result<std::uint32_t> migrate(std::span<const Migration> migrations);

    // The highest applied migration; 0 for a database without migrations.
    Result<std::uint32_t> schema_version();

    // A complete, compacted copy of the database (log included) through VACUUM INTO.
    // Replaces an older file at the destination and creates missing folders.
    Result<std::filesystem::path> backup_to(const std::filesystem::path& destination);

    // "<path>.pre-migration-v<version>.bak"
    std::filesystem::path pre_migration_backup_path(std::uint32_t version) const;

    const std::filesystem::path& path() const { return path_; }
    // Whether the path names this database's file or one of its "-wal", "-shm", "-journal" files.
    bool is_live_file(const std::filesystem::path& candidate) const;
    sqlite::Connection& connection() { return connection_; }

private:
    Database(std::filesystem::path path, sqlite::Connection connection)
        : path_(std::move(path)), connection_(std::move(connection)) {}
    Result<void> apply(const Migration& migration);

    std::filesystem::path path_;
    sqlite::Connection connection_;
};

// The database behind one mutex, shared by every service. Repositories take no
// lock themselves: a caller locks once around one or more repository calls.
class DatabaseHandle {
public:
    class Lock {
    public:
        Database& database() { return handle_->database_; }
        sqlite::Connection& connection() { return handle_->database_.connection(); }

        // Gives the lock up and, when another thread was waiting for it, lets
        // that thread take it before returning: the mutex is not fair, so a
        // long job that locks again at once would pass a waiter every time.
        void hand_over();

    private:
        friend class DatabaseHandle;
        explicit Lock(DatabaseHandle& handle);
        DatabaseHandle* handle_;
        std::unique_lock<std::mutex> lock_;
    };

    explicit DatabaseHandle(Database database) : database_(std::move(database)) {}
    DatabaseHandle(const DatabaseHandle&) = delete;
    DatabaseHandle& operator=(const DatabaseHandle&) = delete;

    Lock lock() { return Lock(*this); }
    // How many threads wait for the lock now: a test knows by it that a
    // command queued behind the one holding it.
    int waiting() const { return waiting_; }

private:
    std::mutex mutex_;
    std::atomic<int> waiting_ = 0;
    std::atomic<std::uint64_t> taken_ = 0;
    Database database_;
};

// The tables whose rows the diagnostics count. Only these can be counted:
// a table name never comes from outside.
enum class CountedTable : std::uint8_t { Projects, TrackedContexts, FileStates, PendingChanges, SyncActivities };

std::string_view counted_table_name(CountedTable table);
Result<std::int64_t> count_table_rows(sqlite::Connection& connection, CountedTable table);

// Drops every synchronized base of a project (it starts afresh on another connection).
Result<std::uint64_t> delete_file_states_for_project(sqlite::Connection& connection, std::string_view project_id);

}  // namespace quillset
