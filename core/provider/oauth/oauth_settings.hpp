#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json/record.hpp"
#include "core/domain/project.hpp"

namespace quillset {

// The OAuth client settings. Every call reads the environment and the ".env"
// files afresh, so an edited ".env" takes effect at the next sign-in.

inline constexpr std::string_view kGitHubClientIdVariable = "QUILLSET_GITHUB_CLIENT_ID";
inline constexpr std::string_view kGoogleClientIdVariable = "QUILLSET_GOOGLE_CLIENT_ID";
inline constexpr std::string_view kGoogleClientSecretVariable = "QUILLSET_GOOGLE_CLIENT_SECRET";
inline constexpr std::string_view kDropboxClientIdVariable = "QUILLSET_DROPBOX_CLIENT_ID";
inline constexpr std::string_view kDropboxClientSecretVariable = "QUILLSET_DROPBOX_CLIENT_SECRET";

// The client identifiers built into this build (public values, never secrets).
std::string_view builtin_github_client_id();
std::string_view builtin_google_client_id();
std::string builtin_dropbox_client_id();

// Values that mark an identifier as not filled in.
inline constexpr std::string_view kGitHubClientIdPlaceholder = "Ov23liautoquillset";
inline constexpr std::string_view kGoogleClientIdPlaceholder =
    "000000000000-quillset-desktop.apps.googleusercontent.com";
inline constexpr std::string_view kDropboxClientIdPlaceholder = "quillset-desktop-dropbox";

// The environment variable, trimmed, when it is valid UTF-8 and not blank;
// else the first non-empty value of a "NAME=value" line in ".env", "../.env"
// and "desktop/.env" below `base` (the working directory by default).
// Unreadable or non-UTF-8 files are skipped; never fails.
std::optional<std::string> read_env_setting(std::string_view name);
std::optional<std::string> read_env_setting(std::string_view name, const std::filesystem::path& base);

// The setting, else the built-in identifier; trimmed; none when empty or the placeholder.
std::optional<std::string> github_client_id();
std::optional<std::string> google_client_id();
std::optional<std::string> dropbox_client_id();
// The setting, trimmed; none when empty. There is no built-in secret.
std::optional<std::string> google_client_secret();
std::optional<std::string> dropbox_client_secret();

// Whether a provider can be signed in to with this build and these settings.
struct ProviderConfigStatus {
    ProviderType provider_type = ProviderType::GitHub;
    bool is_configured = false;
    std::string status_label;
    std::string details;

    // {"providerType", "isConfigured", "statusLabel", "details"}
    static const json::Record<ProviderConfigStatus>& json_record();

    bool operator==(const ProviderConfigStatus&) const = default;
};

// Always four entries: github, google_drive, dropbox, icloud_drive.
std::vector<ProviderConfigStatus> provider_config_statuses();

}  // namespace quillset
