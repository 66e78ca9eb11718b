#include "core/provider/storage_provider.hpp"

#include <fmt/format.h>

#include "core/common/unicode.hpp"

namespace quillset {

Result<bool> StorageProvider::is_initialized() { return false; }

Result<void> StorageProvider::initialize() { return {}; }

Result<std::vector<std::string>> StorageProvider::discover_projects() { return std::vector<std::string>{}; }

AppError provider_not_connected_error(ProviderType type) {
    std::string_view name;
    switch (type) {
        case ProviderType::GitHub: name = "GitHub"; break;
        case ProviderType::GoogleDrive: name = "Google Drive"; break;
        case ProviderType::ICloudDrive: name = "iCloud Drive"; break;
        case ProviderType::Dropbox: name = "Dropbox"; break;
    }
    return AppError::provider(fmt::format("{} provider is not connected", name));
}

std::string project_key(const Project& project) {
    // A blank identity would name no folder at all; the id always does.
    if (project.canonical_identity && !unicode::trim(*project.canonical_identity).empty()) {
        return *project.canonical_identity;
    }
    return project.id;
}

}  // namespace quillset
