#include "core/service/context/context_index.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/domain/context.hpp"
#include "core/storage/repository/context_resource_repo.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/tracked_context_repo.hpp"

namespace quillset {

namespace {

// Whether the stored row already says what a fresh enrolment of the scanned file would.
bool row_matches(const ContextResource& row, const ScannedResource& found) {
    return row.is_active && !row.metadata_json && row.resource_type == found.resource_type &&
           row.content_hash == found.content_hash &&
           row.size_bytes == static_cast<std::int64_t>(found.size_bytes);
}

// Transactions of at most `kWritesPerChunk` writes each, the database lock
// given up between them so another user of the database waits for one chunk
// at most, never for the whole enrolment of a large project.
class ChunkedWrites {
public:
    static constexpr int kWritesPerChunk = 200;

    explicit ChunkedWrites(DatabaseHandle& db) : db_(db) {}

    // The connection in an open transaction, for the next `writes` writes.
    Result<sqlite::Connection*> next(int writes = 1) {
        if (transaction_ && written_ + writes > kWritesPerChunk) {
            if (auto committed = commit(); !committed) return fail(std::move(committed.error()));
        }
        if (!transaction_) {
            lock_.emplace(db_.lock());
            auto begun = sqlite::Transaction::begin(lock_->connection());
            if (!begun) {
                lock_.reset();
                return fail(std::move(begun.error()));
            }
            transaction_.emplace(std::move(*begun));
            written_ = 0;
        }
        written_ += writes;
        return &lock_->connection();
    }

    Result<void> commit() {
        if (!transaction_) return {};
        auto committed = transaction_->commit();
        transaction_.reset();
        lock_->hand_over();
        lock_.reset();
        return committed;
    }

private:
    DatabaseHandle& db_;
    std::optional<DatabaseHandle::Lock> lock_;
    std::optional<sqlite::Transaction> transaction_;
    int written_ = 0;
};

}  // namespace

Result<void> enrol_scanned_resources(DatabaseHandle& db, std::string_view project_id, const ContextScanResult& scan,
                                     const std::vector<std::pair<std::string, FileFingerprint>>& learned,
                                     const Clock& clock) {
    ChunkedWrites writes(db);
    // What is stored is read list by list, each in a hold of its own.
    const auto read = [&](const auto& query) -> Result<void> {
        auto connection = writes.next(0);
        if (!connection) return fail(std::move(connection.error()));
        query(**connection);
        return writes.commit();
    };
    std::optional<std::vector<ContextResource>> stored_rows;
    std::unordered_set<std::string> tracked_active;
    std::unordered_set<std::string> stated;  // only files with a state keep a fingerprint
    auto reads = read([&](sqlite::Connection& connection) {
        if (auto rows = ContextResourceRepository::list_index_rows(connection, project_id)) {
            stored_rows = std::move(*rows);
        }
    });
    if (reads) {
        reads = read([&](sqlite::Connection& connection) {
            if (auto tracked = TrackedContextRepository::list_for_project(connection, project_id)) {
                for (TrackedContext& row : *tracked) {
                    if (row.is_active) tracked_active.insert(std::move(row.relative_path));
                }
            }
        });
    }
    if (reads) {
        reads = read([&](sqlite::Connection& connection) {
            if (auto paths = FileStateRepository::list_paths(connection, project_id)) {
                stated.insert(std::make_move_iterator(paths->begin()), std::make_move_iterator(paths->end()));
            }
        });
    }
    if (!reads) return reads;
    std::unordered_map<std::string_view, const ContextResource*> stored;
    if (stored_rows) {
        for (const ContextResource& row : *stored_rows) stored.emplace(row.relative_path, &row);
    }

    // Each file's rows go in one chunk, so a reader sees every file enrolled
    // whole or not yet; the paths gone from the folder go last.
    std::optional<AppError> failure;
    std::unordered_set<std::string_view> scanned;
    for (const ScannedResource& found : scan.resources) {
        scanned.insert(found.relative_path);
        const auto row = stored.find(found.relative_path);
        const bool resource_stale = row == stored.end() || !row_matches(*row->second, found);
        const bool untracked = !tracked_active.contains(found.relative_path);
        if (!resource_stale && !untracked) continue;
        auto connection = writes.next(2);
        if (!connection) return fail(std::move(connection.error()));
        if (resource_stale) {
            auto resource = ContextResource::create(project_id, found.relative_path, found.resource_type,
                                                    found.content_hash, static_cast<std::int64_t>(found.size_bytes),
                                                    std::nullopt, clock);
            if (!resource) {
                failure = std::move(resource.error());
                break;
            }
            (void)ContextResourceRepository::upsert(**connection, *resource);
        }
        if (untracked) {
            if (auto tracked = TrackedContext::create(project_id, found.relative_path, clock)) {
                (void)TrackedContextRepository::set_active(**connection, *tracked);
            }
        }
    }
    for (const auto& [path, fingerprint] : learned) {
        if (!stated.contains(path)) continue;
        auto connection = writes.next();
        if (!connection) return fail(std::move(connection.error()));
        (void)FileStateRepository::record_fingerprints(**connection, project_id, {{path, fingerprint}});
    }
    if (!failure && stored_rows) {
        for (const ContextResource& row : *stored_rows) {
            if (scanned.contains(row.relative_path)) continue;
            auto connection = writes.next(2);
            if (!connection) return fail(std::move(connection.error()));
            (void)ContextResourceRepository::remove(**connection, project_id, row.relative_path);
            (void)TrackedContextRepository::remove(**connection, project_id, row.relative_path);
        }
    }
    if (auto committed = writes.commit(); !committed) return committed;
    if (failure) return fail(std::move(*failure));
    return {};
}

}  // namespace quillset
