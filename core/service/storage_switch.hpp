#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/common/error.hpp"
#include "core/common/json/record.hpp"
#include "core/domain/transfer_modes.hpp"
#include "core/service/core_service_container.hpp"

namespace quillset {

struct StorageSwitchResult {
    bool success = true;  // failures are errors, never results
    std::string project_id;
    std::string new_storage_connection_id;
    MigrationMode migration_mode = MigrationMode::Migrate;
    std::uint64_t migrated_file_count = 0;  // files placed in the uploaded batch
    std::string message;

    // success, projectId, newStorageConnectionId, migrationMode, migratedFileCount, message.
    static const json::Record<StorageSwitchResult>& json_record();
    std::expected<std::string, json::WriteError> to_json_text() const;
    bool operator==(const StorageSwitchResult&) const = default;
};

// Points the project at the target connection. "start_fresh" forgets the
// project's synchronized base and connects nothing. "migrate" first uploads
// every indexed context file that reads (large files as their bytes; files
// that are not text are left out) with the manifest listing exactly those,
// hashed from the bytes sent, in one batch that commits only against the
// manifest it read; the project is re-pointed only once the store took it.
// The project row is read again just before it is written, so a pause or a
// policy change made meanwhile stays. Takes no sync guard.
Result<StorageSwitchResult> switch_storage_provider(const CoreServiceContainer& container, std::string_view project_id,
                                                    std::string_view target_connection_id, MigrationMode mode);

}  // namespace quillset
