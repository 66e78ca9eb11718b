#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/common/error.hpp"
#include "core/common/json/record.hpp"

namespace quillset {

// The start-up configuration. Loaded once, before logging exists, and never
// changed afterwards.
struct AppConfig {
    std::filesystem::path data_dir;
    std::filesystem::path db_path;
    std::filesystem::path log_dir;
    std::string device_id;

    // The data directory is the override when given, else QUILLSET_DATA_DIR
    // (trimmed, ignored when blank), else `default_data_dir()`. Creates the
    // data directory and its "logs" folder, and the "device_id" file when it
    // holds no UUID.
    static Result<AppConfig> load(const std::optional<std::filesystem::path>& data_dir_override = std::nullopt);

    // {"dataDir", "dbPath", "logDir", "deviceId"}; a path that is not UTF-8 fails the write.
    static const json::Record<AppConfig>& json_record();

    bool operator==(const AppConfig&) const = default;
};

// ".quillset" under HOME, else under USERPROFILE.
Result<std::filesystem::path> default_data_dir();

}  // namespace quillset
