#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/error.hpp"
#include "core/common/time.hpp"
#include "core/provider/dropbox/dropbox_metadata.hpp"
#include "core/provider/http/http_client.hpp"
#include "core/provider/oauth/pkce.hpp"
#include "core/provider/oauth/token_responses.hpp"
#include "core/provider/records/dropbox_account.hpp"

namespace quillset {

// How an upload treats a file already at its path.
class DropboxWriteMode {
public:
    enum class Kind : std::uint8_t { Add, Overwrite, Update };

    static DropboxWriteMode add() { return DropboxWriteMode(Kind::Add, {}); }
    static DropboxWriteMode overwrite() { return DropboxWriteMode(Kind::Overwrite, {}); }
    // Replaces the file only while it is still at `rev`.
    static DropboxWriteMode update(std::string rev) { return DropboxWriteMode(Kind::Update, std::move(rev)); }

    Kind kind() const { return kind_; }
    const std::string& rev() const { return rev_; }

    // {".tag":"add"}, {".tag":"overwrite"}, {".tag":"update","update":"<rev>"}
    void write_json(json::Writer& writer) const;

    bool operator==(const DropboxWriteMode&) const = default;

private:
    DropboxWriteMode(Kind kind, std::string rev) : kind_(kind), rev_(std::move(rev)) {}

    Kind kind_;
    std::string rev_;
};

// What a metadata lookup found, and when Dropbox answered it by its own clock.
struct DropboxLookup {
    std::optional<DropboxMetadata> metadata;  // none: nothing at the path
    std::optional<Timestamp> answered_at;     // the answer's Date; none when it carried none that reads
};

// The client of Dropbox's HTTP interface (version 2). It keeps no state
// between calls: each call takes the access token and sends one request,
// trying again what Dropbox asks to have tried again (a 429, a 409
// too_many_write_operations, a 5xx) up to `max_retries` more times, after the
// wait Dropbox names or an exponential back-off from one second. Error
// answers are read by their documented tags, never by their text. Copies
// share one HTTP client and its connections.
//
// Paths are Dropbox paths ("/projects/p/AGENTS.md"), sent as given.
class DropboxClient {
public:
    static constexpr std::string_view kDefaultApiBase = "https://api.dropboxapi.com";
    static constexpr std::string_view kDefaultContentBase = "https://content.dropboxapi.com";
    static constexpr std::string_view kDefaultAuthorizeUrl = "https://www.dropbox.com/oauth2/authorize";
    static constexpr std::string_view kUserAgent = "Quillset/1.0 (Desktop Context Sync)";
    static constexpr std::uint64_t kDefaultMaxRetries = 3;
    static constexpr std::string_view kDefaultScopes[] = {"files.content.write", "files.content.read",
                                                          "files.metadata.write", "files.metadata.read",
                                                          "account_info.read"};

    // 30 s for a whole request and no default headers.
    static http::HttpClientOptions default_http_options();

    // Base URLs without a trailing "/" (one is removed if given).
    explicit DropboxClient(std::string api_base = std::string(kDefaultApiBase),
                           std::string content_base = std::string(kDefaultContentBase),
                           std::string authorize_url = std::string(kDefaultAuthorizeUrl),
                           http::HttpClientOptions options = default_http_options());

    const std::string& api_base() const { return api_base_; }
    const std::string& content_base() const { return content_base_; }
    const std::string& authorize_url() const { return authorize_url_; }
    // `api_base` + "/oauth2/token": the code exchange and the token refresh.
    const std::string& token_url() const { return token_url_; }
    const http::HttpClient& http() const { return http_; }
    // Pauses between tries are taken on the HTTP options' sleeper.
    Sleeper& sleeper() const { return http_.sleeper(); }

    std::uint64_t max_retries() const { return max_retries_; }
    void set_max_retries(std::uint64_t max_retries) { max_retries_ = max_retries; }

