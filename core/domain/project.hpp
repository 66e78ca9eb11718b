#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/json/enums.hpp"
#include "core/common/json/record.hpp"
#include "core/common/time.hpp"
#include "core/common/error.hpp"

namespace quillset {

// When a project syncs. Built through the three factories so that `seconds`
// is zero for every kind but Interval.
struct SyncPolicy {
    enum class Kind : std::uint8_t { Manual, Interval, Immediate };

    Kind kind = Kind::Manual;
    std::uint64_t seconds = 0;

    static SyncPolicy manual() { return {Kind::Manual, 0}; }
    static SyncPolicy interval(std::uint64_t seconds) { return {Kind::Interval, seconds}; }
    static SyncPolicy immediate() { return {Kind::Immediate, 0}; }

    // The database text: "manual", "interval:300s", "immediate".
    std::string to_text() const;
    // Reads the database text, also the JSON form; see the .cpp for the accepted spellings.
    static Result<SyncPolicy> parse(std::string_view stored);

    // The JSON form, an object tagged by "type": {"type":"interval","seconds":300}.
    std::string to_json_text() const;
    // Failures are the JSON reader's, as a SerializationError.
    static Result<SyncPolicy> from_json(std::string_view text);

    bool operator==(const SyncPolicy&) const = default;
};

// What happens with incoming remote changes. The first value is the default.
enum class RemoteIngestPolicy : std::uint8_t { PromptAlways, ApplyToLocal, AppPreviewOnly };

std::string_view to_text(RemoteIngestPolicy policy);
Result<RemoteIngestPolicy> parse_remote_ingest_policy(std::string_view text);
// JSON: the snake_case text; also read in the two camel-case spellings ("PromptAlways", "promptAlways").
const json::EnumTexts<RemoteIngestPolicy>& json_enum_texts(json::EnumTag<RemoteIngestPolicy>);

enum class ProviderType : std::uint8_t { GitHub, GoogleDrive, ICloudDrive, Dropbox };

// The stored text: "github", "google_drive", "icloud_drive", "dropbox".
std::string_view to_text(ProviderType type);
// Also accepts "git_hub", "googledrive", "gdrive", "iclouddrive" and "icloud".
Result<ProviderType> parse_provider_type(std::string_view text);
const json::EnumTexts<ProviderType>& json_enum_texts(json::EnumTag<ProviderType>);

// A registered project, or a cloud-only workspace when `local_path` is absent.
struct Project {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> canonical_identity;
    std::optional<std::string> local_path;
    std::optional<std::string> storage_connection_id;
    SyncPolicy sync_policy;
    bool sync_enabled = true;
    std::optional<Timestamp> paused_until;
    RemoteIngestPolicy remote_ingest_policy = RemoteIngestPolicy::PromptAlways;
    Timestamp created_at;
    Timestamp updated_at;

    // A project with a local folder. Given texts are trimmed; a blank optional stays present and empty.
    static Result<Project> create(std::optional<std::string_view> canonical_identity, std::string_view local_path,
                                  std::optional<std::string_view> storage_connection_id,
                                  const Clock& clock = SystemClock::instance());
    // A workspace found in the cloud, without a local folder.
    static Project new_remote_workspace(std::optional<std::string_view> name,
                                        std::optional<std::string_view> canonical_identity,
                                        std::optional<std::string_view> storage_connection_id,
                                        const Clock& clock = SystemClock::instance());

    Result<void> validate() const;
    // The name shown for the project: its name, else its folder's name, else the
    // last segment of its identity, else "Workspace".
    std::string display_name() const;

    // id, name (left out when absent), canonicalIdentity, localPath,
    // storageConnectionId, syncPolicy, syncEnabled, pausedUntil,
    // remoteIngestPolicy, createdAt, updatedAt; other absent values as null.
    static const json::Record<Project>& json_record();

    bool operator==(const Project&) const = default;
};

// A connected storage account. Its secret lives in the credential store, never here.
struct StorageConnection {
    std::string id;
    ProviderType provider_type = ProviderType::GitHub;
    std::optional<std::string> account_name;
    std::optional<std::string> destination_path;
    bool is_active = true;
    Timestamp created_at;
    Timestamp updated_at;

    static StorageConnection create(ProviderType provider_type, std::optional<std::string_view> account_name,
                                    std::optional<std::string_view> destination_path,
                                    const Clock& clock = SystemClock::instance());

    // id, providerType, accountName, destinationPath, isActive, createdAt,
    // updatedAt; absent names as null. The secret is never part of it.
    static const json::Record<StorageConnection>& json_record();
    std::expected<std::string, json::WriteError> to_json_text() const;

    bool operator==(const StorageConnection&) const = default;
};

// The operating system family this build reports for devices and diagnostics.
inline constexpr std::string_view kOsType = "linux";

// This installation as a sync device.
struct Device {
    std::string id;
    std::string device_name;
    std::string os_type;
    std::string app_version;
    Timestamp created_at;
    Timestamp last_active_at;

    // Checks nothing; `validate` does.
    static Device create(std::string_view id, std::string_view device_name, std::string_view app_version,
                         const Clock& clock = SystemClock::instance());

    Result<void> validate() const;

    bool operator==(const Device&) const = default;
};

}  // namespace quillset

namespace quillset::json {

// Tagged by "type"; "seconds" for an interval. A repeated "type" or, for an
// interval, a missing or repeated "seconds" fails the read.
template <>
struct Codec<SyncPolicy> {
    static bool read(Reader& reader, SyncPolicy& out);
    static void write(Writer& writer, const SyncPolicy& value);
};

}  // namespace quillset::json
