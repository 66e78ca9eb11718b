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

}  // namespace

Result<void> enrol_scanned_resources(sqlite::Connection& connection, std::string_view project_id,
                                     const ContextScanResult& scan,
                                     const std::vector<std::pair<std::string, FileFingerprint>>& learned,
                                     const Clock& clock) {
    auto transaction = sqlite::Transaction::begin(connection);
    if (!transaction) return fail(std::move(transaction.error()));

    auto stored_rows = ContextResourceRepository::list_for_project(connection, project_id);
    std::unordered_map<std::string_view, const ContextResource*> stored;
    if (stored_rows) {
        for (const ContextResource& row : *stored_rows) stored.emplace(row.relative_path, &row);
    }
    std::unordered_set<std::string> tracked_active;
    if (auto tracked = TrackedContextRepository::list_for_project(connection, project_id)) {
        for (TrackedContext& row : *tracked) {
            if (row.is_active) tracked_active.insert(std::move(row.relative_path));
        }
    }

    std::optional<AppError> failure;
    std::unordered_set<std::string_view> scanned;
    for (const ScannedResource& found : scan.resources) {
        const auto row = stored.find(found.relative_path);
        if (row == stored.end() || !row_matches(*row->second, found)) {
            auto resource = ContextResource::create(project_id, found.relative_path, found.resource_type,
                                                    found.content_hash, static_cast<std::int64_t>(found.size_bytes),
                                                    std::nullopt, clock);
            if (!resource) {
                failure = std::move(resource.error());
                break;
            }
            (void)ContextResourceRepository::upsert(connection, *resource);
        }
        if (!tracked_active.contains(found.relative_path)) {
            if (auto tracked = TrackedContext::create(project_id, found.relative_path, clock)) {
                (void)TrackedContextRepository::set_active(connection, *tracked);
            }
        }
        scanned.insert(found.relative_path);
    }

    if (!failure && stored_rows) {
        for (const ContextResource& row : *stored_rows) {
            if (scanned.contains(row.relative_path)) continue;
            (void)ContextResourceRepository::remove(connection, project_id, row.relative_path);
            (void)TrackedContextRepository::remove(connection, project_id, row.relative_path);
        }
    }
    (void)FileStateRepository::record_fingerprints(connection, project_id, learned);
    if (auto committed = transaction->commit(); !committed) return committed;
    if (failure) return fail(std::move(*failure));
    return {};
}

}  // namespace quillset
