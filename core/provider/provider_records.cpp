#include "core/provider/provider_records.hpp"

namespace quillset {

const json::Record<ProviderCapabilities>& ProviderCapabilities::json_record() {
    static const auto record = json::Record<ProviderCapabilities>("ProviderCapabilities")
                                   .required("supportsBatchAtomicCommit", &ProviderCapabilities::supports_batch_atomic_commit)
                                   .required("supportsNativeHistory", &ProviderCapabilities::supports_native_history)
                                   .required("supportsConcurrencyToken", &ProviderCapabilities::supports_concurrency_token)
                                   .required("supportsDirectFileWatch", &ProviderCapabilities::supports_direct_file_watch);
    return record;
}

ProviderCapabilities provider_capabilities(ProviderType type) {
    switch (type) {
        case ProviderType::GitHub:
            return {.supports_batch_atomic_commit = true, .supports_native_history = true};
        case ProviderType::GoogleDrive:
        case ProviderType::Dropbox:
            return {.supports_native_history = true, .supports_concurrency_token = true};
        case ProviderType::ICloudDrive:
            return {.supports_direct_file_watch = true};
    }
    return {};
}

const json::EnumTexts<ConnectionHealthState>& json_enum_texts(json::EnumTag<ConnectionHealthState>) {
    using enum ConnectionHealthState;
    static const json::EnumTexts<ConnectionHealthState> texts(
        {{Healthy, "healthy"}, {Degraded, "degraded"}, {Disconnected, "disconnected"}, {Error, "error"}});
    return texts;
}

std::string_view to_text(ConnectionHealthState state) { return json::enum_text(state); }

const json::Record<ConnectionHealth>& ConnectionHealth::json_record() {
    static const auto record = json::Record<ConnectionHealth>("ConnectionHealth")
                                   .required("state", &ConnectionHealth::state)
                                   .optional("message", &ConnectionHealth::message, json::Omit::when_absent)
                                   .optional("latencyMs", &ConnectionHealth::latency_ms, json::Omit::when_absent);
    return record;
}

ResourceChange ResourceChange::upsert(std::string relative_path, std::string content,
                                      std::optional<std::string> expected_version) {
    return {Kind::Upsert, std::move(relative_path), std::move(content), std::move(expected_version), std::nullopt, {}};
}

ResourceChange ResourceChange::upsert_from(std::string relative_path, FileSource source) {
    return {Kind::Upsert, std::move(relative_path), {}, std::nullopt, std::move(source), {}};
}

ResourceChange ResourceChange::deletion(std::string relative_path, std::optional<std::string> expected_version) {
    return {Kind::Delete, std::move(relative_path), {}, std::move(expected_version), std::nullopt, {}};
}

const json::Record<PlatformSupportStatus>& PlatformSupportStatus::json_record() {
    using T = PlatformSupportStatus;
    static const auto record = json::Record<T>("PlatformSupportStatus")
                                   .required("status", &T::status)
                                   .required("message", &T::message)
                                   .required("isSupported", &T::is_supported);
    return record;
}

PlatformSupportStatus icloud_platform_status() {
    return {.status = "platform_not_supported",
            .message = "iCloud Drive is only natively supported on macOS. On Linux/Windows, consider using a manually "
                       "configured local folder or selecting a different storage provider (GitHub, Google Drive, "
                       "Dropbox).",
            .is_supported = false};
}

}  // namespace quillset
