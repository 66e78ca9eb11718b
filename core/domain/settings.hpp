#pragma once

#include <string>
#include <string_view>

#include "core/common/json/record.hpp"
#include "core/common/time.hpp"
#include "core/common/error.hpp"

namespace quillset {

// The user's application-wide settings, stored as one JSON text.
struct UserSettings {
    bool minimize_to_tray_on_close = true;
    bool notifications_enabled = true;
    bool notify_on_conflict = true;
    bool notify_on_auth_expiry = true;
    bool notify_on_project_discovery = true;
    bool auto_start_on_login = false;
    Timestamp updated_at;

    // Five switches on, start at login off, updated now.
    static UserSettings default_value(const Clock& clock = SystemClock::instance());

    // The stored form: the seven members in order, compact.
    std::string serialize() const;
    // An object with all seven keys (others skipped), or an array of exactly seven values.
    static Result<UserSettings> from_json(std::string_view text);

    static const json::Record<UserSettings>& json_record();

    bool operator==(const UserSettings&) const = default;
};

}  // namespace quillset
