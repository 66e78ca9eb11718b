#include "core/service/sync/owed_put_backs.hpp"

#include <algorithm>

#include "core/common/unicode.hpp"
#include "core/logging/log.hpp"
#include "core/service/sync/local_copy.hpp"
#include "core/service/sync_steps.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/owed_put_back_repo.hpp"

namespace quillset::owed_put_backs {

namespace {

using sync_steps::kLogTarget;

std::string connection_of(const Project& project) { return project.storage_connection_id.value_or(""); }

}  // namespace

std::optional<AppError> keep_owed(const CoreServiceContainer& container, const Project& project,
                                  const ChangeBatchOutcome& outcome) {
    if (!outcome.put_back_error) return std::nullopt;
    auto kept = sync_steps::settle_in_transaction(container, [&](sqlite::Connection& connection) {
        return OwedPutBackRepository::keep(connection, project.id, connection_of(project), outcome.owed_put_backs);
    });
    if (!kept) log_warn(kLogTarget, "Could not keep the put-backs a batch owes: {}", kept.error().message);
    return outcome.put_back_error;
}

Result<void> forget_moved_on(sqlite::Connection& connection, const Project& project,
                             const std::vector<std::string>& moved_on, const std::vector<OwedPutBack>& owed) {
    for (const std::string& path : moved_on) {
        if (std::ranges::any_of(owed, [&](const OwedPutBack& own) { return own.relative_path == path; })) continue;
        if (auto done = OwedPutBackRepository::forget_path(connection, project.id, connection_of(project), path);
            !done) {
            return done;
        }
    }
    return {};
}

Result<void> settle(const CoreServiceContainer& container, const Project& project, StorageProvider& provider,
                    std::string_view key) {
    auto owed = [&] {
        auto lock = container.db().lock();
        return OwedPutBackRepository::list(lock.connection(), project.id, connection_of(project));
    }();
    if (!owed) return fail(std::move(owed.error()));
    for (const OwedPutBack& put_back : *owed) {
        const std::string shown = unicode::decode_lossy(put_back.relative_path);
        auto settled = provider.put_back(key, put_back, local_copy(project, put_back.relative_path, put_back.content_hash));
        if (!settled) {
            sync_steps::record_run_failure(container, project,
                                           "Sync failed to put back listed bytes: " + settled.error().message);
            return fail(std::move(settled.error()));
        }
        if (!*settled) {
            log_info(kLogTarget, "Not putting back '{}' now: this device's copy changed since its manifest listed it, "
                     "or the time to put it back is over", shown);
            continue;
        }
        auto forgotten = sync_steps::settle_in_transaction(container, [&](sqlite::Connection& connection) {
            return OwedPutBackRepository::forget(connection, project.id, connection_of(project), put_back);
        });
        if (!forgotten) {
            log_warn(kLogTarget, "Could not forget the settled put-back of '{}': {}", shown, forgotten.error().message);
        } else {
            log_info(kLogTarget, "The store holds what the manifest lists for '{}' again, or the path moved on", shown);
        }
    }
    return {};
}

bool give_up_taken_in(const CoreServiceContainer& container, const Project& project, const VersionedManifest& read) {
    if (read.store_edits.empty()) return false;
    auto owed = [&] {
        auto lock = container.db().lock();
        return OwedPutBackRepository::list(lock.connection(), project.id, connection_of(project));
    }();
    if (!owed || owed->empty()) return false;
    bool forgotten_any = false;
    for (const OwedPutBack& put_back : *owed) {
        const bool taken_in = std::ranges::any_of(
            read.store_edits, [&](const StoreEdit& edit) { return edit.relative_path == put_back.relative_path; });
        if (!taken_in) continue;
        auto given_up = sync_steps::settle_in_transaction(container, [&](sqlite::Connection& connection) -> Result<void> {
            if (auto forgotten = OwedPutBackRepository::forget(connection, project.id, connection_of(project), put_back);
                !forgotten) {
                return forgotten;
            }
            return sync_steps::as_void(FileStateRepository::remove(connection, project.id, put_back.relative_path));
        });
        const std::string shown = unicode::decode_lossy(put_back.relative_path);
        if (!given_up) {
            log_warn(kLogTarget, "Could not give up the put-back of '{}': {}", shown, given_up.error().message);
        } else {
            forgotten_any = true;
            log_info(kLogTarget, "The store's bytes of '{}' were taken in as a change made there; this device's copy "
                     "meets them as its own edit", shown);
        }
    }
    return forgotten_any;
}

}  // namespace quillset::owed_put_backs
