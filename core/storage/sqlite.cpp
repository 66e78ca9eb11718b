/*
 * Opens SQLite connections, compiles and runs statements on them, reads typed column values and
 * scopes transactions, turning SQLite failures into AppError results. A Connection and the
 * Statements it prepares share one ConnectionState, which owns the database handle and the
 * statement cache, so the handle closes only when the last of them is gone. A statement is bound,
 * stepped and then read through a Row; when it is destroyed it goes back to the cache or is
 * finalized. Transactions issue plain SQL on the connection and must end innermost first, since
 * nested ones share a savepoint name.
 */
#include "core/storage/sqlite.hpp"

#include <limits>
#include <list>
#include <system_error>

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/common/path_text.hpp"
#include "core/common/unicode.hpp"

namespace quillset::sqlite {

namespace detail {

struct ConnectionState {
    sqlite3* db = nullptr;
    // Borrowed, not owned: it is the address of the clock given to `open`, and each Row is handed
    // a reference to it.
    const Clock* clock = nullptr;
    std::size_t cache_capacity = Connection::kDefaultStatementCacheCapacity;
    // Most recently returned first.
    std::list<std::pair<std::string, sqlite3_stmt*>> cache;

    // Only idle statements can be left here, because one in use holds a shared pointer to this
    // state. They are finalized before the close so that no compiled statement keeps the handle
    // open. `db` is null when the open could not allocate a handle.
    ~ConnectionState() {
        for (auto& entry : cache) sqlite3_finalize(entry.second);
        cache.clear();
        if (db != nullptr) sqlite3_close_v2(db);
    }

