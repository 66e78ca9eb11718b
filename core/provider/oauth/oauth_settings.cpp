/*
 * Looks up OAuth client settings and reports which storage providers can be used with them. A
 * setting comes from the process environment or else from the first .env file that has a value;
 * client IDs then fall back to the one built in, while secrets have no fallback. The status list
 * is derived from the client IDs alone. Nothing is cached, so each call reads the sources again.
 */
#include "core/provider/oauth/oauth_settings.hpp"

#include "core/common/posix_file.hpp"
#include "core/common/unicode.hpp"
#include "core/common/environment.hpp"

#ifndef QUILLSET_BUILTIN_GITHUB_CLIENT_ID
#error "QUILLSET_BUILTIN_GITHUB_CLIENT_ID is a build setting (core/CMakeLists.txt)"
#endif

namespace quillset {
namespace {

// Removes repeated quotes and does not need them to pair up: a value with just an opening quote
// loses it as well.
std::string_view strip_all(std::string_view text, char quote) {
    while (text.starts_with(quote)) text.remove_prefix(1);
    while (text.ends_with(quote)) text.remove_suffix(1);
    return text;
}

// The first non-empty value of a "name=value" line. No escapes, expansion or
// trailing comments: the value is the rest of the line, unquoted.
std::optional<std::string> find_in_env_file(std::string_view content, std::string_view name) {
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        std::string_view line = content.substr(start, end - start);
        // Steps over the line feed. After a last line without one, this lies past the end of the
        // content and finishes the loop.
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);

        line = unicode::trim(line);
        if (line.empty() || line.starts_with('#')) continue;
        // Splits at the first equals sign, so a value may contain more of them: "A=b=c" gives
        // "b=c".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        // The whole left side must match, so a line written as "export NAME=value" is not found
        // under NAME.
        if (unicode::trim(line.substr(0, equals)) != name) continue;

