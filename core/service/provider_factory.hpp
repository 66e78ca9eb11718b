#pragma once

#include <memory>

#include "core/domain/error.hpp"
#include "core/domain/project.hpp"
#include "core/sync/provider/storage_provider.hpp"

namespace quillset {

// A fresh, not connected provider for a stored connection. Reads no secret:
// a provider loads its own when it connects. Each provider type adds its case
// here as it arrives; a type whose provider this build lacks is a provider error.
Result<std::unique_ptr<StorageProvider>> create_provider(const StorageConnection& connection);

}  // namespace quillset
