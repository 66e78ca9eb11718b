#include "core/service/app_info.hpp"

#include "core/common/app_version.hpp"
#include "core/common/json/codec.hpp"
#include "core/common/unicode.hpp"

namespace quillset {

const json::Record<AppInfo>& AppInfo::json_record() {
    static const auto record = json::Record<AppInfo>("AppInfo")
                                   .required("name", &AppInfo::name)
                                   .required("version", &AppInfo::version)
                                   .required("deviceId", &AppInfo::device_id)
                                   .required("dataDir", &AppInfo::data_dir);
    return record;
}

AppInfo app_info(const AppConfig& config) {
    return AppInfo{std::string(kProductName), std::string(app_version()), config.device_id,
                   unicode::decode_lossy(config.data_dir.native())};
}

}  // namespace quillset
