#include "core/storage/db.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/common/path_text.hpp"
#include "core/common/time.hpp"
#include "core/common/unicode.hpp"
#include "core/logging/log.hpp"

namespace quillset {

namespace {

constexpr std::string_view kConnectionPragmas =
    "PRAGMA foreign_keys = ON;"
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    // Room for the rows a sync of a few thousand files reads each time (the
    // default 2 MiB makes every sync read them from the file again).
    "PRAGMA cache_size = -16384;";

constexpr std::string_view kCreateMigrationsTable =
    "CREATE TABLE IF NOT EXISTS _schema_migrations ("
    "version INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_at TEXT NOT NULL)";

constexpr std::string_view kDbLogTarget = "quillset_core::db";

constexpr off_t kSqliteHeaderBytes = 100;

// "Pre-migration backups beside it: 'a', 'b'." or that there are none.
std::string describe_backups(const std::filesystem::path& path) {
    const std::string prefix = path.filename().string() + ".pre-migration-v";
    std::vector<std::string> backups;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".bak")) backups.push_back(shown(entry.path()));
    }
    if (backups.empty()) return "No pre-migration backup was found beside it.";
    std::ranges::sort(backups);
    std::string text = "Pre-migration backups beside it:";
    for (std::size_t i = 0; i < backups.size(); ++i) text += fmt::format("{} '{}'", i == 0 ? "" : ",", backups[i]);
    return text + ".";
}

}  // namespace

Result<Database> Database::open(const std::filesystem::path& path, const Clock& clock) {
    // SQLite takes a file too short for its header as a new, empty database:
    // every record would silently be gone.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size < kSqliteHeaderBytes) {
        return fail(ErrorCode::DatabaseError,
                    fmt::format("Database file '{}' is damaged: {} byte(s), shorter than a SQLite header; it was not "
                                "opened. {}",
                                shown(path), info.st_size, describe_backups(path)));
    }
    auto connection = sqlite::Connection::open(path.string(), kOpenFlags, clock);
    if (!connection) return std::unexpected(std::move(connection.error()));
    const auto at_path = [&](AppError error) {
        error.details = fmt::format("{} (database '{}')", error.details.value_or(""), shown(path));
        return std::unexpected(std::move(error));
    };
    if (auto done = connection->set_busy_timeout_ms(kBusyTimeoutMs); !done) return at_path(done.error());
    if (auto done = connection->enable_extended_result_codes(); !done) return at_path(done.error());
    if (auto done = connection->execute_batch(kConnectionPragmas); !done) return at_path(done.error());
    return Database(path, std::move(*connection));
}

Result<std::uint32_t> Database::schema_version() {
    auto tables = connection_.prepare_cached(
        "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='_schema_migrations'");
    if (!tables) return std::unexpected(std::move(tables.error()));
    auto count = tables->query_first([](const sqlite::Row& row) { return row.integer(0); });
    if (!count) return std::unexpected(std::move(count.error()));
    if (count->value_or(0) == 0) return 0U;

    auto highest = connection_.prepare_cached("SELECT MAX(version) FROM _schema_migrations");
    if (!highest) return std::unexpected(std::move(highest.error()));
    auto version = highest->query_first([](const sqlite::Row& row) -> Result<std::optional<std::uint32_t>> {
        auto value = row.optional_integer(0);
        if (!value) return std::unexpected(std::move(value.error()));
        if (!*value) return std::optional<std::uint32_t>();
        auto version = row.unsigned32(0);
        if (!version) return std::unexpected(std::move(version.error()));
        return std::optional<std::uint32_t>(*version);
    });
    if (!version) return std::unexpected(std::move(version.error()));
    return version->value_or(std::nullopt).value_or(0U);
}

std::filesystem::path Database::pre_migration_backup_path(std::uint32_t version) const {
    return std::filesystem::path(path_.string() + ".pre-migration-v" + std::to_string(version) + ".bak");
}

Result<std::uint32_t> Database::migrate() { return migrate(MIGRATIONS); }

Result<std::uint32_t> Database::migrate(std::span<const Migration> migrations) {
    if (auto created = connection_.execute_batch(kCreateMigrationsTable); !created) {
        return std::unexpected(std::move(created.error()));
    }
    auto current = schema_version();
    if (!current) return std::unexpected(std::move(current.error()));
    const std::uint32_t from = *current;
    const std::uint32_t newest = migrations.empty() ? 0 : migrations.back().version;

    std::error_code ignored;
    if (from >= 1 && from < newest && std::filesystem::exists(path_, ignored)) {
        const auto backup = pre_migration_backup_path(from);
        log_info(kDbLogTarget, "Creating automated pre-migration backup at {}", backup.string());
        // Best effort: a failed backup must not keep the application from starting.
        (void)backup_to(backup);
    }

    std::uint32_t applied = 0;
    for (const Migration& migration : migrations) {
        if (migration.version <= from) continue;
        log_info(kDbLogTarget, "Applying database migration {}: {}", migration.version, migration.name);
        if (auto done = apply(migration); !done) return std::unexpected(std::move(done.error()));
        ++applied;
    }
    return applied;
}

