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

    bool is_folder() const { return mime_type == kDriveFolderMimeType; }
};

// A stateful Google Drive (v3) on loopback for one account's My Drive, in
// Drive's wire format: listing with the query clauses the client sends,
// folder and file creation (metadata only), metadata and media reads, simple
// media uploads, revision listing and revision reads, deletion and the about call. Errors come in Google's JSON
// error shape. Any number of clients see each other's writes.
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
    // Under My Drive's root when no parent is given.
    std::string add_folder(std::string name, std::optional<std::string> parent_id = std::nullopt);
    std::string add_file(std::string name, std::string parent_id, std::string bytes);
    // A folder another account owns, shared with this one and placed at the top of its My Drive.
    std::string add_foreign_folder(std::string name);
    // Moves the item, and everything below a folder, to the trash.
    void trash(std::string_view id);
    // New content for a file, as another writer's upload would leave it.
    void write(std::string_view id, std::string bytes);
    void remove(std::string_view id);
    std::optional<FakeDriveItem> item(std::string_view id) const;
    std::vector<FakeDriveItem> items() const;
    // Items of that name, oldest first.
    std::vector<FakeDriveItem> named(std::string_view name) const;
    // Every file below My Drive's root that is not in the trash, by its path of names.
    std::map<std::string, std::string> tree() const;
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
