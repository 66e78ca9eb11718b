#include "core/domain/settings.hpp"

#include <nlohmann/json.hpp>

namespace quillset {

UserSettings UserSettings::default_value(const Clock& clock) {
    UserSettings settings;
    settings.updated_at = clock.now();
    return settings;
}

std::string UserSettings::serialize() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["minimizeToTrayOnClose"] = minimize_to_tray_on_close;
    object["notificationsEnabled"] = notifications_enabled;
    object["notifyOnConflict"] = notify_on_conflict;
    object["notifyOnAuthExpiry"] = notify_on_auth_expiry;
    object["notifyOnProjectDiscovery"] = notify_on_project_discovery;
    object["autoStartOnLogin"] = auto_start_on_login;
    object["updatedAt"] = updated_at.to_json_text();
    return object.dump();
}

}  // namespace quillset
