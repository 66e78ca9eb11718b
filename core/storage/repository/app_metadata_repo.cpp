#include "core/storage/repository/app_metadata_repo.hpp"

#include <limits>

#include "core/storage/repository/project_repo.hpp"
#include "core/storage/repository/storage_connection_repo.hpp"

namespace quillset {

namespace {

Result<void> put_value(sqlite::Connection& connection, std::string_view key, std::string_view value) {
    return connection.run(
        "INSERT INTO app_metadata (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        key, value);
}

// ASCII digits behind at most one "+", within 0..4294967295.
std::optional<std::uint32_t> parse_version(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

Result<std::optional<std::string>> AppMetadataRepository::get_value(sqlite::Connection& connection,
                                                                    std::string_view key) {
    return connection.query_first("SELECT value FROM app_metadata WHERE key = ?1",
                                  [](const sqlite::Row& row) { return row.text(0); }, key);
}

Result<UserSettings> AppMetadataRepository::get_user_settings(sqlite::Connection& connection) {
    auto stored = get_value(connection, kUserSettingsKey);
    if (!stored) return fail(std::move(stored.error()));
    if (*stored) {
        if (auto settings = UserSettings::from_json(**stored)) return std::move(*settings);
    }
    return UserSettings::default_value();
}

Result<void> AppMetadataRepository::save_user_settings(sqlite::Connection& connection, const UserSettings& settings) {
    return put_value(connection, kUserSettingsKey, settings.serialize());
}

Result<std::uint32_t> AppMetadataRepository::get_onboarding_version(sqlite::Connection& connection) {
    auto stored = get_value(connection, kOnboardingVersionKey);
    if (!stored) return fail(std::move(stored.error()));
    if (*stored) return parse_version(**stored).value_or(0);

    // A list that fails counts as empty.
    auto projects = ProjectRepository::list(connection);
    auto connections = StorageConnectionRepository::list(connection);
    const bool has_projects = projects && !projects->empty();
    const bool has_connections = connections && !connections->empty();
    if (!has_projects && !has_connections) return 0U;
    if (auto saved = set_onboarding_version(connection, 1); !saved) return fail(std::move(saved.error()));
    return 1U;
}

Result<void> AppMetadataRepository::set_onboarding_version(sqlite::Connection& connection, std::uint32_t version) {
    return put_value(connection, kOnboardingVersionKey, std::to_string(version));
}

}  // namespace quillset
