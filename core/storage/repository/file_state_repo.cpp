/*
 * Keeps the sync state of each project file in one table row, together with a fingerprint that is
 * written and cleared by separate statements. The full reads build owning records through one
 * shared mapper, while the planning read packs its texts into a single buffer and returns views
 * into it. That read works in two passes: it gathers offsets while the buffer grows and makes the
 * views once it is complete. Fingerprint columns are decoded by one helper for both reads that use
 * them, and a damaged fingerprint is dropped instead of failing the read.
 */
#include "core/storage/repository/file_state_repo.hpp"

#include <algorithm>
#include <iterator>

#include "core/storage/repository/row_reader.hpp"

// The columns of every read, in the order the row mapper reads them.
#define SELECT_FILE_STATES \
    "SELECT id, project_id, relative_path, current_local_hash, base_hash, remote_version_id, " \
    "last_sync_timestamp, updated_at, provider_metadata_json FROM file_states "

namespace quillset {

// Positions 0 to 7 are also the first eight columns of the planning query, which has to refuse the
// same rows, so a change to what is required or optional here must be made there as well. Columns
// 3 to 6 may be NULL; a NULL hash stays absent and does not become empty text.
Result<FileState> FileStateRepository::map_row(const sqlite::Row& row) {
    RowReader read(row);
    FileState state{
        .id = read.text(0),
        .project_id = read.text(1),
        .relative_path = read.text(2),
        .current_local_hash = read.optional_text(3),
        .base_hash = read.optional_text(4),
        .remote_version_id = read.optional_text(5),
        .last_sync_timestamp = read.optional_time(6),
        .updated_at = read.time_or_now(7),
        // Kept as text; a damaged value must not hide the file's base.
        .provider_metadata_json = read.text_or_none(8),
    };
    return read.finish(std::move(state));
}

// A path without a row gives an empty optional inside a successful result, which callers can tell
// apart from a failed read.
Result<std::optional<FileState>> FileStateRepository::find(sqlite::Connection& connection,
                                                           std::string_view project_id,
                                                           std::string_view relative_path) {
    return connection.query_first(
        SELECT_FILE_STATES "WHERE project_id = ?1 AND relative_path = ?2",
        map_row, project_id, relative_path);
}

Result<std::vector<FileState>> FileStateRepository::list_for_project(sqlite::Connection& connection,
                                                                     std::string_view project_id) {
    return connection.query_all(
        SELECT_FILE_STATES "WHERE project_id = ?1 ORDER BY relative_path ASC",
        map_row, project_id);
}

namespace {

// Where a text lies in the buffer being filled.
struct TextSpan {
    // An offset stays right when the buffer reallocates as it grows; a pointer or view taken
    // during the fill would dangle.
    std::size_t offset = 0;
    std::size_t size = 0;
};

// A row read, its texts still as spans of the buffer.
struct SpannedState {
    TextSpan path{};
    std::optional<TextSpan> local_hash{};
    std::optional<TextSpan> base_hash{};
    std::optional<TextSpan> remote_version{};
    // Its content_hash stays unset until the second pass, since the buffer may still move.
    std::optional<FingerprintView> fingerprint{};  // its hash text in `fingerprint_hash`
    TextSpan fingerprint_hash{};
};

// The fingerprint's numbers, from column `first` on (size, mtime, ctime, inode,
// device, hashed-at, then the hash, then the binary flag): whole, or none.
std::optional<FingerprintView> fingerprint_at(const sqlite::Row& row, int first) {
    // The hash is text and lies between the hashed-at time and the flag, so the seventh number
    // comes from first + 7. With first = 8 the numbers are columns 8 to 13, the hash is 14 and the
    // flag 15; with first = 1 they are 1 to 6, 7 and 8. The hash itself is left to the caller.
    std::optional<std::int64_t> numbers[7];
    for (int i = 0; i < 6; ++i) numbers[i] = row.integer_or_none(first + i);
    numbers[6] = row.integer_or_none(first + 7);
    // This tests for presence, not for zero: a stored 0 counts as a number, while one unreadable
    // column discards the whole fingerprint.
    if (std::any_of(std::begin(numbers), std::end(numbers), [](const auto& n) { return !n; })) return std::nullopt;
    // The casts undo those made when storing: an inode with its top bit set is a negative integer
    // in the table and gets its unsigned value back here, so -1 becomes 2^64 - 1.
    return FingerprintView{
        .identity = {.size_bytes = static_cast<std::uint64_t>(*numbers[0]),
                     .modified_ns = *numbers[1],
                     .changed_ns = *numbers[2],
                     .inode = static_cast<std::uint64_t>(*numbers[3]),
                     .device = static_cast<std::uint64_t>(*numbers[4])},
        .hashed_at_ns = *numbers[5],
        .is_binary = *numbers[6] != 0,
    };
}

}  // namespace

Result<PlanningFileStates> FileStateRepository::list_for_planning(sqlite::Connection& connection,
                                                                  std::string_view project_id) {
    // The first eight columns match the full read's order and the fingerprint follows from column
    // 8. The metadata text is not selected, because damage to it never fails the full read and
    // planning does not return it.
    auto statement = connection.prepare_cached(
        "SELECT id, project_id, relative_path, current_local_hash, base_hash, remote_version_id, "
        "last_sync_timestamp, updated_at, fingerprint_size, fingerprint_mtime_ns, fingerprint_ctime_ns, "
        "fingerprint_inode, fingerprint_device, fingerprint_hashed_at_ns, fingerprint_hash, fingerprint_binary "
        "FROM file_states WHERE project_id = ?1 ORDER BY relative_path ASC");
    if (!statement) return fail(std::move(statement.error()));
    if (auto bound = statement->bind(project_id); !bound) return fail(std::move(bound.error()));
    PlanningFileStates read;
    // The views handed out later rely on a moved vector keeping its heap storage. A std::string
    // would not do here, as it may hold short text inside the object and move the characters with
    // it.
    std::vector<char>& texts = read.texts_;
    std::vector<SpannedState> spanned;
    // A text equal to one this row or the one before kept is kept once: a row's
    // hashes are mostly one text, and its remote version the previous row's.
    const auto keep = [&texts](std::string_view text, std::initializer_list<const TextSpan*> alike) {
        // Candidates are compared by content and a null one is skipped, so callers can pass an
        // absent text without checking first.
        for (const TextSpan* span : alike) {
            if (span != nullptr && std::string_view(texts.data() + span->offset, span->size) == text) return *span;
        }
        // The offset is the size before the insert. The text must come from the row and not from
        // this buffer, because inserting a vector's own range into itself is undefined.
        const TextSpan span{texts.size(), text.size()};
        texts.insert(texts.end(), text.begin(), text.end());
        return span;
    };
    const auto keep_optional = [&keep](const std::optional<std::string_view>& text,
                                       std::initializer_list<const TextSpan*> alike) -> std::optional<TextSpan> {
        // NULL stays absent, while empty text becomes a span of size 0, so the two remain distinct
        // in the result.
        if (!text) return std::nullopt;
        return keep(*text, alike);
    };
    // The pointer leads into the optional passed in, so it is good only while that state stays
    // where it is.
    const auto span_of = [](const std::optional<TextSpan>& span) { return span ? &*span : nullptr; };
    // Text views from a row last only until the next step, so whatever is needed from the row is
    // copied into the buffer before the loop comes round.
    while (true) {
        auto has_row = statement->step();
        if (!has_row) return fail(std::move(has_row.error()));
        if (!*has_row) break;
        const sqlite::Row row = statement->row();
        // The full read's checks, column by column: a row it refuses is refused here, with its error.
        std::optional<std::string_view> columns[8];
        // All eight columns are read although only 2 to 5 are kept. The id, project id and both
        // times are looked at just so that a row with a blob in one of them fails as it does in
        // the full read.
        for (int column = 0; column < 8; ++column) {
            // These are the nullable columns: both hashes, the remote version and the last sync
            // time. The other four go through the required read.
            if (column >= 3 && column <= 6) {
                auto text = row.optional_text_view(column);
                if (!text) return fail(std::move(text.error()));
                columns[column] = *text;
            } else {
                auto text = row.text_view(column);
                if (!text) return fail(std::move(text.error()));
                columns[column] = *text;
            }
        }
        // This points into the vector and is used up before the push_back below, which may
        // reallocate.
        const SpannedState* previous = spanned.empty() ? nullptr : &spanned.back();
        // No candidates are given, since a path occurs once per project and could not match an
        // earlier one.
        SpannedState state{.path = keep(*columns[2], {})};
        state.local_hash = keep_optional(columns[3], {});
        state.base_hash = keep_optional(columns[4], {span_of(state.local_hash)});
        // Only the row just before is compared, but a reused span is passed along, so a run of
        // equal versions is stored once. Versions r1, r1, r2, r1 take three copies: the last r1 is
        // compared with r2 alone.
        state.remote_version = keep_optional(columns[5], {previous ? span_of(previous->remote_version) : nullptr});
        // A hash that is NULL or not text leaves the row without a fingerprint and is no error;
        // the row itself is still returned.
        if (auto hash = row.text_view(14)) {
            state.fingerprint = fingerprint_at(row, 8);
            if (state.fingerprint) {
                // The hash is kept only after the numbers proved whole, so a dropped fingerprint
                // adds nothing to the buffer.
                state.fingerprint_hash = keep(*hash, {span_of(state.local_hash), span_of(state.base_hash)});
            }
        }
        spanned.push_back(state);
    }
    // From here on the buffer must not grow, or the views made below would point at freed memory.
    const char* base = texts.data();
    const auto view = [base](const TextSpan& span) { return std::string_view(base + span.offset, span.size); };
    const auto optional_view = [&view](const std::optional<TextSpan>& span) -> std::optional<std::string_view> {
        if (!span) return std::nullopt;
        return view(*span);
    };
    read.states_.reserve(spanned.size());
    for (const SpannedState& state : spanned) {
        auto& added = read.states_.emplace_back(PlanningFileStates::State{
            .relative_path = view(state.path),
            .current_local_hash = optional_view(state.local_hash),
            .base_hash = optional_view(state.base_hash),
            .remote_version_id = optional_view(state.remote_version),
            .fingerprint = state.fingerprint,
        });
        // The fingerprint was copied with no hash text; this gives it its view into the finished
        // buffer.
        if (added.fingerprint) added.fingerprint->content_hash = view(state.fingerprint_hash);
    }
    return read;
}

Result<void> FileStateRepository::upsert(sqlite::Connection& connection, const FileState& state) {
    // Validation comes first, so a malformed hash is reported as a validation error and leaves the
    // table untouched.
    if (auto valid = state.validate(); !valid) return valid;
    // The conflict clause covers the project and path only. A new path that brings an id already
    // in use is therefore not turned into an update but fails on the primary key.
    return connection.run(
        "INSERT INTO file_states (id, project_id, relative_path, current_local_hash, base_hash, "
        "remote_version_id, last_sync_timestamp, updated_at, provider_metadata_json) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
        "ON CONFLICT(project_id, relative_path) DO UPDATE SET "
        "current_local_hash = excluded.current_local_hash, base_hash = excluded.base_hash, "
        "remote_version_id = excluded.remote_version_id, last_sync_timestamp = excluded.last_sync_timestamp, "
        "updated_at = excluded.updated_at, provider_metadata_json = excluded.provider_metadata_json",
        state.id, state.project_id, state.relative_path, state.current_local_hash, state.base_hash,
        state.remote_version_id, db_time(state.last_sync_timestamp), format_rfc3339(state.updated_at),
        state.provider_metadata_json);
}

Result<bool> FileStateRepository::remove(sqlite::Connection& connection, std::string_view project_id,
                                         std::string_view relative_path) {
    return connection.execute_any("DELETE FROM file_states WHERE project_id = ?1 AND relative_path = ?2",
                                  project_id, relative_path);
}

// The query sets no order, so callers that need one must sort the paths themselves.
Result<std::vector<std::string>> FileStateRepository::list_paths(sqlite::Connection& connection,
                                                                std::string_view project_id) {
    return connection.query_all(
        "SELECT relative_path FROM file_states WHERE project_id = ?1",
        [](const sqlite::Row& row) -> Result<std::string> { return row.text(0); }, project_id);
}

Result<std::unordered_map<std::string, FileFingerprint>> FileStateRepository::list_fingerprints(
    sqlite::Connection& connection, std::string_view project_id) {
    // A damaged value costs only a read of the file, never a wrong hash: such rows are left out.
    auto rows = connection.query_all(
        "SELECT relative_path, fingerprint_size, fingerprint_mtime_ns, fingerprint_ctime_ns, fingerprint_inode, "
        "fingerprint_device, fingerprint_hashed_at_ns, fingerprint_hash, fingerprint_binary FROM file_states "
        "WHERE project_id = ?1 AND fingerprint_hash IS NOT NULL",
        [](const sqlite::Row& row) -> Result<std::optional<std::pair<std::string, FileFingerprint>>> {
            auto path = row.text_or_none(0);
            auto hash = row.text_or_none(7);
            const auto stored = fingerprint_at(row, 1);
            // An empty optional is a successful value here, so the query goes on to the next row;
            // returning an error would lose the fingerprints of the whole project.
            if (!path || !hash || !stored) return std::nullopt;
            return std::pair{std::move(*path), FileFingerprint{.identity = stored->identity,
                                                               .hashed_at_ns = stored->hashed_at_ns,
                                                               .content_hash = std::move(*hash),
                                                               .is_binary = stored->is_binary}};
        },
        project_id);
    if (!rows) return fail(std::move(rows.error()));
    std::unordered_map<std::string, FileFingerprint> fingerprints;
    for (auto& row : *rows) {
        // Rows left out above are empty here and are passed over, so their paths are simply
        // missing from the map.
        if (row) fingerprints.insert_or_assign(std::move(row->first), std::move(row->second));
    }
    return fingerprints;
}

// One UPDATE runs per fingerprint and the first failure ends the loop. No transaction is opened
// here, so updates made before the failure stay unless the caller's own transaction undoes them.
// An empty list succeeds without touching the table.
Result<void> FileStateRepository::record_fingerprints(
    sqlite::Connection& connection, std::string_view project_id,
    const std::vector<std::pair<std::string, FileFingerprint>>& fingerprints) {
    for (const auto& [path, fingerprint] : fingerprints) {
        const FileIdentity& identity = fingerprint.identity;
        // Unsigned values keep their bits in SQLite's signed integers.
        auto stored = connection.run(
            "UPDATE file_states SET fingerprint_size = ?3, fingerprint_mtime_ns = ?4, fingerprint_ctime_ns = ?5, "
            "fingerprint_inode = ?6, fingerprint_device = ?7, fingerprint_hashed_at_ns = ?8, fingerprint_hash = ?9, "
            "fingerprint_binary = ?10 WHERE project_id = ?1 AND relative_path = ?2",
            project_id, path, static_cast<std::int64_t>(identity.size_bytes), identity.modified_ns,
            identity.changed_ns, static_cast<std::int64_t>(identity.inode), static_cast<std::int64_t>(identity.device),
            fingerprint.hashed_at_ns, fingerprint.content_hash, fingerprint.is_binary);
        if (!stored) return stored;
    }
    return {};
}

// Clearing the hash is enough: one read selects only rows whose hash is not NULL, and the planning
// read takes no fingerprint without a hash text. The numbers stay in the row until the next
// recording overwrites them.
Result<void> FileStateRepository::forget_fingerprints(sqlite::Connection& connection, std::string_view project_id) {
    return connection.run("UPDATE file_states SET fingerprint_hash = NULL WHERE project_id = ?1", project_id);
}

}  // namespace quillset

#undef SELECT_FILE_STATES