    std::string error_text() const { return db != nullptr ? sqlite3_errmsg(db) : std::string("no connection"); }
};

}  // namespace detail

namespace {

std::string_view storage_class_name(int type) {
    switch (type) {
        case SQLITE_NULL: return "Null";
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        default: return "Blob";
    }
}

// The text is fetched before its size, because fetching may convert the value and the size must
// describe the converted bytes. Using the size rather than a terminator keeps text with embedded
// zero bytes whole. The view points into SQLite's memory and dies with the current row.
std::string_view column_text_view(sqlite3_stmt* statement, int index) {
    const auto* bytes = sqlite3_column_text(statement, index);
    const int size = sqlite3_column_bytes(statement, index);
    if (bytes == nullptr) return {};
    return std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

}  // namespace

// ---- Row -------------------------------------------------------------------

AppError Row::column_type_error(int index) const {
    const char* name = sqlite3_column_name(statement_, index);
    return AppError::from_sqlite_error(fmt::format("Invalid column type {} at index: {}, name: {}",
                                                   storage_class_name(sqlite3_column_type(statement_, index)),
                                                   index, name != nullptr ? name : ""));
}

// The storage class is checked before the text is fetched: SQLite would convert an integer 7 to
// "7" on request, and the type is no longer dependable after a conversion.
Result<std::string_view> Row::text_view(int index) const {
    if (sqlite3_column_type(statement_, index) != SQLITE_TEXT) return fail(column_type_error(index));
    const std::string_view value = column_text_view(statement_, index);
    // SQLite stores text bytes without checking their encoding, so a value of class TEXT can still
    // be malformed.
    if (!unicode::is_valid_utf8(value)) {
        return fail(AppError::from_sqlite_error(
            fmt::format("Conversion error from type Text at index: {}, invalid utf-8 sequence", index)));
    }
    return value;
}

Result<std::optional<std::string_view>> Row::optional_text_view(int index) const {
    if (sqlite3_column_type(statement_, index) == SQLITE_NULL) return std::optional<std::string_view>();
    auto value = text_view(index);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<std::string_view>(*value);
}

Result<std::string> Row::text(int index) const {
    auto value = text_view(index);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::string(*value);
}

Result<std::optional<std::string>> Row::optional_text(int index) const {
    auto value = optional_text_view(index);
    if (!value) return std::unexpected(std::move(value.error()));
    // Two levels are unwrapped here: the outer result says the read worked, the inner optional is
    // empty for NULL.
    if (!*value) return std::optional<std::string>();
    return std::optional<std::string>(std::string(**value));
}

Result<std::int64_t> Row::integer(int index) const {
    if (sqlite3_column_type(statement_, index) != SQLITE_INTEGER) return fail(column_type_error(index));
    return static_cast<std::int64_t>(sqlite3_column_int64(statement_, index));
}

Result<std::optional<std::int64_t>> Row::optional_integer(int index) const {
    if (sqlite3_column_type(statement_, index) == SQLITE_NULL) return std::optional<std::int64_t>();
    auto value = integer(index);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<std::int64_t>(*value);
}

Result<std::uint32_t> Row::unsigned32(int index) const {
    auto value = integer(index);
    if (!value) return std::unexpected(std::move(value.error()));
    // The check comes before the narrowing cast, which would otherwise wrap: 4294967296 would
    // become 0 and -1 would become 4294967295.
    if (*value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) {
        return fail(AppError::from_sqlite_error(fmt::format("Integer {} is out of range at index {}", *value, index)));
    }
    return static_cast<std::uint32_t>(*value);
}

Result<bool> Row::flag(int index) const {
    auto value = integer(index);
    if (!value) return std::unexpected(std::move(value.error()));
    return *value != 0;
}

// Goes through the strict reader and discards its error, so malformed UTF-8 also reads as absent,
// not only NULL and other classes.
std::optional<std::string> Row::text_or_none(int index) const {
    auto value = text(index);
    if (!value) return std::nullopt;
    return std::move(*value);
}

std::optional<std::int64_t> Row::integer_or_none(int index) const {
    if (sqlite3_column_type(statement_, index) != SQLITE_INTEGER) return std::nullopt;
    return static_cast<std::int64_t>(sqlite3_column_int64(statement_, index));
}

// ---- Statement -------------------------------------------------------------

Row Statement::row() const { return Row(statement_, *state_->clock); }

// Takes ownership of the compiled handle. `cached` decides whether `release` parks it under
// `cache_key` or finalizes it.
Statement::Statement(std::shared_ptr<detail::ConnectionState> state, sqlite3_stmt* statement, std::string cache_key,
                     bool cached)
    : state_(std::move(state)), statement_(statement), cache_key_(std::move(cache_key)), cached_(cached) {}

// The source's handle becomes null, which makes its later `release` a no-op; otherwise both
// objects would give up the same handle.
Statement::Statement(Statement&& other) noexcept
    : state_(std::move(other.state_)),
      statement_(std::exchange(other.statement_, nullptr)),
      cache_key_(std::move(other.cache_key_)),
      cached_(other.cached_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The old handle must be released while `state_` still names its own connection; after the
        // next line it would land in the cache of another one.
        release();
        state_ = std::move(other.state_);
        statement_ = std::exchange(other.statement_, nullptr);
        cache_key_ = std::move(other.cache_key_);
        cached_ = other.cached_;
    }
    return *this;
}

Statement::~Statement() { release(); }

// Runs in the destructor's body, before the `state_` member lets go, so the cache still exists
// even when this is the last owner of the connection.
void Statement::release() {
    if (statement_ == nullptr) return;
    if (!cached_ || state_ == nullptr || state_->cache_capacity == 0) {
        sqlite3_finalize(statement_);
    } else {
        // An idle statement must not stay in mid-run, where it could hold a read lock, nor carry
        // old values into its next use.
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
        // Returning to the front makes the back the least recently returned. With a capacity of
        // 16, the seventeenth idle statement pushes the back one out. The same text may appear
        // twice if two copies were in use together.
        state_->cache.emplace_front(std::move(cache_key_), statement_);
        while (state_->cache.size() > state_->cache_capacity) {
            sqlite3_finalize(state_->cache.back().second);
            state_->cache.pop_back();
        }
    }
    statement_ = nullptr;
}

AppError Statement::last_error() const { return AppError::from_sqlite_error(state_->error_text()); }

// The reset comes first because SQLite refuses to bind a statement that is part way through its
// rows. This is also what lets one Statement be queried again after an earlier run stopped early.
Result<void> Statement::bind_params(const Param* params, std::size_t count) {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    const int expected = sqlite3_bind_parameter_count(statement_);
    // SQLite would treat a missing parameter as NULL, so the count must match exactly: one value
    // for "?1, ?2" fails with "Got 1, needed 2".
    if (static_cast<int>(count) != expected) {
        return fail(AppError::from_sqlite_error(
            fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", count, expected)));
    }
    for (std::size_t i = 0; i < count; ++i) {
        const int index = static_cast<int>(i) + 1;
        const Param& param = params[i];
        int rc = SQLITE_OK;
        switch (param.kind()) {
            case Param::Kind::Null: rc = sqlite3_bind_null(statement_, index); break;
            case Param::Kind::Integer: rc = sqlite3_bind_int64(statement_, index, param.integer()); break;
            case Param::Kind::Real: rc = sqlite3_bind_double(statement_, index, param.real()); break;
            case Param::Kind::Text:
                // SQLITE_TRANSIENT makes SQLite copy the bytes at once. A Param holds only a view,
                // and the caller's string may be gone before the statement is stepped.
                rc = sqlite3_bind_text64(statement_, index, param.text().data(), param.text().size(), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
                break;
        }
        if (rc != SQLITE_OK) return fail(last_error());
    }
    return {};
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The message is copied before the reset, since later calls on the connection may replace it.
    AppError error = last_error();
    sqlite3_reset(statement_);
    return fail(std::move(error));
}

// Steps past any rows without reading them, as a write takes full effect only when it has run to
// the end.
Result<std::uint64_t> Statement::run_to_end() {
    while (true) {
        auto has_row = step();
        if (!has_row) return std::unexpected(std::move(has_row.error()));
        if (!*has_row) break;
    }
    // The count belongs to the connection's latest INSERT, UPDATE or DELETE. Other statements
    // leave it untouched, so it has meaning only after one of those.
    return static_cast<std::uint64_t>(sqlite3_changes64(state_->db));
}

// ---- Connection ------------------------------------------------------------

Result<Connection> Connection::open(const std::string& path, int flags, const Clock& clock) {
    auto state = std::make_shared<detail::ConnectionState>();
    state->clock = &clock;
    const int rc = sqlite3_open_v2(path.c_str(), &state->db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The handle is closed with the state. The driver's text alone names
        // neither the file nor why; the system's cause comes with it.
        std::string text = state->db != nullptr ? sqlite3_errmsg(state->db) : sqlite3_errstr(rc);
        // Both causes are read while the handle is still open. Without a handle, only the result
        // code can supply a message.
        const int cause = state->db != nullptr ? sqlite3_system_errno(state->db) : 0;
        text += fmt::format(" '{}'", shown(std::filesystem::path(path)));
        if (cause != 0) text += ": " + std::generic_category().message(cause);
        return fail(AppError::from_sqlite_error(std::move(text)));
    }
    return Connection(std::move(state));
}

const Clock& Connection::clock() const { return *state_->clock; }

Result<void> Connection::set_busy_timeout_ms(int milliseconds) {
    if (sqlite3_busy_timeout(state_->db, milliseconds) != SQLITE_OK) {
        return fail(AppError::from_sqlite_error(last_error_text()));
    }
    return {};
}

Result<void> Connection::enable_extended_result_codes() {
    if (sqlite3_extended_result_codes(state_->db, 1) != SQLITE_OK) {
        return fail(AppError::from_sqlite_error(last_error_text()));
    }
    return {};
}

Result<void> Connection::execute_batch(std::string_view sql) {
    // `sqlite3_exec` needs a terminating zero, which a string_view does not promise.
    const std::string text(sql);
    char* message = nullptr;
    // Execution stops at the first failing statement. Those before it stay in effect unless the
    // caller has opened a transaction around the batch.
    const int rc = sqlite3_exec(state_->db, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // The text is copied before SQLite's buffer is freed; freeing a null message does nothing.
        std::string details = message != nullptr ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        return fail(AppError::from_sqlite_error(std::move(details)));
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(state_->db, sql.data(), static_cast<int>(sql.size()), &statement, &tail);
    if (rc != SQLITE_OK) return fail(AppError::from_sqlite_error(last_error_text()));
    // Text holding only spaces or comments compiles without error but yields no statement.
    if (statement == nullptr) return fail(AppError::from_sqlite_error("Statement is empty"));
    // One statement per call: trailing SQL would otherwise be dropped silently.
    for (const char* rest = tail; rest != nullptr && rest < sql.data() + sql.size(); ++rest) {
        // Only blanks and semicolons may follow. For "SELECT 1; DELETE FROM t" the scan stops at
        // the 'D'; a comment after the semicolon is refused too. The handle is finalized by hand
        // because no Statement owns it yet.
        if (*rest != ' ' && *rest != '\n' && *rest != '\t' && *rest != '\r' && *rest != ';') {
            sqlite3_finalize(statement);
            return fail(AppError::from_sqlite_error("Multiple statements provided"));
        }
    }
    return Statement(state_, statement, std::string(), false);
}

// A hit is taken out of the cache for as long as it is in use, so two live Statements never share
// a handle and its bindings. The search starts with the most recently returned.
Result<Statement> Connection::prepare_cached(std::string_view sql) {
    auto& cache = state_->cache;
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->first == sql) {
            // The key moves along with the handle, ready for `release` to store it again; the
            // emptied entry is erased only afterwards.
            Statement statement(state_, it->second, std::move(it->first), true);
            cache.erase(it);
            return statement;
        }
    }
    auto prepared = prepare(sql);
    if (!prepared) return prepared;
    // A fresh compile enters the cache on its release, not here. The key is a copy because `sql`
    // may not live that long.
    prepared->cache_key_ = std::string(sql);
    prepared->cached_ = true;
    return prepared;
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(state_->db) == 0; }

std::string Connection::last_error_text() const { return state_->error_text(); }

sqlite3* Connection::raw() const { return state_->db; }

// ---- Transaction -----------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& connection) {
    // Inside an open transaction a second BEGIN would fail, so a savepoint is used. Every nested
    // level uses the same name, and SQLite resolves it to the innermost one.
    const bool nested = connection.in_transaction();
    auto begun = connection.execute_batch(nested ? "SAVEPOINT quillset_nested" : "BEGIN DEFERRED");
    if (!begun) return std::unexpected(std::move(begun.error()));
    return Transaction(connection, nested);
}

// Only the new object stays active, so the moved-from one ends nothing. The Connection is held by
// address and must stay in place while the transaction lives.
Transaction::Transaction(Transaction&& other) noexcept
    : connection_(other.connection_), nested_(other.nested_), active_(std::exchange(other.active_, false)) {}

Transaction::~Transaction() {
    if (active_) rollback();
}

Result<void> Transaction::commit() {
    auto done = connection_->execute_batch(nested_ ? "RELEASE quillset_nested" : "COMMIT");
    if (!done) {
        // A failed COMMIT, for example on a busy database, can leave the transaction open. Rolling
        // back frees the connection for later work, and the caller still gets the commit's own
        // error.
        rollback();
        return done;
    }
    active_ = false;
    return {};
}

void Transaction::rollback() {
    if (!active_) return;
    // Cleared before any SQL runs, so a later call or the destructor does nothing.
    active_ = false;
    // ROLLBACK TO undoes the work but keeps the savepoint open, so RELEASE has to follow. At the
    // outer level the transaction is checked first, because SQLite ends it by itself on some
    // errors and a further ROLLBACK would fail.
    if (nested_) {
        (void)connection_->execute_batch("ROLLBACK TO quillset_nested; RELEASE quillset_nested");
    } else if (connection_->in_transaction()) {
        (void)connection_->execute_batch("ROLLBACK");
    }
}

}  // namespace quillset::sqlite
