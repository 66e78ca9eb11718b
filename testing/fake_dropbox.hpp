#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/time.hpp"
#include "core/provider/dropbox/dropbox_client.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/fake_oauth_server.hpp"
#include "testing/service_load.hpp"

namespace quillset::testing {

// A stateful Dropbox on loopback, answering in Dropbox's wire format on two
// hosts, as the service splits them: the API host (users/get_current_account,
// files/get_metadata, files/delete_v2, files/list_folder (recursive) and
// files/list_folder/continue, and the token endpoint "/oauth2/token") and the
// content host (files/download, files/upload). Each host answers only its own
// endpoints. A listing's cursor gives what changed below its folder since
// (deletions as "deleted" entries), in pages of 100.
//
// One app folder of files and folders. Lookups ignore case; a name keeps the
// case it was first written with. Every upload that changes a file's bytes
// gives it a new revision; uploads create missing parent folders; deleting a
// folder takes its contents with it. Input is checked as Dropbox checks it
// (content types, JSON bodies, an ASCII-only "Dropbox-API-Arg", paths, write
// modes and revisions): a violation is Dropbox's 400 plain-text answer.
// Every answer carries a Date from the fake's clock.
class FakeDropbox {
public:
    // An entry of the app folder, by its displayed path.
    struct File {
        std::string content;
        std::string rev;

        bool operator==(const File&) const = default;
    };

    FakeDropbox();
    ~FakeDropbox();
    FakeDropbox(const FakeDropbox&) = delete;
    FakeDropbox& operator=(const FakeDropbox&) = delete;

    std::string api_base() const;
    std::string content_base() const;
    std::string authorize_url() const;
    // A client of this fake that takes its pauses on `sleeper` (real sleeps
    // when null) and the random part of its back-off from `jitter` (random when empty).
    DropboxClient client(Sleeper* sleeper = nullptr, std::function<double()> jitter = {}) const;

    FakeHttpServer& api_server() { return api_; }
    FakeHttpServer& content_server() { return content_; }
    // Dropbox's authorization server, mounted on the API host: its page at
    // "<api_base>/oauth2/authorize" (`authorize_url()`), its token endpoint at
    // "<api_base>/oauth2/token". Every access token it mints opens the account;
    // a refresh brings no new refresh token. It expects the client id this
    // build sends (`dropbox_client_id()`, else the placeholder). Started on first use.
    FakeOAuthServer& oauth();

    // --- the account ---------------------------------------------------------
    static constexpr std::string_view kEmail = "ada@example.com";
    static constexpr std::string_view kDisplayName = "Ada Lovelace";
    void set_display_name(std::string display_name);
    // A token that opens the account.
    void add_token(std::string token);
    // Refused from now on with 401 expired_access_token.
    void expire_token(std::string_view token);
    // Refused from now on with 401 invalid_access_token.
    void revoke_token(std::string_view token);

    // --- files ---------------------------------------------------------------
    // Writes the file as another client would (parents created) and answers its rev.
    std::string put_file(std::string_view path, std::string content);
    void remove(std::string_view path);
    std::optional<File> file(std::string_view path) const;
    // Every file by its displayed path.
    std::map<std::string, File> files() const;
    // Every cursor handed out so far is reset: continuing one answers 409 reset.
    void reset_cursors();
    // Another writer stores `content` at `path` right before the next upload of that path.
    void write_before_next_upload(std::string_view path, std::string content);
    // Runs the action (another device's sync, say) right before the fake
    // handles the next request of the endpoint ("files/upload").
    void before_next(std::string_view endpoint, std::function<void()> action);
    // Runs the action right before the fake handles the next upload to a
    // path ending in "/<name>" (case ignored): the upload lands after it.
    void before_next_upload_of(std::string_view name, std::function<void()> action);
    // The next uploads to a path ending in "/<name>" (case ignored) are
    // answered with these, in order, before any check, and store nothing; the
    // answers given before for the name are dropped.
    void answer_uploads_of(std::string_view name, std::vector<ScriptedResponse> answers);

    // The account's size: an upload that would take the files past it is
    // refused as Dropbox refuses it on a full account (insufficient_space). None: unlimited.
    void set_space(std::optional<std::uint64_t> bytes);

    // Dropbox's clock: every file's server_modified and every answer's Date.
    // It moves on by a second with each request, as the service's does
    // between calls; these set it, or move it on further.
    void set_time(Timestamp time);
    void pass_time(std::chrono::seconds duration);
    Timestamp now() const;

    // --- scripting -----------------------------------------------------------
    // The next requests of an endpoint ("files/upload", "oauth2/token", ...)
    // are answered with these, in order, before any check; they are still logged.
    void script(std::string_view endpoint, std::vector<ScriptedResponse> answers);

    // Dropbox under load: about one answer in `load.one_in` of the account and
    // file endpoints, at points drawn from `load.seed`, turns the request
    // away for now: a 429 (with Retry-After, with only its body's
    // retry_after, or in plain text) or, on files/upload and files/delete_v2,
    // the 409 too_many_write_operations; nothing is done for it. Never twice
    // in a row for one endpoint, so a client that tries again gets through.
    void put_under(ServiceLoad load);
    ServiceLoad load() const;
    // How many answers the load has turned away so far.
    std::size_t throttled_answers() const;

    // Dropbox's own error answers.
    // A route error nesting its unions: "path/not_found/.." gives
    // {".tag":"path","path":{".tag":"not_found"}} (the LookupError of a lookup).
    static ScriptedResponse error_409(std::string_view summary);
    // An upload's UploadWriteFailed: {".tag":"path","reason":<WriteError>,"upload_session_id":...},
    // `conflict` the kind of a conflict ("file", "folder").
    static ScriptedResponse upload_failed(std::string_view reason, std::string_view conflict = {});
    // The 409 of a contended write lock, in the form of the endpoint's route error.
    static ScriptedResponse too_many_write_operations(std::string_view endpoint);
    static ScriptedResponse unauthorized(std::string_view tag = "invalid_access_token",
                                         std::string_view required_scope = {});
    // A 429 with RateLimitError's body, `retry_after_seconds` its retry_after, and a Retry-After when given.
    static ScriptedResponse too_many_requests(std::optional<std::string> retry_after = std::nullopt,
                                              std::string_view reason = "too_many_requests",
                                              std::uint64_t retry_after_seconds = 1);
    static ScriptedResponse server_error(int status = 500);

    // --- the request log -----------------------------------------------------
    // Every request to either host, in arrival order.
    std::vector<RecordedRequest> requests() const;
    // Those of one endpoint ("files/upload").
    std::vector<RecordedRequest> requests(std::string_view endpoint) const;
    // The endpoints of every request, in order ("files/get_metadata", "files/upload", ...).
    std::vector<std::string> endpoints() const;
    void clear_requests();

    struct State;

private:
    std::shared_ptr<State> state_;
    FakeHttpServer api_;
    FakeHttpServer content_;
};

// Dropbox's content hash: the SHA-256 of the concatenated SHA-256 digests of
// each 4 MiB block, as lower-case hex.
std::string dropbox_content_hash(std::string_view content);

}  // namespace quillset::testing
