#include "core/service/sync_events.hpp"

#include "core/common/json/codec.hpp"

namespace quillset {

using json::Omit;

const json::Record<FileStatusChangedPayload>& FileStatusChangedPayload::json_record() {
    static const auto record = json::Record<FileStatusChangedPayload>("FileStatusChangedPayload")
                                   .required("projectId", &FileStatusChangedPayload::project_id)
                                   .optional("relativePath", &FileStatusChangedPayload::relative_path,
                                             Omit::when_absent)
                                   .required("oldStatus", &FileStatusChangedPayload::old_status)
                                   .required("newStatus", &FileStatusChangedPayload::new_status);
    return record;
}

const json::Record<SyncStartedPayload>& SyncStartedPayload::json_record() {
    static const auto record = json::Record<SyncStartedPayload>("SyncStartedPayload")
                                   .required("projectId", &SyncStartedPayload::project_id)
                                   .required("providerType", &SyncStartedPayload::provider_type);
    return record;
}

const json::Record<SyncProgressPayload>& SyncProgressPayload::json_record() {
    static const auto record =
        json::Record<SyncProgressPayload>("SyncProgressPayload")
            .required("projectId", &SyncProgressPayload::project_id)
            .required("phase", &SyncProgressPayload::phase)
            .optional("currentItem", &SyncProgressPayload::current_item, Omit::when_absent)
            .required("completed", &SyncProgressPayload::completed)
            .required("total", &SyncProgressPayload::total);
    return record;
}

SyncProgressPayload SyncProgressPayload::waiting(std::string project_id, std::chrono::seconds wait) {
    return {std::move(project_id), "waiting", "rate limit", 0, static_cast<std::uint64_t>(wait.count())};
}

SyncCompletedPayload SyncCompletedPayload::of(const SyncResult& result) {
    return {result.project_id, result.committed_files.size(), result.deleted_files.size(),
            result.new_remote_version};
}

const json::Record<SyncCompletedPayload>& SyncCompletedPayload::json_record() {
    static const auto record =
        json::Record<SyncCompletedPayload>("SyncCompletedPayload")
            .required("projectId", &SyncCompletedPayload::project_id)
            .required("committedCount", &SyncCompletedPayload::committed_count)
            .required("deletedCount", &SyncCompletedPayload::deleted_count)
            .optional("newRemoteVersion", &SyncCompletedPayload::new_remote_version, Omit::when_absent);
    return record;
}

const json::Record<SyncConflictsPayload>& SyncConflictsPayload::json_record() {
    static const auto record = json::Record<SyncConflictsPayload>("SyncConflictsPayload")
                                   .required("projectId", &SyncConflictsPayload::project_id)
                                   .required("conflicts", &SyncConflictsPayload::conflicts);
    return record;
}

SyncErrorPayload SyncErrorPayload::of(std::string project_id, const AppError& error) {
    return {std::move(project_id), std::string(error_code_display_name(error.code)), error.message};
}

const json::Record<SyncErrorPayload>& SyncErrorPayload::json_record() {
    static const auto record = json::Record<SyncErrorPayload>("SyncErrorPayload")
                                   .required("projectId", &SyncErrorPayload::project_id)
                                   .required("errorCode", &SyncErrorPayload::error_code)
                                   .required("errorMessage", &SyncErrorPayload::error_message);
    return record;
}

namespace {

struct EventTypeOf {
    std::string_view operator()(const FileStatusChangedPayload&) const { return "statusChanged"; }
    std::string_view operator()(const SyncStartedPayload&) const { return "syncStarted"; }
    std::string_view operator()(const SyncProgressPayload&) const { return "syncProgress"; }
    std::string_view operator()(const SyncCompletedPayload&) const { return "syncCompleted"; }
    std::string_view operator()(const SyncConflictsPayload&) const { return "syncConflictDetected"; }
    std::string_view operator()(const SyncErrorPayload&) const { return "syncError"; }
};

}  // namespace

std::string_view CanonicalSyncEvent::event_type() const { return std::visit(EventTypeOf{}, payload); }

std::expected<std::string, json::WriteError> CanonicalSyncEvent::to_json_text() const {
    json::Writer writer;
    writer.begin_object();
    writer.key("eventType");
    writer.string(event_type());
    writer.key("payload");
    std::visit([&](const auto& value) { json::Codec<std::decay_t<decltype(value)>>::write(writer, value); }, payload);
    writer.end_object();
    return std::move(writer).finish();
}

}  // namespace quillset
