#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json/enums.hpp"
#include "core/common/json/record.hpp"
#include "core/domain/owed_put_back.hpp"
#include "core/domain/project.hpp"

namespace quillset {

// What a provider type can do. Fixed per type; nothing is asked of the store.
struct ProviderCapabilities {
    bool supports_batch_atomic_commit = false;
    bool supports_native_history = false;
    bool supports_concurrency_token = false;
    bool supports_direct_file_watch = false;

    // {"supportsBatchAtomicCommit", "supportsNativeHistory", "supportsConcurrencyToken", "supportsDirectFileWatch"}.
    static const json::Record<ProviderCapabilities>& json_record();

    bool operator==(const ProviderCapabilities&) const = default;
};

// The row of the fixed table for a provider type.
ProviderCapabilities provider_capabilities(ProviderType type);

// Whether iCloud Drive can be used natively on this system.
struct PlatformSupportStatus {
    std::string status;
    std::string message;
    bool is_supported = false;

    static const json::Record<PlatformSupportStatus>& json_record();

    bool operator==(const PlatformSupportStatus&) const = default;
};

// Always "platform_not_supported": only macOS has iCloud Drive natively.
PlatformSupportStatus icloud_platform_status();

enum class ConnectionHealthState : std::uint8_t { Healthy, Degraded, Disconnected, Error };

const json::EnumTexts<ConnectionHealthState>& json_enum_texts(json::EnumTag<ConnectionHealthState>);
std::string_view to_text(ConnectionHealthState state);

// The answer of a health check.
struct ConnectionHealth {
    ConnectionHealthState state = ConnectionHealthState::Disconnected;
    std::optional<std::string> message;
    std::optional<std::uint64_t> latency_ms;

    // {"state", "message"?, "latencyMs"?}: absent values are left out.
    static const json::Record<ConnectionHealth>& json_record();

    bool operator==(const ConnectionHealth&) const = default;
};

// One entry of a change batch: the whole new content of a resource, or its removal.
// `expected_version` is the remote version the caller believes the resource has;
// absent means the provider makes no check.
struct ResourceChange {
    enum class Kind : std::uint8_t { Upsert, Delete };

    // A local file whose bytes an upsert takes, read only when the change is
    // written, so a batch need not hold every file at once.
    struct FileSource {
        std::filesystem::path path;  // absolute, already checked to lie inside its project
        std::string content_hash;    // what the bytes must hash to: the manifest of the batch lists it
        std::uint64_t size_bytes = 0;

        bool operator==(const FileSource&) const = default;
    };

    Kind kind = Kind::Upsert;
    std::string relative_path;
    std::string content;  // bytes; always empty for a Delete and for an upsert from a file source
    std::optional<std::string> expected_version;
    std::optional<FileSource> source;
    // SHA-256 of the bytes this device's earlier batches left at the path that
    // no manifest lists (a batch cut off before its manifest): the writer's
    // own, which a store guarding unlisted bytes lets this change replace.
    std::vector<std::string> own_unlisted_hashes;

    static ResourceChange upsert(std::string relative_path, std::string content,
                                 std::optional<std::string> expected_version = std::nullopt);
    // Given only to a provider whose `reads_file_sources` is true.
    static ResourceChange upsert_from(std::string relative_path, FileSource source);
    static ResourceChange deletion(std::string relative_path,
                                   std::optional<std::string> expected_version = std::nullopt);

    bool is_upsert() const { return kind == Kind::Upsert; }
    bool is_delete() const { return kind == Kind::Delete; }

    bool operator==(const ResourceChange&) const = default;
};

struct ChangeFailure {
    std::string relative_path;
    std::string message;

    bool operator==(const ChangeFailure&) const = default;
};

// What a batch did. Providers end the whole call at the first failed change, so
// a returned outcome has no failures and `all_applied` set, save one case: a
// batch that committed its manifest and then could not put back bytes that
// manifest lists answers the put-backs it still owes, the error that stopped
// them, and `all_applied` false.
struct ChangeBatchOutcome {
    std::vector<std::string> applied_paths;  // writes and deletions, in batch order, as the changes named them
    std::vector<ChangeFailure> failures;
    std::optional<std::string> new_remote_version;
    bool all_applied = true;
    // The writer keeps them, reports the error as the failure it is, and
    // hands them to `StorageProvider::put_back` before its next batch.
    std::vector<OwedPutBack> owed_put_backs;
    std::optional<AppError> put_back_error;

    // The outcome of an empty batch: nothing applied, no version.
    static ChangeBatchOutcome empty() { return {}; }

    bool operator==(const ChangeBatchOutcome&) const = default;
};

}  // namespace quillset
