#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.hpp"
#include "core/domain/settings.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// The key/value store `app_metadata`: the user's settings and the onboarding
// version. The caller holds the database lock.
struct AppMetadataRepository {
    static constexpr std::string_view kUserSettingsKey = "user_settings";
    static constexpr std::string_view kOnboardingVersionKey = "onboarding_version";

    static Result<std::optional<std::string>> get_value(sqlite::Connection& connection, std::string_view key);

    // Stored settings that are missing or unreadable give the defaults; nothing is written then.
    static Result<UserSettings> get_user_settings(sqlite::Connection& connection);
    // Stored as given; updatedAt is not touched.
    static Result<void> save_user_settings(sqlite::Connection& connection, const UserSettings& settings);

    // An unreadable stored value gives 0. With no value at all, an installation
    // that already has projects or connections is taken as onboarded: 1 is
    // stored and answered.
    static Result<std::uint32_t> get_onboarding_version(sqlite::Connection& connection);
    static Result<void> set_onboarding_version(sqlite::Connection& connection, std::uint32_t version);
};

}  // namespace quillset
