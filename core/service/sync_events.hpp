#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/common/json/record.hpp"
#include "core/common/json/writer.hpp"
#include "core/domain/canonical_sync.hpp"
#include "core/common/error.hpp"
#include "core/sync/sync_plan.hpp"
#include "core/sync/sync_result.hpp"

namespace quillset {

struct FileStatusChangedPayload {
    std::string project_id;
    std::optional<std::string> relative_path;
    CanonicalSyncStatus old_status = CanonicalSyncStatus::LocalOnly;
    CanonicalSyncStatus new_status = CanonicalSyncStatus::LocalOnly;

    static const json::Record<FileStatusChangedPayload>& json_record();
    bool operator==(const FileStatusChangedPayload&) const = default;
};

struct SyncStartedPayload {
    std::string project_id;
    std::string provider_type;  // a provider type text, or "cloud"

    static const json::Record<SyncStartedPayload>& json_record();
    bool operator==(const SyncStartedPayload&) const = default;
};

struct SyncProgressPayload {
    std::string project_id;
    std::string phase;
    std::optional<std::string> current_item;
    std::uint64_t completed = 0;
    std::uint64_t total = 0;

    // Phase "waiting", item "rate limit": the store asked the sync to pause
    // for `total` seconds before it goes on.
    static SyncProgressPayload waiting(std::string project_id, std::chrono::seconds wait);

    static const json::Record<SyncProgressPayload>& json_record();
    bool operator==(const SyncProgressPayload&) const = default;
};

struct SyncCompletedPayload {
    std::string project_id;
    std::uint64_t committed_count = 0;
    std::uint64_t deleted_count = 0;
    std::optional<std::string> new_remote_version;

    static SyncCompletedPayload of(const SyncResult& result);
    static const json::Record<SyncCompletedPayload>& json_record();
    bool operator==(const SyncCompletedPayload&) const = default;
};

struct SyncConflictsPayload {
    std::string project_id;
    std::vector<SyncConflict> conflicts;

    static const json::Record<SyncConflictsPayload>& json_record();
    bool operator==(const SyncConflictsPayload&) const = default;
};

struct SyncErrorPayload {
    std::string project_id;
    std::string error_code;  // the kind's name: "ValidationError", "ProviderError", ...
    std::string error_message;

    // The message only: details never travel in an event.
    static SyncErrorPayload of(std::string project_id, const AppError& error);
    static const json::Record<SyncErrorPayload>& json_record();
    bool operator==(const SyncErrorPayload&) const = default;
};

// A sync event for the front end: the type is the payload's alternative.
struct CanonicalSyncEvent {
    using Payload = std::variant<FileStatusChangedPayload, SyncStartedPayload, SyncProgressPayload,
                                 SyncCompletedPayload, SyncConflictsPayload, SyncErrorPayload>;
    Payload payload;

    // "statusChanged", "syncStarted", "syncProgress", "syncCompleted", "syncConflictDetected", "syncError".
    std::string_view event_type() const;
    // {"eventType": ..., "payload": {...}}; optional payload keys are left out when absent.
    std::expected<std::string, json::WriteError> to_json_text() const;

    bool operator==(const CanonicalSyncEvent&) const = default;
};

// Where the core hands its sync events; the desktop shell forwards them to
// the front end. Called from any thread; it answers nothing.
class SyncEventSink {
public:
    virtual ~SyncEventSink() = default;
    virtual void emit(const CanonicalSyncEvent& event) = 0;
};

// Drops every event; what a container holds until the shell installs its sink.
class NoopSyncEventSink final : public SyncEventSink {
public:
    void emit(const CanonicalSyncEvent&) override {}
};

}  // namespace quillset
