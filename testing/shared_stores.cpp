#include "testing/shared_stores.hpp"

#include <fstream>

#include "core/domain/validation.hpp"
#include "core/provider/icloud_drive/icloud_drive_provider.hpp"
#include "core/provider/icloud_drive/icloud_paths.hpp"
#include "core/service/provider_factory.hpp"
#include "testing/temp_dir.hpp"

namespace quillset::testing {

Result<std::unique_ptr<StorageProvider>> ICloudFolderStore::make_provider(const StorageConnection& connection) {
    auto made = create_provider(connection);
    if (made) {
        if (auto* folder = dynamic_cast<ICloudDriveProvider*>(made->get())) folder->use_clock(clock_);
    }
    return made;
}

std::map<std::string, std::string> ICloudFolderStore::stored_files(std::string_view project_key) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> files;
    const fs::path folder = root_.path() / kICloudProjectsFolder / normalize_relative_path(project_key).value_or("");
    std::error_code error;
    if (!fs::is_directory(folder, error)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        files[entry.path().lexically_relative(folder).generic_string()] = read_test_file(entry.path());
    }
    return files;
}

void ICloudFolderStore::write_in_store(std::string_view project_key, std::string_view relative_path, std::string bytes) {
    const auto path = root_.path() / kICloudProjectsFolder / normalize_relative_path(project_key).value_or("") /
                      std::string(relative_path);
    std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    out << bytes;
}

std::map<std::string, std::string> InMemorySharedStore::stored_files(std::string_view project_key) {
    auto projects = store_->contents();
    const auto found = projects.find(normalize_relative_path(project_key).value_or(std::string(project_key)));
    return found == projects.end() ? std::map<std::string, std::string>{} : found->second;
}

}  // namespace quillset::testing
