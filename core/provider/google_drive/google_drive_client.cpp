#include "core/provider/google_drive/google_drive_client.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/common/json/writer.hpp"
#include "core/common/redaction.hpp"
#include "core/common/uuid.hpp"
#include "core/provider/http/answer_date.hpp"
#include "core/provider/http/retry_wait.hpp"
#include "core/provider/http/url_encoding.hpp"
#include "core/provider/records/answer_reading.hpp"
#include "core/provider/records/answer_shape.hpp"

namespace quillset {
namespace {

constexpr std::string_view kUserAgent = "Quillset/1.0 (Desktop Context Sync)";

constexpr std::string_view kListFields =
    "?fields=files(id,name,parents,mimeType,version,md5Checksum,headRevisionId,createdTime,modifiedTime,size,"
    "trashed),nextPageToken&spaces=drive";
constexpr std::string_view kFolderFields = "?fields=id,name,parents,mimeType,version,headRevisionId,modifiedTime";
constexpr std::string_view kMetadataFields =
    "?fields=id,name,parents,mimeType,version,md5Checksum,headRevisionId,modifiedTime,size,trashed";
constexpr std::string_view kUploadFields =
    "?uploadType=media&fields=id,name,parents,mimeType,version,md5Checksum,headRevisionId,modifiedTime,size";
constexpr std::string_view kCreateFileFields =
    "?uploadType=multipart&fields=id,name,parents,mimeType,version,md5Checksum,headRevisionId,modifiedTime,size";

constexpr std::array<std::string_view, 3> kDefaultScopes = {
    "https://www.googleapis.com/auth/drive.file",
    "https://www.googleapis.com/auth/userinfo.email",
    "https://www.googleapis.com/auth/userinfo.profile",
};

constexpr std::array<std::string_view, 3> kRateAndQuotaReasons = {"rateLimitExceeded", "userRateLimitExceeded",
                                                                  "quotaExceeded"};
constexpr std::array<std::string_view, 2> kRateReasons = {"rateLimitExceeded", "userRateLimitExceeded"};
constexpr std::string_view kStorageFull = "storageQuotaExceeded";

// Drive's limits guide: truncated exponential back-off from about a second,
// with a random part; Retry-After where Drive sends one.
constexpr http::RetryWaits kRetryWaits{std::chrono::seconds(1), std::chrono::seconds(64)};

// Listings stop being read after this many pages: only a service that never
// ends its pages gets there.
constexpr int kMostPages = 100;

// What tells the three request loops apart: the common cycle, the download
// and the delete.
struct CycleRules {
    std::string_view send_failure;
    std::span<const std::string_view> retried_403_reasons;
    std::string_view unauthorized;
    enum class NotFound : std::uint8_t { quote_body, name_file, success } not_found;
    bool precondition_failed_is_conflict;
    std::string_view status_failure;  // followed by "<status>): <body>"
};

CycleRules common_rules(std::string_view send_failure) {
    return {send_failure,
            kRateAndQuotaReasons,
            "Google Drive authentication token expired or invalid (HTTP 401): ",
            CycleRules::NotFound::quote_body,
            true,
            "Google Drive API error (HTTP "};
}

const CycleRules kDownloadRules{"Google Drive download request failed: ",
                                kRateReasons,
                                "Google Drive token unauthorized (HTTP 401): ",
                                CycleRules::NotFound::name_file,
                                false,
                                "Google Drive download failed (HTTP "};

const CycleRules kDeleteRules{"Google Drive delete request failed: ",
                              kRateReasons,
                              "Google Drive token unauthorized (HTTP 401): ",
                              CycleRules::NotFound::success,
                              false,
                              "Google Drive delete failed (HTTP "};

// The `reason` of every entry of Google's error answer; none for any other body.
std::vector<std::string> error_reasons(const http::HttpResponse& response) {
    std::vector<std::string> reasons;
    const auto bytes = response.bytes();
    if (!bytes) return reasons;
    auto answer = json::parse<GoogleErrorAnswer>(*bytes);
    if (!answer || !answer->error) return reasons;
    for (GoogleErrorItem& item : answer->error->errors) {
        if (item.reason) reasons.push_back(std::move(*item.reason));
    }
    return reasons;
}

bool names_any(const std::vector<std::string>& reasons, std::span<const std::string_view> wanted) {
    return std::ranges::any_of(reasons, [&](const std::string& reason) {
        return std::ranges::find(wanted, reason) != wanted.end();
    });
}

// Sends the request until it is answered with something other than a
// retryable status, or the tries run out. Answers the response of a 2xx (and
// of a 404 when the rules count it as success); every other outcome is an error.
Result<http::HttpResponse> run_cycle(const http::HttpClient& client, const http::HttpRequest& request,
                                     const CycleRules& rules, std::string_view file_id = {}) {
    for (unsigned attempt = 0;; ++attempt) {
        auto answered = client.send(request);
        if (!answered) {
            return fail(ErrorCode::ProviderError, fmt::format("{}{}", rules.send_failure, answered.error().message));
        }
        http::HttpResponse response = std::move(*answered);
        if (response.is_success()) return response;
        if (response.status == 404 && rules.not_found == CycleRules::NotFound::success) return response;

        const std::string body = redact_log_text(response.text());
        bool rate_limited = response.status == 429;
        bool retryable = rate_limited || (response.status >= 500 && response.status <= 599);
        switch (response.status) {
            case 401:
                return fail(ErrorCode::SecurityViolation, fmt::format("{}{}", rules.unauthorized, body));
            case 404:
                if (rules.not_found == CycleRules::NotFound::name_file) {
                    return fail(ErrorCode::NotFound,
                                fmt::format("Google Drive file '{}' not found (HTTP 404)", file_id));
                }
                return fail(ErrorCode::NotFound, fmt::format("Google Drive resource not found (HTTP 404): {}", body));
            case 412:
                if (rules.precondition_failed_is_conflict) {
                    return fail(ErrorCode::ConflictError,
                                fmt::format("Google Drive concurrency token mismatch (HTTP 412 Precondition Failed): {}",
                                            body));
                }
                break;
            case 403: {
                const std::vector<std::string> reasons = error_reasons(response);
                if (names_any(reasons, std::array{kStorageFull})) {
                    return fail(ErrorCode::ProviderError,
                                fmt::format("Google Drive is full: the account's storage quota is used up; free some "
                                            "space or add storage, then sync again (HTTP 403): {}",
                                            body));
                }
                rate_limited = names_any(reasons, rules.retried_403_reasons);
                retryable = rate_limited;
                break;
            }
            default: break;
        }
        if (retryable && attempt < GoogleDriveClient::kMaxRetries) {
            if (const auto wait = http::wait_before_retry(response, kRetryWaits, attempt, client.jitter())) {
                client.sleeper().sleep_for(*wait);
                continue;
            }
        }
        AppError error(ErrorCode::ProviderError, fmt::format("{}{}): {}", rules.status_failure, response.status, body));
        if (rate_limited) error.reason = ErrorReason::RateLimited;
        return fail(std::move(error));
    }
}

// The common cycle, reading a 2xx body as the call's record. A body that did
// not arrive whole is read as empty.
template <json::Readable T>
Result<T> execute_with_retry(const http::HttpClient& client, const http::HttpRequest& request,
                             std::string_view send_failure) {
    auto response = run_cycle(client, request, common_rules(send_failure));
    if (!response) return fail(std::move(response.error()));
    return read_drive_answer<T>(response->body_error ? std::string_view{} : std::string_view{response->body});
}

// The common cycle for a call that answers one file. An answer without the
// file's id, or naming another file than the one asked for, is not success:
// the caller would go on with a file that is not there.
Result<DriveFile> execute_for_file(const http::HttpClient& client, const http::HttpRequest& request,
                                   std::string_view call, std::optional<std::string_view> asked_id = std::nullopt) {
    const std::string send_failure = fmt::format("Google Drive {} failed: ", call);
    auto response = run_cycle(client, request, common_rules(send_failure));
    if (!response) return fail(std::move(response.error()));
    const std::string_view body = response->body_error ? std::string_view{} : std::string_view{response->body};
    auto file = read_drive_answer<DriveFile>(body);
    if (!file) return file;
    if (file->id.empty()) {
        return fail(ErrorCode::ProviderError,
                    fmt::format("Google Drive {} answered a file without an id: {}", call, answer_shape(body)));
    }
    if (asked_id && file->id != *asked_id) {
        return fail(ErrorCode::ProviderError, fmt::format("Google Drive {} for file '{}' answered file '{}': {}", call,
                                                          *asked_id, file->id, answer_shape(body)));
    }
    return file;
}

// Every page of a listing, read on with each next-page token until Drive
// gives none: Drive may answer short or empty pages before the end.
template <typename Item, typename ReadPage>
Result<std::vector<Item>> read_all_pages(ReadPage read_page, std::string_view listing) {
    std::vector<Item> items;
    std::optional<std::string> page_token;
    for (int page = 0; page < kMostPages; ++page) {
        auto listed = read_page(page_token);
        if (!listed) return fail(std::move(listed.error()));
        auto& [page_items, next] = *listed;
        for (Item& item : page_items) items.push_back(std::move(item));
        if (!next || next->empty()) return items;
        page_token = std::move(next);
    }
    return fail(ErrorCode::ProviderError,
                fmt::format("Google Drive kept answering pages of {} past {} pages", listing, kMostPages));
}

http::HttpRequest drive_request(http::HttpMethod method, std::string url, std::string_view access_token) {
    http::HttpRequest request;
    request.method = method;
    request.url = std::move(url);
    request.headers = drive_auth_headers(access_token);
    return request;
}

// Compact, keys in ascending byte order (nlohmann::json keeps its members sorted).
Result<std::string> metadata_body(const nlohmann::json& metadata, std::string_view failure) {
    json::Writer writer;
    writer.any(metadata);
    auto text = std::move(writer).finish();
    if (!text) return fail(ErrorCode::SerializationError, fmt::format("{}{}", failure, text.error().message));
    return std::move(*text);
}

bool is_header_value_byte(unsigned char c) { return c == 9 || (c >= 32 && c != 127); }

Result<std::string> download_body(const http::HttpClient& client, const http::HttpRequest& request,
                                  std::string_view file_id) {
    auto response = run_cycle(client, request, kDownloadRules, file_id);
    if (!response) return fail(std::move(response.error()));
    if (response->body_error) {
        return fail(ErrorCode::ProviderError,
                    fmt::format("Failed to read Google Drive download body: {}", *response->body_error));
    }
    return std::move(response->body);
}

}  // namespace

http::HttpHeaders drive_auth_headers(std::string_view access_token) {
    http::HttpHeaders headers{{"User-Agent", std::string(kUserAgent)}, {"Accept", "application/json"}};
    std::string authorization = fmt::format("Bearer {}", access_token);
    for (const char c : authorization) {
        if (!is_header_value_byte(static_cast<unsigned char>(c))) return headers;
    }
    headers.push_back({"Authorization", std::move(authorization)});
    return headers;
}

GoogleDriveClient::GoogleDriveClient(std::string api_base, std::string oauth_base, std::string auth_url,
                                     http::HttpClientOptions options)
    : api_base_(std::move(api_base)),
      oauth_base_(std::move(oauth_base)),
      auth_url_(std::move(auth_url)),
      http_([&] {
          options.default_headers.clear();
          options.total_timeout = std::chrono::seconds(30);
          options.connect_timeout = std::chrono::seconds(30);
          return std::move(options);
      }()) {}

Result<DriveAbout> GoogleDriveClient::get_about(std::string_view access_token) const {
    const auto request =
        drive_request(http::HttpMethod::Get, api_base_ + "/drive/v3/about?fields=user,storageQuota", access_token);
    return execute_with_retry<DriveAbout>(http_, request, "Google Drive about request failed: ");
}

Result<DriveFileList> GoogleDriveClient::list_files(std::string_view access_token,
                                                    std::optional<std::string_view> query,
                                                    std::optional<std::string_view> order_by,
                                                    std::optional<std::string_view> page_token,
                                                    std::optional<std::uint32_t> page_size) const {
    std::string url = fmt::format("{}/drive/v3/files{}", api_base_, kListFields);
    if (query) url += "&q=" + http::percent_encode(*query);
    if (order_by) url += "&orderBy=" + http::percent_encode(*order_by);
    if (page_token) url += "&pageToken=" + http::percent_encode(*page_token);
    if (page_size) url += fmt::format("&pageSize={}", *page_size);
    const auto request = drive_request(http::HttpMethod::Get, std::move(url), access_token);
    return execute_with_retry<DriveFileList>(http_, request, "Google Drive list_files failed: ");
}

Result<GoogleDriveClient::StartPageToken> GoogleDriveClient::get_start_page_token(std::string_view access_token) const {
    const auto request =
        drive_request(http::HttpMethod::Get, api_base_ + "/drive/v3/changes/startPageToken?fields=startPageToken",
                      access_token);
    auto response = run_cycle(http_, request, common_rules("Google Drive changes.getStartPageToken failed: "));
    if (!response) return fail(std::move(response.error()));
    auto token = read_drive_answer<DriveStartPageToken>(response->body_error ? std::string_view{}
                                                                              : std::string_view{response->body});
    if (!token) return fail(std::move(token.error()));
    return StartPageToken{std::move(token->startPageToken), http::answer_date(*response)};
}

Result<GoogleDriveClient::ChangePage> GoogleDriveClient::list_changes(std::string_view access_token,
                                                                      std::string_view page_token) const {
    const std::string url = fmt::format(
        "{}/drive/v3/changes?pageToken={}&pageSize=1000&includeRemoved=true&spaces=drive&fields={}", api_base_,
        http::percent_encode(page_token),
        http::percent_encode("nextPageToken,newStartPageToken,changes(fileId,removed,file(id,name,parents,mimeType,"
                             "version,md5Checksum,headRevisionId,createdTime,modifiedTime,size,trashed))"));
    const auto request = drive_request(http::HttpMethod::Get, url, access_token);
    auto response = run_cycle(http_, request, common_rules("Google Drive changes.list failed: "));
    if (!response) return fail(std::move(response.error()));
    auto list = read_drive_answer<DriveChangeList>(response->body_error ? std::string_view{}
                                                                         : std::string_view{response->body});
    if (!list) return fail(std::move(list.error()));
    return ChangePage{std::move(*list), http::answer_date(*response)};
}

Result<std::vector<DriveFile>> GoogleDriveClient::list_all_files(std::string_view access_token, std::string_view query,
                                                                std::optional<std::string_view> order_by,
                                                                std::uint32_t page_size) const {
    const auto read_page = [&](const std::optional<std::string>& page_token)
        -> Result<std::pair<std::vector<DriveFile>, std::optional<std::string>>> {
        auto listed = list_files(access_token, query, order_by, page_token, page_size);
        if (!listed) return fail(std::move(listed.error()));
        for (const DriveFile& file : listed->files) {
            if (file.id.empty()) {
                return fail(ErrorCode::ProviderError,
                            fmt::format("Google Drive list_files answered a file without an id: '{}'", file.name));
            }
        }
        return std::pair{std::move(listed->files), std::move(listed->nextPageToken)};
    };
    return read_all_pages<DriveFile>(read_page, fmt::format("the listing \"{}\"", query));
}

Result<DriveFile> GoogleDriveClient::create_folder(std::string_view access_token, std::string_view name,
                                                   std::optional<std::string_view> parent_id) const {
    nlohmann::json metadata = {{"name", name}, {"mimeType", kDriveFolderMimeType}};
    if (parent_id) metadata["parents"] = nlohmann::json::array({*parent_id});
    auto body = metadata_body(metadata, "Failed to serialize folder metadata: ");
    if (!body) return fail(std::move(body.error()));
    auto request = drive_request(http::HttpMethod::Post, fmt::format("{}/drive/v3/files{}", api_base_, kFolderFields),
                                 access_token);
    request.json(std::move(*body));
    return execute_for_file(http_, request, "create_folder");
}

Result<DriveFile> GoogleDriveClient::get_file_metadata(std::string_view access_token, std::string_view file_id) const {
    const auto request = drive_request(
        http::HttpMethod::Get,
        fmt::format("{}/drive/v3/files/{}{}", api_base_, http::percent_encode(file_id), kMetadataFields), access_token);
    return execute_for_file(http_, request, "get_file_metadata", file_id);
}

Result<DriveFile> GoogleDriveClient::update_file_content(std::string_view access_token, std::string_view file_id,
                                                         std::string_view content) const {
    auto request = drive_request(
        http::HttpMethod::Patch,
        fmt::format("{}/upload/drive/v3/files/{}{}", api_base_, http::percent_encode(file_id), kUploadFields),
        access_token);
    request.raw_body(std::string(content), "application/octet-stream");
    return execute_for_file(http_, request, "update_file_content", file_id);
}

Result<std::string> GoogleDriveClient::download_file(std::string_view access_token, std::string_view file_id) const {
    const auto request = drive_request(
        http::HttpMethod::Get, fmt::format("{}/drive/v3/files/{}?alt=media", api_base_, http::percent_encode(file_id)),
        access_token);
    return download_body(http_, request, file_id);
}

Result<std::vector<DriveRevision>> GoogleDriveClient::list_revisions(std::string_view access_token,
                                                                     std::string_view file_id) const {
    const auto read_page = [&](const std::optional<std::string>& page_token)
        -> Result<std::pair<std::vector<DriveRevision>, std::optional<std::string>>> {
        std::string url = fmt::format("{}/drive/v3/files/{}/revisions?fields=nextPageToken,revisions(id,md5Checksum)"
                                      "&pageSize=1000",
                                      api_base_, http::percent_encode(file_id));
        if (page_token) url += "&pageToken=" + http::percent_encode(*page_token);
        const auto request = drive_request(http::HttpMethod::Get, std::move(url), access_token);
        auto listed = execute_with_retry<DriveRevisionList>(http_, request, "Google Drive list_revisions failed: ");
        if (!listed) return fail(std::move(listed.error()));
        return std::pair{std::move(listed->revisions), std::move(listed->nextPageToken)};
    };
    return read_all_pages<DriveRevision>(read_page, fmt::format("revisions of file '{}'", file_id));
}

Result<std::string> GoogleDriveClient::download_revision(std::string_view access_token, std::string_view file_id,
                                                         std::string_view revision_id) const {
    const auto request = drive_request(http::HttpMethod::Get,
                                       fmt::format("{}/drive/v3/files/{}/revisions/{}?alt=media", api_base_,
                                                   http::percent_encode(file_id), http::percent_encode(revision_id)),
                                       access_token);
    return download_body(http_, request, file_id);
}

Result<DriveFile> GoogleDriveClient::create_file(std::string_view access_token, std::string_view name,
                                                 std::string_view parent_id, std::string_view content) const {
    const nlohmann::json metadata = {
        {"name", name}, {"mimeType", "text/plain"}, {"parents", nlohmann::json::array({parent_id})}};
    auto described = metadata_body(metadata, "Failed to serialize file metadata: ");
    if (!described) return fail(std::move(described.error()));
    // Metadata and content in one request: the file never exists empty, so no
    // reader can take a half-made manifest for the real one.
    std::string boundary;
    do {
        boundary = "quillset-" + uuid::new_v4();
    } while (content.find(boundary) != std::string_view::npos);
    std::string body = fmt::format(
        "--{0}\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n{1}\r\n--{0}\r\nContent-Type: text/plain\r\n\r\n",
        boundary, *described);
    body.append(content);
    body += fmt::format("\r\n--{}--", boundary);
    auto request = drive_request(http::HttpMethod::Post,
                                 fmt::format("{}/upload/drive/v3/files{}", api_base_, kCreateFileFields), access_token);
    request.raw_body(std::move(body), "multipart/related; boundary=" + boundary);
    return execute_for_file(http_, request, "create_file");
}

Result<void> GoogleDriveClient::delete_file(std::string_view access_token, std::string_view file_id) const {
    const auto request = drive_request(
        http::HttpMethod::Delete, fmt::format("{}/drive/v3/files/{}", api_base_, http::percent_encode(file_id)),
        access_token);
    auto response = run_cycle(http_, request, kDeleteRules, file_id);
    if (!response) return fail(std::move(response.error()));
    return {};
}

std::string GoogleDriveClient::authorization_url(std::string_view client_id, std::string_view redirect_uri,
                                                 const PkcePair& pkce,
                                                 const std::optional<std::vector<std::string>>& scopes) const {
    std::string scope;
    const auto join = [&scope](const auto& entries) {
        bool first = true;
        for (const auto& entry : entries) {
            if (!first) scope += ' ';
            scope += entry;
            first = false;
        }
    };
    if (scopes) {
        join(*scopes);
    } else {
        join(kDefaultScopes);
    }
    return fmt::format(
        "{}?client_id={}&redirect_uri={}&response_type=code&scope={}&code_challenge={}"
        "&code_challenge_method=S256&state={}&access_type=offline&prompt=consent",
        auth_url_, http::percent_encode(client_id), http::percent_encode(redirect_uri), http::percent_encode(scope),
        http::percent_encode(pkce.code_challenge), http::percent_encode(pkce.state));
}

Result<GoogleDriveTokenResponse> GoogleDriveClient::request_token_refresh(
    std::string_view client_id, const std::optional<std::string>& client_secret,
    std::string_view refresh_token) const {
    http::FormFields form{{"client_id", std::string(client_id)},
                          {"refresh_token", std::string(refresh_token)},
                          {"grant_type", "refresh_token"}};
    if (client_secret) form.push_back({"client_secret", *client_secret});
    return post_token_form<GoogleDriveTokenResponse>(http_, oauth_base_ + "/token", form,
                                                     {"Google", "token refresh", "token refresh"});
}

Result<GoogleDriveTokenResponse> GoogleDriveClient::exchange_code(std::string_view client_id,
                                                                  const std::optional<std::string>& client_secret,
                                                                  std::string_view code,
                                                                  std::string_view code_verifier,
                                                                  std::string_view redirect_uri) const {
    http::FormFields form{{"client_id", std::string(client_id)},
                          {"code", std::string(code)},
                          {"code_verifier", std::string(code_verifier)},
                          {"grant_type", "authorization_code"},
                          {"redirect_uri", std::string(redirect_uri)}};
    if (client_secret) form.push_back({"client_secret", *client_secret});
    return post_token_form<GoogleDriveTokenResponse>(http_, oauth_base_ + "/token", form,
                                                     {"Google", "OAuth token", "OAuth token exchange"}, TokenResend::Never);
}

ConnectionHealth GoogleDriveClient::check_connection_health(std::string_view access_token,
                                                            const std::optional<std::string>& root_folder_id) const {
    const auto started = std::chrono::steady_clock::now();
    auto about = get_about(access_token);
    if (!about) {
        if (about.error().code == ErrorCode::SecurityViolation) {
            return {ConnectionHealthState::Disconnected, "Google token expired or revoked", std::nullopt};
        }
        return {ConnectionHealthState::Error, "Google Drive health check failed: " + about.error().message,
                std::nullopt};
    }
    const auto latency = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    if (!root_folder_id) {
        std::string label = "Google Drive User";
        if (about->user && about->user->emailAddress) label = *about->user->emailAddress;
        return {ConnectionHealthState::Healthy, "Connected as " + label, latency};
    }
    auto folder = get_file_metadata(access_token, *root_folder_id);
    if (folder) return {ConnectionHealthState::Healthy, std::nullopt, latency};
    if (folder.error().code == ErrorCode::NotFound) {
        return {ConnectionHealthState::Degraded,
                fmt::format("Configured Google Drive folder '{}' not found", *root_folder_id), latency};
    }
    return {ConnectionHealthState::Error, "Failed to verify Google Drive destination folder: " + folder.error().message,
            latency};
}

}  // namespace quillset
