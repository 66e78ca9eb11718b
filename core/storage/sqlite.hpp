#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/common/error.hpp"
#include "core/common/time.hpp"

struct sqlite3;
struct sqlite3_stmt;

// A small RAII layer over the SQLite C API. Values reach SQL only as bound
// positional parameters (?1, ?2, ...); no text is ever spliced into a statement.
namespace quillset::sqlite {

// One positional parameter. Optionals bind NULL when empty.
class Param {
public:
    enum class Kind : std::uint8_t { Null, Integer, Real, Text };

    template <typename T>
    Param(const T& value) {  // NOLINT(google-explicit-constructor): call sites read as plain values
        assign(value);
    }

    Kind kind() const { return kind_; }
    std::int64_t integer() const { return integer_; }
    double real() const { return real_; }
    std::string_view text() const { return text_; }

private:
    template <typename T>
    void assign(const T& value) {
        using V = std::remove_cvref_t<T>;
        if constexpr (std::is_same_v<V, std::nullptr_t> || std::is_same_v<V, std::nullopt_t>) {
            kind_ = Kind::Null;
        } else if constexpr (std::is_same_v<V, bool>) {
            kind_ = Kind::Integer;
            integer_ = value ? 1 : 0;
        } else if constexpr (std::is_integral_v<V>) {
            static_assert(std::is_signed_v<V> || sizeof(V) < sizeof(std::int64_t),
                          "unsigned 64-bit values do not fit an SQLite integer");
            kind_ = Kind::Integer;
            integer_ = static_cast<std::int64_t>(value);
        } else if constexpr (std::is_floating_point_v<V>) {
            kind_ = Kind::Real;
            real_ = static_cast<double>(value);
        } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
            kind_ = Kind::Text;
            text_ = std::string_view(value);
        } else {
            // std::optional<U>
            if (value.has_value()) {
                assign(*value);
            } else {
                kind_ = Kind::Null;
            }
        }
    }

    Kind kind_ = Kind::Null;
    std::int64_t integer_ = 0;
    double real_ = 0.0;
    std::string_view text_;
};

// The current row of a stepped statement. Strict readers fail on a value of
// the wrong storage class; tolerant readers ("_or_none") read it as absent.
class Row {
public:
    Row(sqlite3_stmt* statement, const Clock& clock) : statement_(statement), clock_(&clock) {}

    // The clock of the connection the row came from: what "now" means when reading it.
    const Clock& clock() const { return *clock_; }

    // TEXT only; NULL or any other class fails.
    Result<std::string> text(int index) const;
    // NULL reads as absent; TEXT as the text; any other class fails.
    Result<std::optional<std::string>> optional_text(int index) const;
    // The same two as views into the row, valid until the statement steps again.
    Result<std::string_view> text_view(int index) const;
    Result<std::optional<std::string_view>> optional_text_view(int index) const;
    // INTEGER only.
    Result<std::int64_t> integer(int index) const;
    // NULL reads as absent; INTEGER as the value; any other class fails.
    Result<std::optional<std::int64_t>> optional_integer(int index) const;
    // INTEGER within 0..4294967295.
    Result<std::uint32_t> unsigned32(int index) const;
    // INTEGER; any value other than 0 is true.
    Result<bool> flag(int index) const;

    // Tolerant readers: a value of another class reads as absent.
    std::optional<std::string> text_or_none(int index) const;
    std::optional<std::int64_t> integer_or_none(int index) const;

private:
    AppError column_type_error(int index) const;
    sqlite3_stmt* statement_;
    const Clock* clock_;
};

namespace detail {
struct ConnectionState;
}

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Resets the statement and binds the arguments as ?1, ?2, ...
    template <typename... Args>
    Result<void> bind(const Args&... args) {
        const Param params[] = {Param(args)..., Param(nullptr)};
        return bind_params(params, sizeof...(Args));
    }
    Result<void> bind_params(const Param* params, std::size_t count);

    // Advances to the next row: true while a row is available.
    Result<bool> step();
    Row row() const;

    // Binds, runs to completion and answers the number of rows changed.
    template <typename... Args>
    Result<std::uint64_t> execute(const Args&... args) {
        if (auto bound = bind(args...); !bound) return std::unexpected(std::move(bound.error()));
        return run_to_end();
    }

    // Binds, then maps every row in order; the first failure ends the call.
    template <typename Map, typename... Args>
    auto query_all(Map&& map, const Args&... args)
        -> Result<std::vector<typename std::invoke_result_t<Map&, const Row&>::value_type>> {
        using Value = typename std::invoke_result_t<Map&, const Row&>::value_type;
        if (auto bound = bind(args...); !bound) return std::unexpected(std::move(bound.error()));
        std::vector<Value> values;
        while (true) {
            auto has_row = step();
            if (!has_row) return std::unexpected(std::move(has_row.error()));
            if (!*has_row) break;
            auto value = map(row());
            if (!value) return std::unexpected(std::move(value.error()));
            values.push_back(std::move(*value));
        }
        return values;
    }

    // Binds, then maps the first row only; no row gives none.
    template <typename Map, typename... Args>
    auto query_first(Map&& map, const Args&... args)
        -> Result<std::optional<typename std::invoke_result_t<Map&, const Row&>::value_type>> {
        using Value = typename std::invoke_result_t<Map&, const Row&>::value_type;
        if (auto bound = bind(args...); !bound) return std::unexpected(std::move(bound.error()));
        auto has_row = step();
        if (!has_row) return std::unexpected(std::move(has_row.error()));
        if (!*has_row) return std::optional<Value>();
        auto value = map(row());
        if (!value) return std::unexpected(std::move(value.error()));
        return std::optional<Value>(std::move(*value));
    }

