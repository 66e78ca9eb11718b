#include "core/provider/records/answer_reading.hpp"

namespace quillset {

Result<std::vector<GitHubRepo>> read_repository_list(const http::HttpResponse& response) {
    return read_github_answer<std::vector<GitHubRepo>>(response, "Failed to parse repositories list");
}

Result<GitHubRepo> read_created_repository(const http::HttpResponse& response) {
    return read_github_answer<GitHubRepo>(response, "Failed to parse created repository");
}

Result<DriveAbout> read_drive_about(std::string_view body) {
    return read_drive_answer<DriveAbout>(body);
}

Result<DropboxAccount> read_dropbox_account(std::string_view body) {
    return read_dropbox_answer<DropboxAccount>(body);
}

}  // namespace quillset
