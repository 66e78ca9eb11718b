#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/provider/store_looks.hpp"
#include "core/storage/db.hpp"

namespace quillset {

// The store looks this program read or kept, by storage connection and
// project key, so a resident program reads each from the database once.
class StoreLookCache {
public:
    std::shared_ptr<const StoreLook> find(const std::string& connection_id, std::string_view project_key) const;
    void put(const std::string& connection_id, std::string_view project_key, std::shared_ptr<const StoreLook> look);

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<const StoreLook>> looks_;
};

// One storage connection's looks, kept in the database (`store_looks`) and
// in the program's cache. Takes the database lock itself, for the length of
// one read or one transaction.
class KeptStoreLooks final : public StoreLooks {
public:
    KeptStoreLooks(std::shared_ptr<DatabaseHandle> db, std::shared_ptr<StoreLookCache> cache, std::string connection_id)
        : db_(std::move(db)), cache_(std::move(cache)), connection_id_(std::move(connection_id)) {}

    std::shared_ptr<const StoreLook> recall(std::string_view project_key) override;
    void keep(std::string_view project_key, StoreLook look) override;

private:
    std::shared_ptr<DatabaseHandle> db_;
    std::shared_ptr<StoreLookCache> cache_;
    std::string connection_id_;
};

}  // namespace quillset
