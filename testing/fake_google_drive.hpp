#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider/google_drive/google_drive_client.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/fake_oauth_server.hpp"
#include "testing/service_load.hpp"

namespace quillset::testing {

// One item of the fake Drive as the fake keeps it.
struct FakeDriveItem {
    std::string id;
    std::string name;
    std::vector<std::string> parents;
    std::string mime_type;
    std::string owner;  // e-mail address of the owning account
    std::int64_t created_ms = 0;
    std::int64_t modified_ms = 0;
    std::uint64_t version = 1;
    std::optional<std::string> head_revision;  // none for folders
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> revisions;  // (id, bytes), oldest first; the last is the head
    bool trashed = false;
    // Under the drive.file scope the app sees only what it created or the user opened with it.
    bool app_can_see = true;

    bool is_folder() const { return mime_type == kDriveFolderMimeType; }
};

// A stateful Google Drive (v3) on loopback for one account's My Drive, in
// Drive's wire format: listing with the query clauses the client sends, the
// changes feed (a start page token, then the files changed since, removals
// included),
// folder and file creation (metadata only, or a file with its content in one
// multipart upload), metadata and media reads, simple media uploads, revision
// listing and revision reads, deletion and the about call. Errors come in Google's JSON
// error shape. Any number of clients see each other's writes.
//
// It sees the account as an app holding the drive.file scope does: items
// the app created (through any client) and items the user opened with it.
// On request it answers as the service does under load: short and empty
// pages before the end of a listing, rate limits at random points, a full
// account.
//
// Requests carry a bearer token: one the account holds (`add_token`), or one
// the trusted fake authorization server has issued.
class FakeGoogleDrive {
public:
    static constexpr std::string_view kEmail = "quill.user@example.com";
    static constexpr std::string_view kDisplayName = "Quill User";
    static constexpr std::string_view kOtherEmail = "someone.else@example.com";

    FakeGoogleDrive();
    ~FakeGoogleDrive();
    FakeGoogleDrive(const FakeGoogleDrive&) = delete;
    FakeGoogleDrive& operator=(const FakeGoogleDrive&) = delete;

    std::string api_base() const;
    // A client of this Drive; the token calls go to `oauth_base`.
    GoogleDriveClient client(http::HttpClientOptions options = {}, std::string oauth_base = {},
                             std::string auth_url = {}) const;
    FakeHttpServer& server() { return server_; }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    void clear_requests() { server_.clear_requests(); }

    // --- the account ---------------------------------------------------------
    void add_token(std::string token);
    // From now on the token is refused with 401, as an expired one is.
    void expire_token(std::string_view token);
    // Access tokens issued by this server are accepted too.
    void trust(const FakeOAuthServer& authorization_server);
    // The `user` of the about answer; none leaves the key out.
    void set_about_user(std::optional<std::string> display_name, std::optional<std::string> email);
    void remove_about_user();
    // The real id of My Drive's root ("root" is its alias).
    std::string root_id() const;

    // --- items ---------------------------------------------------------------
    // Items as this app made them (on another device, say). Under My Drive's
    // root when no parent is given.
    std::string add_folder(std::string name, std::optional<std::string> parent_id = std::nullopt);
    std::string add_file(std::string name, std::string parent_id, std::string bytes);
    // Items the user made outside this app (Drive's web page, another app):
    // hidden from the app until `open_with_app`.
    std::string add_user_folder(std::string name, std::optional<std::string> parent_id = std::nullopt);
    std::string add_user_file(std::string name, std::string parent_id, std::string bytes);
    // The user opens the item with this app (Drive's "Open with", the picker): the app sees it from now on.
    void open_with_app(std::string_view id);
    // A folder another account owns, shared with this one, placed at the top of
    // its My Drive and opened with this app.
    std::string add_foreign_folder(std::string name);
    // Moves the item, and everything below a folder, to the trash.
    void trash(std::string_view id);
    // New content for a file, as another writer's upload would leave it.
    void write(std::string_view id, std::string bytes);
    // Drive's clock, the modifiedTime of every write and the Date of every answer, moves on.
    void pass_time(std::chrono::seconds duration);
    void remove(std::string_view id);
    std::optional<FakeDriveItem> item(std::string_view id) const;
    std::vector<FakeDriveItem> items() const;
    // Items of that name, oldest first.
    std::vector<FakeDriveItem> named(std::string_view name) const;
    // Every file below My Drive's root that is not in the trash, by its path of names.
    std::map<std::string, std::string> tree() const;
    // The id of the oldest such file at the path of names; none when there is none.
    std::optional<std::string> file_at(std::string_view path) const;
    // Every folder path below My Drive's root, not in the trash.
    std::vector<std::string> folder_paths() const;

    // --- faults --------------------------------------------------------------
    // The next requests of the method whose path matches (exactly, or by
    // prefix when `path` ends in "*") are answered with these, in order, and
    // change nothing.
    void script(std::string method, std::string path, std::vector<ScriptedResponse> answers);
    // The next request of the method and path waits this long before the fake answers it.
    void delay_next(std::string method, std::string path, std::chrono::milliseconds delay);

    // Runs the action (another writer, say) right before the fake handles the
    // next request of the method whose path matches.
    void before_next(std::string method, std::string path, std::function<void()> action);

    // --- answers as under load -------------------------------------------------
    // From now on listings answer pages of random length, empty ones among
    // them, each with the token of the next while items remain (and now and
    // then one more, empty, at the end), as Drive may. The lengths come from a
    // generator seeded with `seed`.
    void answer_uneven_pages(std::uint32_t seed);
    // From now on about one request in `one_in` (picked by a generator seeded
    // with `seed`) is turned away and changes nothing: 429 rateLimitExceeded
    // (now and then with Retry-After), 403 userRateLimitExceeded or 403
    // rateLimitExceeded; never more than two in a row. 0 stops it.
    void throttle(unsigned one_in, std::uint32_t seed);
    // While full, creating a file (not a folder) and uploading content answer
    // 403 storageQuotaExceeded.
    void set_storage_full(bool full);
    // How many requests `throttle` has turned away.
    std::size_t throttled_count() const;
    // Throttled and paging unevenly as the load says, from its seed; nothing for no load.
    void put_under(const ServiceLoad& load);

    // Google's error body {"error":{"code","message","errors":[{reason,...}],"status"}}.
    static ScriptedResponse error(int status, std::string_view reason, std::string_view message = "Error");
    static ScriptedResponse not_json();
    // A record whose unknown key holds arrays 10,000 levels deep.
    static ScriptedResponse deep_nesting();
    static ScriptedResponse invalid_utf8();
    static ScriptedResponse record_without_id();

private:
    struct State;
    std::shared_ptr<State> state_;
    FakeHttpServer server_;
};

}  // namespace quillset::testing
