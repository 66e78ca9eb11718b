/*
 * Gives storage tests a real database file whose schema version they choose, with a failure to
 * open or migrate thrown as a runtime_error.
 */
#include "testing/temp_database.hpp"

#include <span>

#include "core/common/uuid.hpp"
#include <stdexcept>

namespace quillset::testing {

Database open_test_database(const std::filesystem::path& path, const Clock& clock) {
    auto database = Database::open(path, clock);
    if (!database) throw std::runtime_error("opening the test database failed: " + database.error().to_string());
    return std::move(*database);
}

void migrate_first(Database& database, std::size_t count) {
    // count may be at most MIGRATIONS.size(); beyond that, first() has undefined behaviour.
    auto migrated = database.migrate(std::span<const Migration>(MIGRATIONS).first(count));
    if (!migrated) throw std::runtime_error("migrating the test database failed: " + migrated.error().to_string());
}

std::string insert_test_project(sqlite::Connection& connection) {
    const std::string id = uuid::new_v4();
    // One bound id fills both the key and the folder.
    exec_sql(connection,
             "INSERT INTO projects (id, local_path, created_at, updated_at) "
             "VALUES (?1, '/projects/' || ?1, '2025-01-01T00:00:00+00:00', '2025-01-01T00:00:00+00:00')",
             id);
    return id;
}

TempDatabase::TempDatabase() : TempDatabase(MIGRATIONS.size()) {}

TempDatabase::TempDatabase(std::size_t migration_count) : path_(dir_ / "quillset.db") {
    database_.emplace(open_test_database(path_));
    migrate_first(*database_, migration_count);
}

void TempDatabase::reopen() {
    // The argument of emplace is evaluated before the old value goes, so without this reset the
    // file would be open twice for a moment.
    database_.reset();
    database_.emplace(open_test_database(path_));
}

}  // namespace quillset::testing
