#include "core/provider/records/answer_reading.hpp"

#include "core/common/unicode.hpp"
#include "core/common/redaction.hpp"

namespace quillset {
namespace {

template <json::Readable T>
Result<T> read_service_answer(std::string_view body, std::string_view service) {
    auto record = json::parse<T>(body);
    if (record) return std::move(*record);
    // The body can hold tokens; it is shown to the user and logged.
    return fail(ErrorCode::SerializationError,
                fmt::format("Failed to deserialize {} response: {}. Body: {}", service, record.error().to_string(),
                            redact_log_text(unicode::decode_lossy(body))));
}

}  // namespace

Result<std::vector<GitHubRepo>> read_repository_list(const http::HttpResponse& response) {
    return read_github_answer<std::vector<GitHubRepo>>(response, "Failed to parse repositories list");
}

Result<GitHubRepo> read_created_repository(const http::HttpResponse& response) {
    return read_github_answer<GitHubRepo>(response, "Failed to parse created repository");
}

Result<DriveAbout> read_drive_about(std::string_view body) {
    return read_service_answer<DriveAbout>(body, "Google Drive");
}

Result<DropboxAccount> read_dropbox_account(std::string_view body) {
    return read_service_answer<DropboxAccount>(body, "Dropbox");
}

}  // namespace quillset
