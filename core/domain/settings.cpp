/*
 * Creates the user's settings and converts them to and from compact JSON. Both directions go
 * through the one table in json_record, so a key changed there changes what is written and what is
 * accepted, including texts written earlier.
 */
#include "core/domain/settings.hpp"

#include "core/domain/record_json.hpp"

namespace quillset {

UserSettings UserSettings::default_value(const Clock& clock) {
    UserSettings settings;
    // The time comes from the given clock, so a caller can fix it; the other fields keep what
    // default construction gives.
    settings.updated_at = clock.now();
    return settings;
}

// No per-field defaults: a missing key fails the whole read.
const json::Record<UserSettings>& UserSettings::json_record() {
    static const auto record = json::Record<UserSettings>("UserSettings")
                                   .required("minimizeToTrayOnClose", &UserSettings::minimize_to_tray_on_close)
                                   .required("notificationsEnabled", &UserSettings::notifications_enabled)
                                   .required("notifyOnConflict", &UserSettings::notify_on_conflict)
                                   .required("notifyOnAuthExpiry", &UserSettings::notify_on_auth_expiry)
                                   .required("notifyOnProjectDiscovery", &UserSettings::notify_on_project_discovery)
                                   .required("autoStartOnLogin", &UserSettings::auto_start_on_login)
                                   .required("updatedAt", &UserSettings::updated_at);
    return record;
}

std::string UserSettings::serialize() const { return *json::write_compact(*this); }

Result<UserSettings> UserSettings::from_json(std::string_view text) { return record_json::read<UserSettings>(text); }

}  // namespace quillset
