#include "core/service/sync/kept_store_looks.hpp"

#include "core/common/unicode.hpp"
#include "core/logging/log.hpp"
#include "core/storage/repository/store_look_repo.hpp"

namespace quillset {

namespace {

constexpr std::string_view kLogTarget = "quillset_core::sync_service";

}  // namespace

std::shared_ptr<const StoreLook> StoreLookCache::find(const std::string& connection_id,
                                                      std::string_view project_key) const {
    std::lock_guard lock(mutex_);
    const auto found = looks_.find({connection_id, std::string(project_key)});
    return found == looks_.end() ? nullptr : found->second;
}

void StoreLookCache::put(const std::string& connection_id, std::string_view project_key,
                         std::shared_ptr<const StoreLook> look) {
    std::lock_guard lock(mutex_);
    looks_.insert_or_assign({connection_id, std::string(project_key)}, std::move(look));
}

std::shared_ptr<const StoreLook> KeptStoreLooks::recall(std::string_view project_key) {
    if (auto cached = cache_->find(connection_id_, project_key)) return cached;
    auto lock = db_->lock();
    auto found = StoreLookRepository::find(lock.connection(), connection_id_, project_key);
    if (!found) {
        log_warn(kLogTarget, "Could not read the last look at '{}' in the store: {}", unicode::decode_lossy(project_key),
                 found.error().message);
        return nullptr;
    }
    if (!*found) return nullptr;
    auto look = std::make_shared<const StoreLook>(std::move(**found));
    cache_->put(connection_id_, project_key, look);
    return look;
}

void KeptStoreLooks::keep(std::string_view project_key, StoreLook look) {
    auto before = recall(project_key);
    if (before && *before == look) return;
    auto kept = std::make_shared<const StoreLook>(std::move(look));
    auto lock = db_->lock();
    sqlite::Connection& connection = lock.connection();
    auto written = [&]() -> Result<void> {
        auto transaction = sqlite::Transaction::begin(connection);
        if (!transaction) return fail(std::move(transaction.error()));
        auto replaced = StoreLookRepository::replace(connection, connection_id_, project_key, before.get(), *kept);
        if (!replaced) return replaced;
        return transaction->commit();
    }();
    if (!written) {
        log_warn(kLogTarget, "Could not keep the look at '{}' in the store: {}", unicode::decode_lossy(project_key),
                 written.error().message);
        return;
    }
    cache_->put(connection_id_, project_key, std::move(kept));
}

}  // namespace quillset
