/*
 * Turns the columns of a result row into values while remembering the first failure. Strict reads
 * pass through take, so a mapper can read every column without checking each one and ask finish
 * once at the end.
 */
#include "core/storage/repository/row_reader.hpp"

#include <fmt/format.h>

namespace quillset {

std::string RowReader::text(int index) { return take(row_.text(index)); }

std::optional<std::string> RowReader::optional_text(int index) { return take(row_.optional_text(index)); }

std::optional<std::int64_t> RowReader::optional_integer(int index) { return take(row_.optional_integer(index)); }

std::uint32_t RowReader::unsigned32(int index) { return take(row_.unsigned32(index)); }

bool RowReader::flag(int index) { return take(row_.flag(index)); }

Timestamp RowReader::time_or_now(int index) {
    auto stored = row_.text(index);
    if (!stored) {
        // Keeps an earlier failure, as take does; the time returned next is a mere placeholder.
        if (!error_) error_ = std::move(stored.error());
        return Timestamp{};
    }
    return parse_time_or_now(*stored, row_.clock());
}

std::optional<Timestamp> RowReader::optional_time(int index) {
    auto stored = take(row_.optional_text(index));
    // Reached for NULL and for a failed read alike; in the second case take has recorded the
    // error.
    if (!stored) return std::nullopt;
    return Timestamp::parse_rfc3339(*stored);
}

void RowReader::refuse_text(int index, const AppError& parser_error) {
    // An earlier failure wins, including one from reading this same column.
    if (error_) return;
    error_ = AppError::from_sqlite_error(
        fmt::format("Conversion error from type Text at index: {}, {}", index, parser_error.to_string()));
}

Timestamp parse_time_or_now(const std::string& text, const Clock& clock) {
    if (auto parsed = Timestamp::parse_rfc3339(text)) return *parsed;
    return clock.now();
}

std::optional<std::string> db_time(const std::optional<Timestamp>& time) {
    if (!time) return std::nullopt;
    return format_rfc3339(*time);
}

}  // namespace quillset
