#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/storage/db.hpp"
#include "testing/temp_dir.hpp"

namespace quillset::testing {

// A real database file "quillset.db" in a fresh temporary folder. By default
// every migration has run; given a count, only the first `migration_count`
// ran, which is how tests build a database of an older schema version.
class TempDatabase {
public:
    TempDatabase();
    explicit TempDatabase(std::size_t migration_count);

    Database& database() { return *database_; }
    sqlite::Connection& connection() { return database_->connection(); }
    const std::filesystem::path& path() const { return path_; }
    const TempDir& dir() const { return dir_; }

    // Closes the connection and opens the file again, without migrating.
    void reopen();

private:
    TempDir dir_;
    std::filesystem::path path_;
    std::optional<Database> database_;
};

// Opens a database file; a failure throws, as befits a test fixture.
Database open_test_database(const std::filesystem::path& path, const Clock& clock = SystemClock::instance());

// Runs only the first `count` migrations on an open database.
void migrate_first(Database& database, std::size_t count);

// Stores a minimal project row (fresh UUID, folder "/projects/<id>") and answers its id.
std::string insert_test_project(sqlite::Connection& connection);

// Runs a statement in a test; a failure throws.
template <typename... Args>
std::uint64_t exec_sql(sqlite::Connection& connection, std::string_view sql, const Args&... args) {
    auto done = connection.execute(sql, args...);
    if (!done) throw std::runtime_error(std::string(sql) + ": " + done.error().to_string());
    return *done;
}

// The first column of the first row, for assertions: absent when there is no
// row or the value is NULL; a value of another class throws.
template <typename... Args>
std::optional<std::string> query_text(sqlite::Connection& connection, std::string_view sql, const Args&... args) {
    auto statement = connection.prepare(sql);
    if (!statement) throw std::runtime_error(statement.error().to_string());
    auto value = statement->query_first([](const sqlite::Row& row) { return row.optional_text(0); }, args...);
    if (!value) throw std::runtime_error(std::string(sql) + ": " + value.error().to_string());
    return value->value_or(std::nullopt);
}

template <typename... Args>
std::int64_t query_integer(sqlite::Connection& connection, std::string_view sql, const Args&... args) {
    auto statement = connection.prepare(sql);
    if (!statement) throw std::runtime_error(statement.error().to_string());
    auto value = statement->query_first([](const sqlite::Row& row) { return row.integer(0); }, args...);
    if (!value || !value->has_value()) throw std::runtime_error(std::string(sql) + ": no integer");
    return **value;
}

}  // namespace quillset::testing