        std::string_view value = unicode::trim(line.substr(equals + 1));
        // Double quotes go first, then single ones, so single quotes inside double ones are both
        // removed, while double quotes inside single ones stay. The second trim drops spaces that
        // were inside the quotes.
        value = strip_all(value, '"');
        value = strip_all(value, '\'');
        value = unicode::trim(value);
        // An empty value does not end the search; a later line with the same name can still supply
        // one.
        if (!value.empty()) return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::string> client_id(std::string_view variable, std::string fallback, std::string_view placeholder) {
    // The fallback applies when the setting is absent altogether. A setting that holds the
    // placeholder is not replaced by the built-in ID but gives no ID at all.
    const std::string value = read_env_setting(variable).value_or(std::move(fallback));
    const std::string_view trimmed = unicode::trim(value);
    if (trimmed.empty() || trimmed == placeholder) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> client_secret(std::string_view variable) {
    auto value = read_env_setting(variable);
    if (!value) return std::nullopt;
    const std::string_view trimmed = unicode::trim(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

std::string_view builtin_github_client_id() { return QUILLSET_BUILTIN_GITHUB_CLIENT_ID; }
std::string_view builtin_google_client_id() { return QUILLSET_BUILTIN_GOOGLE_CLIENT_ID; }
std::string builtin_dropbox_client_id() { return std::string(QUILLSET_BUILTIN_DROPBOX_CLIENT_ID); }

std::optional<std::string> read_env_setting(std::string_view name) {
    // Taking an error code keeps current_path from throwing, for instance when the working
    // directory has been deleted; the search then uses "." as its base.
    std::error_code error;
    std::filesystem::path base = std::filesystem::current_path(error);
    if (error) base = ".";
    return read_env_setting(name, base);
}

std::optional<std::string> read_env_setting(std::string_view name, const std::filesystem::path& base) {
    const std::string variable(name);
    // A variable that is set but blank counts as unset, so the files are still searched.
    if (auto value = environment_text(variable.c_str())) {
        const std::string_view trimmed = unicode::trim(*value);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    // Tried in this order relative to `base`, and the first file with a non-empty value wins. A
    // file that cannot be read or is not valid UTF-8 is skipped as a whole.
    for (const char* file : {".env", "../.env", "desktop/.env"}) {
        auto content = read_whole_file(base / file);
        if (!content || !unicode::is_valid_utf8(*content)) continue;
        if (auto value = find_in_env_file(*content, name)) return value;
    }
    return std::nullopt;
}

std::optional<std::string> github_client_id() {
    return client_id(kGitHubClientIdVariable, std::string(builtin_github_client_id()), kGitHubClientIdPlaceholder);
}

std::optional<std::string> google_client_id() {
    return client_id(kGoogleClientIdVariable, std::string(builtin_google_client_id()), kGoogleClientIdPlaceholder);
}

std::optional<std::string> dropbox_client_id() {
    return client_id(kDropboxClientIdVariable, builtin_dropbox_client_id(), kDropboxClientIdPlaceholder);
}

std::optional<std::string> google_client_secret() { return client_secret(kGoogleClientSecretVariable); }
std::optional<std::string> dropbox_client_secret() { return client_secret(kDropboxClientSecretVariable); }

const json::Record<ProviderConfigStatus>& ProviderConfigStatus::json_record() {
    // Built once, on the first call. The strings are the JSON keys, so renaming one changes the
    // serialized form.
    static const auto record = json::Record<ProviderConfigStatus>("ProviderConfigStatus")
                                   .required("providerType", &ProviderConfigStatus::provider_type)
                                   .required("isConfigured", &ProviderConfigStatus::is_configured)
                                   .required("statusLabel", &ProviderConfigStatus::status_label)
                                   .required("details", &ProviderConfigStatus::details);
    return record;
}

// Gives one entry per provider in a fixed order. GitHub counts as configured with or without a
// client ID, because a personal access token needs none; the ID just changes the label and
// details.
std::vector<ProviderConfigStatus> provider_config_statuses() {
    std::vector<ProviderConfigStatus> statuses;
    if (github_client_id()) {
        statuses.push_back({ProviderType::GitHub, true, "CONFIGURED (Device Flow & PAT)",
                            "GitHub OAuth Device Flow and Personal Access Tokens are ready for authentication."});
    } else {
        statuses.push_back({ProviderType::GitHub, true, "CONFIGURED (PAT Mode)",
                            "GitHub Personal Access Token (PAT) authentication is available. Set "
                            "QUILLSET_GITHUB_CLIENT_ID to also enable 1-click Device Flow."});
    }
    if (google_client_id()) {
        statuses.push_back({ProviderType::GoogleDrive, true, "CONFIGURED",
                            "Google Drive OAuth 2.0 PKCE desktop integration is configured."});
    } else {
        statuses.push_back({ProviderType::GoogleDrive, false, "NOT CONFIGURED",
                            "Google Drive integration is not configured in this Quillset build. Set "
                            "QUILLSET_GOOGLE_CLIENT_ID in your environment to enable."});
    }
    if (dropbox_client_id()) {
        statuses.push_back(
            {ProviderType::Dropbox, true, "CONFIGURED", "Dropbox App Folder PKCE integration is configured."});
    } else {
        statuses.push_back({ProviderType::Dropbox, false, "NOT CONFIGURED",
                            "Dropbox integration is not configured in this Quillset build. Set "
                            "QUILLSET_DROPBOX_CLIENT_ID in your environment to enable."});
    }
    // Added without any lookup, as no setting can make this provider available here.
    statuses.push_back({ProviderType::ICloudDrive, false, "UNAVAILABLE (macOS Only)",
                        "iCloud Drive is only natively supported on macOS. On Linux/Windows, consider using a "
                        "manually configured local folder or selecting a different storage provider (GitHub, Google "
                        "Drive, Dropbox)."});
    return statuses;
}

}  // namespace quillset
