#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/common/time.hpp"
#include "core/provider/google_drive/drive_records.hpp"
#include "core/provider/http/http_client.hpp"
#include "core/provider/oauth/pkce.hpp"
#include "core/provider/oauth/token_request.hpp"
#include "core/provider/oauth/token_responses.hpp"
#include "core/provider/provider_records.hpp"
#include "core/provider/records/drive_about.hpp"

namespace quillset {

inline constexpr std::string_view kDriveFolderMimeType = "application/vnd.google-apps.folder";

// The headers of every Drive call: User-Agent, Accept and, only when the whole
// "Bearer <token>" is a valid header value, Authorization. A token holding a
// control byte is left out silently; Drive then answers 401.
http::HttpHeaders drive_auth_headers(std::string_view access_token);

// The client of the Google Drive v3 interface and Google's token endpoint.
// It keeps no state between calls: each takes the access token. Copies share
// one HTTP client and its connections.
//
// Drive calls are tried up to four times on 429, 5xx and a 403 whose error
// reason is a rate or quota limit, waiting what Retry-After asks (up to 64
// s) or else backing off exponentially from one second with a random
// part (through the HTTP options' sleeper and jitter); a request that could
// not be sent is never repeated. A 403 storageQuotaExceeded says the Drive is
// full. Answers that name a file must carry its id (the id asked for, where
// one was). Answer bodies quoted in messages are redacted.
class GoogleDriveClient {
public:
    static constexpr std::string_view kDefaultApiBase = "https://www.googleapis.com";
    static constexpr std::string_view kDefaultOAuthBase = "https://oauth2.googleapis.com";
    static constexpr std::string_view kDefaultAuthUrl = "https://accounts.google.com/o/oauth2/v2/auth";
    static constexpr std::uint64_t kMaxRetries = 3;

    // The HTTP options' time-outs are replaced by one 30-second total limit.
    explicit GoogleDriveClient(std::string api_base = std::string(kDefaultApiBase),
                               std::string oauth_base = std::string(kDefaultOAuthBase),
                               std::string auth_url = std::string(kDefaultAuthUrl),
                               http::HttpClientOptions options = {});

    const std::string& api_base() const { return api_base_; }
    const std::string& oauth_base() const { return oauth_base_; }
    const std::string& auth_url() const { return auth_url_; }
    const http::HttpClient& http() const { return http_; }
    Sleeper& sleeper() const { return http_.sleeper(); }

    Result<DriveAbout> get_about(std::string_view access_token) const;
    // One page; a next page is read only when the caller passes its token.
    Result<DriveFileList> list_files(std::string_view access_token, std::optional<std::string_view> query,
                                     std::optional<std::string_view> order_by,
                                     std::optional<std::string_view> page_token,
                                     std::optional<std::uint32_t> page_size) const;
    // Every file of the listing, read on through short and empty pages until
    // Drive gives no next-page token (at most 100 pages).
    Result<std::vector<DriveFile>> list_all_files(std::string_view access_token, std::string_view query,
                                                  std::optional<std::string_view> order_by,
                                                  std::uint32_t page_size) const;
    // Where the account's changes feed stands now, and Drive's clock at the answer.
    struct StartPageToken {
        std::string token;
        std::optional<Timestamp> answered_at;
    };
    Result<StartPageToken> get_start_page_token(std::string_view access_token) const;
    // One page of the changes since `page_token`, removals included, each
    // changed file's state as a listing gives it; with Drive's clock at the answer.
    struct ChangePage {
        DriveChangeList list;
        std::optional<Timestamp> answered_at;
    };
    Result<ChangePage> list_changes(std::string_view access_token, std::string_view page_token) const;
    // At the top of My Drive when no parent is given.
    Result<DriveFile> create_folder(std::string_view access_token, std::string_view name,
                                    std::optional<std::string_view> parent_id) const;
    Result<DriveFile> get_file_metadata(std::string_view access_token, std::string_view file_id) const;
    // A simple media upload with no precondition: Drive replaces whatever the file holds.
    Result<DriveFile> update_file_content(std::string_view access_token, std::string_view file_id,
                                          std::string_view content) const;
    // The bytes exactly as stored.
    Result<std::string> download_file(std::string_view access_token, std::string_view file_id) const;
    // A "text/plain" file under the parent with its content, in one multipart
    // upload: it never exists without its content.
    Result<DriveFile> create_file(std::string_view access_token, std::string_view name, std::string_view parent_id,
                                  std::string_view content) const;
    // A file Drive no longer knows (404) counts as deleted.
    Result<void> delete_file(std::string_view access_token, std::string_view file_id) const;
    // Every stored revision of a file's content, oldest first, read through all pages.
    Result<std::vector<DriveRevision>> list_revisions(std::string_view access_token, std::string_view file_id) const;
    // The bytes of one revision exactly as stored.
    Result<std::string> download_revision(std::string_view access_token, std::string_view file_id,
                                          std::string_view revision_id) const;

    // The sign-in address; Google's three default scopes when none are given.
    std::string authorization_url(std::string_view client_id, std::string_view redirect_uri, const PkcePair& pkce,
                                  const std::optional<std::vector<std::string>>& scopes = std::nullopt) const;
    // One refresh request, never repeated.
    Result<GoogleDriveTokenResponse> request_token_refresh(std::string_view client_id,
                                                           const std::optional<std::string>& client_secret,
                                                           std::string_view refresh_token) const;
    // One authorization-code exchange at "<oauth_base>/token", never repeated:
    // client_id, code, code_verifier, grant_type, redirect_uri and, only when
    // configured, client_secret last.
    Result<GoogleDriveTokenResponse> exchange_code(std::string_view client_id,
                                                   const std::optional<std::string>& client_secret,
                                                   std::string_view code, std::string_view code_verifier,
                                                   std::string_view redirect_uri) const;

    // Never fails: every failure is a health value. The latency covers the
    // account request alone.
    ConnectionHealth check_connection_health(std::string_view access_token,
                                             const std::optional<std::string>& root_folder_id) const;

private:
    std::string api_base_;
    std::string oauth_base_;
    std::string auth_url_;
    http::HttpClient http_;
};

}  // namespace quillset
