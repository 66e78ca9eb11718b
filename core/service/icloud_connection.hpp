#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.hpp"
#include "core/domain/project.hpp"
#include "core/provider/storage_provider.hpp"
#include "core/service/core_service_container.hpp"

namespace quillset {

inline constexpr std::string_view kICloudAccountName = "Apple iCloud Drive";

// Saves a new iCloud Drive connection over `custom_root` (used exactly as
// given; it must be absolute), else over the default folder under the home
// folder, and makes it the active one: every project on a connection that
// still exists follows it. The root is created when it can be; a folder that
// cannot be made shows later in the connection's health. Earlier iCloud
// connections stay, inactive. No secret is stored.
Result<StorageConnection> connect_icloud_drive(const CoreServiceContainer& container,
                                               const std::optional<std::string>& custom_root);

// The health of a stored connection's provider once it tried to connect; a
// failed connect is reported by the health itself, never as an error.
Result<ConnectionHealth> get_connected_health(const CoreServiceContainer& container, std::string_view connection_id);

}  // namespace quillset