Result<void> Database::apply(const Migration& migration) {
    if (migration.foreign_keys_off) {
        if (auto off = connection_.execute_batch("PRAGMA foreign_keys = OFF"); !off) return off;
    }
    auto run = [&]() -> Result<void> {
        if (auto begun = connection_.execute_batch("BEGIN DEFERRED"); !begun) return begun;
        if (auto done = connection_.execute_batch(migration.sql); !done) return done;
        auto recorded = connection_.execute(
            "INSERT INTO _schema_migrations (version, name, applied_at) VALUES (?1, ?2, ?3)", migration.version,
            migration.name, format_rfc3339(connection_.clock().now()));
        if (!recorded) return std::unexpected(std::move(recorded.error()));
        return connection_.execute_batch("COMMIT");
    };
    auto result = run();
    if (!result && connection_.in_transaction()) {
        (void)connection_.execute_batch("ROLLBACK");
    }
    if (migration.foreign_keys_off) {
        auto on = connection_.execute_batch("PRAGMA foreign_keys = ON");
        if (result && !on) return on;
    }
    return result;
}

bool Database::is_live_file(const std::filesystem::path& candidate) const {
    std::error_code error;
    const auto target = std::filesystem::weakly_canonical(candidate, error);
    if (error) return false;
    const auto live = std::filesystem::weakly_canonical(path_, error);
    if (error) return false;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        if (target == std::filesystem::path(live.string() + suffix)) return true;
    }
    return false;
}

Result<std::filesystem::path> Database::backup_to(const std::filesystem::path& destination) {
    // Checked before anything on disk changes, so a refused destination costs nothing.
    const std::string text = destination.string();
    if (!unicode::is_valid_utf8(text)) {
        return fail(AppError::validation("Invalid destination path encoding for backup"));
    }
    // Replacing the destination below would destroy the live database.
    if (is_live_file(destination)) {
        return fail(AppError::validation("Backup destination cannot be the live database or its companion files"));
    }

    std::error_code error;
    const auto parent = destination.parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, error);
        if (error) return fail(AppError::from_io_error(error));
    }
    // VACUUM INTO refuses a file that already holds data: an older backup of this name goes first.
    const auto status = std::filesystem::symlink_status(destination, error);
    if (!error && std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
        std::filesystem::remove(destination, error);
    }

    auto vacuumed = connection_.execute("VACUUM INTO ?1", text);
    if (!vacuumed) return std::unexpected(std::move(vacuumed.error()));
    return destination;
}

std::string_view counted_table_name(CountedTable table) {
    switch (table) {
        case CountedTable::Projects: return "projects";
        case CountedTable::TrackedContexts: return "tracked_contexts";
        case CountedTable::FileStates: return "file_states";
        case CountedTable::PendingChanges: return "pending_changes";
        case CountedTable::SyncActivities: return "sync_activities";
    }
    return "projects";
}

Result<std::int64_t> count_table_rows(sqlite::Connection& connection, CountedTable table) {
    std::string_view sql;
    switch (table) {
        case CountedTable::Projects: sql = "SELECT COUNT(*) FROM projects"; break;
        case CountedTable::TrackedContexts: sql = "SELECT COUNT(*) FROM tracked_contexts"; break;
        case CountedTable::FileStates: sql = "SELECT COUNT(*) FROM file_states"; break;
        case CountedTable::PendingChanges: sql = "SELECT COUNT(*) FROM pending_changes"; break;
        case CountedTable::SyncActivities: sql = "SELECT COUNT(*) FROM sync_activities"; break;
    }
    auto statement = connection.prepare_cached(sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto count = statement->query_first([](const sqlite::Row& row) { return row.integer(0); });
    if (!count) return std::unexpected(std::move(count.error()));
    return count->value_or(0);
}

Result<std::uint64_t> delete_file_states_for_project(sqlite::Connection& connection, std::string_view project_id) {
    return connection.execute("DELETE FROM file_states WHERE project_id = ?1", project_id);
}

DatabaseHandle::Lock::Lock(DatabaseHandle& handle) : handle_(&handle) {
    ++handle_->waiting_;
    lock_ = std::unique_lock(handle_->mutex_);
    --handle_->waiting_;
    ++handle_->taken_;
}

void DatabaseHandle::Lock::hand_over() {
    const std::uint64_t taken = handle_->taken_;
    const bool awaited = handle_->waiting_ > 0;
    lock_.unlock();
    if (!awaited) return;
    // A woken waiter can be slow to run on a busy machine, so this waits for
    // it rather than for a fixed moment; the bound is only a backstop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (handle_->taken_ == taken && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

}  // namespace quillset