    // The authorization page of a PKCE sign-in: client_id, redirect_uri,
    // response_type=code, token_access_type=offline, code_challenge,
    // code_challenge_method=S256, state and scope, each value percent-encoded.
    // No scope list asks for `kDefaultScopes`; an empty one for none.
    std::string build_dropbox_authorize_url(std::string_view client_id, std::string_view redirect_uri,
                                            const PkcePair& pkce,
                                            const std::optional<std::vector<std::string>>& scopes = std::nullopt) const;

    // One authorization-code exchange at `token_url()`, never repeated: code,
    // grant_type, client_id, code_verifier, redirect_uri and, only when
    // configured, client_secret last (never as HTTP Basic).
    Result<DropboxTokenResponse> exchange_code(std::string_view client_id,
                                               const std::optional<std::string>& client_secret,
                                               std::string_view code, std::string_view code_verifier,
                                               std::string_view redirect_uri) const;
    // POST /2/users/get_current_account. A refused token is SECURITY_VIOLATION
    // whose reason tells its AuthError: CredentialRejected only for an expired
    // token (renewing it helps), else ReconnectNeeded, ScopeMissing or AccountSuspended.
    Result<DropboxAccount> get_current_account(std::string_view access_token) const;
    // POST /2/files/get_metadata; none when nothing is at the path.
    Result<std::optional<DropboxMetadata>> get_metadata(std::string_view access_token, std::string_view path) const;
    // The same lookup, with the time of a found file's answer.
    Result<DropboxLookup> look_up(std::string_view access_token, std::string_view path) const;
    // POST /2/files/list_folder of the folder and everything below it: the
    // first page of the listing; none when nothing is at the path.
    Result<std::optional<DropboxFolderPage>> list_folder(std::string_view access_token, std::string_view path) const;
    // POST /2/files/list_folder/continue: the next page, or what changed
    // since the cursor; none when Dropbox reset the cursor or the folder is
    // gone (list it afresh).
    Result<std::optional<DropboxFolderPage>> list_folder_continue(std::string_view access_token,
                                                                  std::string_view cursor) const;
    // POST /2/files/download on the content host: the bytes and the file's
    // metadata (the default record when Dropbox sent none that reads).
    // NOT_FOUND "Dropbox file '<path>' not found: <body>" for a missing file.
    Result<std::pair<std::string, DropboxMetadata>> download_file(std::string_view access_token,
                                                                  std::string_view path) const;
    // POST /2/files/delete_v2, with "parent_rev" when `parent_rev` is given.
    // A file already gone counts as deleted; any other conflict is CONFLICT_ERROR.
    Result<void> delete_file(std::string_view access_token, std::string_view path,
                             const std::optional<std::string>& parent_rev) const;
    // POST /2/files/upload on the content host: the stored file's metadata.
    // A write conflict (an update Dropbox refuses) is CONFLICT_ERROR; other
    // refusals are PROVIDER_ERRORs naming the path and Dropbox's reason (a
    // full account says so); an answer without a rev or a path is no upload.
    Result<DropboxMetadata> upload_file(std::string_view access_token, std::string_view path,
                                        const DropboxWriteMode& mode, std::string content) const;

private:
    std::string api_base_;
    std::string content_base_;
    std::string authorize_url_;
    std::string token_url_;
    http::HttpClient http_;
    std::uint64_t max_retries_ = kDefaultMaxRetries;
};

// User-Agent, Accept "application/json" and "Authorization: Bearer <token>",
// in that order: every Dropbox request starts from them. A token holding a
// control character other than TAB (or DEL) cannot stand in a header:
// Authorization is then left out.
http::HttpHeaders dropbox_request_headers(std::string_view access_token);

// The compact JSON of a "Dropbox-API-Arg" header: every character from DEL
// (U+007F) up written as \uXXXX (surrogate pairs above U+FFFF), since Dropbox
// refuses raw non-ASCII bytes there.
std::string dropbox_ascii_json(std::string_view compact_json);

}  // namespace quillset
