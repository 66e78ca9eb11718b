#pragma once

#include <string>

#include "core/common/json/record.hpp"
#include "core/platform/app_config.hpp"

namespace quillset {

// What the About views show: {"name", "version", "deviceId", "dataDir"}.
struct AppInfo {
    std::string name;
    std::string version;
    std::string device_id;
    std::string data_dir;  // lossy: bytes that are not UTF-8 show as U+FFFD

    static const json::Record<AppInfo>& json_record();
    bool operator==(const AppInfo&) const = default;
};

AppInfo app_info(const AppConfig& config);

}  // namespace quillset