private:
    friend class Connection;
    Statement(std::shared_ptr<detail::ConnectionState> state, sqlite3_stmt* statement, std::string cache_key,
              bool cached);
    Result<std::uint64_t> run_to_end();
    AppError last_error() const;
    void release();

    std::shared_ptr<detail::ConnectionState> state_;
    sqlite3_stmt* statement_ = nullptr;
    std::string cache_key_;
    bool cached_ = false;
};

// One SQLite connection. Statements keep the connection alive, so none of
// them can outlive it.
class Connection {
public:
    static constexpr std::size_t kDefaultStatementCacheCapacity = 16;

    // `flags` are sqlite3_open_v2 flags. The clock, which must outlive the
    // connection, is what the connection's readers and writers take as now.
    static Result<Connection> open(const std::string& path, int flags, const Clock& clock);

    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept = default;
    ~Connection() = default;

    Result<void> set_busy_timeout_ms(int milliseconds);
    Result<void> enable_extended_result_codes();

    // Runs a batch of statements without parameters (schema, pragmas).
    Result<void> execute_batch(std::string_view sql);

    // Prepares one statement each call.
    Result<Statement> prepare(std::string_view sql);
    // Prepares through the statement cache: a repeated text is not compiled again.
    Result<Statement> prepare_cached(std::string_view sql);

    // Prepares through the cache, binds and runs one statement.
    template <typename... Args>
    Result<std::uint64_t> execute(std::string_view sql, const Args&... args) {
        auto statement = prepare_cached(sql);
        if (!statement) return std::unexpected(std::move(statement.error()));
        return statement->execute(args...);
    }

    // As execute, when the number of changed rows does not matter.
    template <typename... Args>
    Result<void> run(std::string_view sql, const Args&... args) {
        auto changed = execute(sql, args...);
        if (!changed) return std::unexpected(std::move(changed.error()));
        return {};
    }

    // As execute, answering whether any row changed.
    template <typename... Args>
    Result<bool> execute_any(std::string_view sql, const Args&... args) {
        auto changed = execute(sql, args...);
        if (!changed) return std::unexpected(std::move(changed.error()));
        return *changed > 0;
    }

    // Prepares through the cache and maps every row; see Statement::query_all.
    template <typename Map, typename... Args>
    auto query_all(std::string_view sql, Map&& map, const Args&... args)
        -> decltype(std::declval<Statement&>().query_all(map, args...)) {
        auto statement = prepare_cached(sql);
        if (!statement) return std::unexpected(std::move(statement.error()));
        return statement->query_all(map, args...);
    }

    // Prepares through the cache and maps the first row; see Statement::query_first.
    template <typename Map, typename... Args>
    auto query_first(std::string_view sql, Map&& map, const Args&... args)
        -> decltype(std::declval<Statement&>().query_first(map, args...)) {
        auto statement = prepare_cached(sql);
        if (!statement) return std::unexpected(std::move(statement.error()));
        return statement->query_first(map, args...);
    }

    bool in_transaction() const;
    const Clock& clock() const;
    std::string last_error_text() const;
    sqlite3* raw() const;

private:
    explicit Connection(std::shared_ptr<detail::ConnectionState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::ConnectionState> state_;
};

// An explicit transaction: "BEGIN DEFERRED" at the outermost level, a savepoint
// when one is already open. Rolled back on destruction unless committed.
class Transaction {
public:
    static Result<Transaction> begin(Connection& connection);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    Result<void> commit();
    // Ends the transaction undoing its work; a failure of the rollback itself is dropped.
    void rollback();

private:
    Transaction(Connection& connection, bool nested) : connection_(&connection), nested_(nested) {}
    Connection* connection_;
    bool nested_;
    bool active_ = true;
};

}  // namespace quillset::sqlite
