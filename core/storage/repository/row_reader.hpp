#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/common/time.hpp"
#include "core/common/error.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// Reads one result row into a record column by column. Strict reads fail the
// row: the first failure is kept and returned by `finish`, later reads give
// placeholders. Tolerant reads never fail and fall back as their names say.
class RowReader {
public:
    explicit RowReader(const sqlite::Row& row) : row_(row) {}

    // Strict: TEXT only.
    std::string text(int index);
    // Strict: TEXT or NULL.
    std::optional<std::string> optional_text(int index);
    // Strict: INTEGER or NULL.
    std::optional<std::int64_t> optional_integer(int index);
    // Strict: INTEGER within 0..4294967295.
    std::uint32_t unsigned32(int index);
    // Strict: INTEGER, true when not 0.
    bool flag(int index);

    // Strict TEXT; a text that is not RFC 3339 reads as the current time of the row's connection.
    Timestamp time_or_now(int index);
    // Strict TEXT or NULL; a text that is not RFC 3339 reads as absent.
    std::optional<Timestamp> optional_time(int index);

    // Tolerant: anything that is not TEXT reads as absent.
    std::optional<std::string> text_or_none(int index) const { return row_.text_or_none(index); }
    // Tolerant: anything that is not INTEGER reads as absent.
    std::optional<std::int64_t> integer_or_none(int index) const { return row_.integer_or_none(index); }

    // Fails the row with a conversion failure of the text at `index` that the
    // record's own parser refused; the parser's error ends the driver text.
    void refuse_text(int index, const AppError& parser_error);

    template <typename T>
    Result<T> finish(T value) {
        if (error_) return fail(std::move(*error_));
        return value;
    }

private:
    template <typename T>
    T take(Result<T> read) {
        if (read) return std::move(*read);
        if (!error_) error_ = std::move(read.error());
        return T{};
    }

    const sqlite::Row& row_;
    std::optional<AppError> error_;
};

// A stored time: RFC 3339 in any offset, else the clock's current time.
Timestamp parse_time_or_now(const std::string& text, const Clock& clock);

// The database form of an optional time.
std::optional<std::string> db_time(const std::optional<Timestamp>& time);

}  // namespace quillset
