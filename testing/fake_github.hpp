#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/provider/github/github_client.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/service_load.hpp"

namespace quillset::testing {

struct FakeRepositoryOptions {
    bool is_private = true;
    bool admin = true;
    bool push = true;
    bool pull = true;
    std::string default_branch = "main";
};

// A stateful GitHub on loopback, answering in GitHub's REST wire format:
// the API under "<base>/api/v3" (users, repositories, the rate limit, the Git
// data interface and the contents interface's file creation) and the web
// host's token endpoint at "<base>/login/oauth/access_token". Every
// repository keeps a real object store (blobs, trees and commits named by
// their git SHA-1), so any number of clients see each other's commits.
//
// It answers as the service does where the service is unkind: a repository
// without commits answers every Git data call with 409 "Git Repository is
// empty." (its first commit can only come through the contents interface);
// branch updates are fast-forward only (422 "Update is not a fast forward");
// every API answer carries the rate-limit headers and a used-up limit
// answers 403; a renamed repository redirects its old name; recursive tree
// listings over the listing limit are cut short and marked truncated.
//
// Routes set on `server()` take precedence over the fake, for scripting faults.
class FakeGitHub {
public:
    using RepositoryOptions = FakeRepositoryOptions;

    // A file to write (content) or remove (none) in a direct commit.
    using FileEdit = std::pair<std::string, std::optional<std::string>>;

    struct CommitInfo {
        std::string sha;
        std::string tree;
        std::string message;
        std::vector<std::string> parents;
    };

    FakeGitHub();
    ~FakeGitHub();
    FakeGitHub(const FakeGitHub&) = delete;
    FakeGitHub& operator=(const FakeGitHub&) = delete;

    std::string api_base() const;
    std::string web_base() const;
    // A client of this fake, pausing through the sleeper (the thread sleeper when null).
    GitHubClient client(Sleeper* sleeper = nullptr) const;
    FakeHttpServer& server() { return server_; }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    void clear_requests() { server_.clear_requests(); }

    // --- accounts -----------------------------------------------------------
    // An access token GitHub accepts for the account.
    void add_token(std::string token, std::string login);
    // From now on the token is refused with 401, as an expired or revoked one is.
    void revoke_token(std::string_view token);
    // A refresh token for the account. Using it mints a new access token and a
    // new refresh token and retires it, as GitHub's expiring tokens do.
    void add_refresh_token(std::string refresh_token, std::string login);
    // The client identifier the token endpoint accepts; the build's own by default.
    void set_oauth_client_id(std::string client_id);
    // The access tokens minted by refreshes, oldest first.
    std::vector<std::string> minted_access_tokens() const;

    // --- the device flow -------------------------------------------------------
    // "/login/device/code" hands out a device code and a user code; the token
    // endpoint answers "authorization_pending" until the user code is approved
    // (then a new token of the account, once), "access_denied" after a denial,
    // "slow_down" (the interval grows by 5 s) when polled sooner than the
    // interval after the start or the last poll, "expired_token" after the
    // lifetime; refusals come with status 200, as GitHub sends them. Time on
    // this flow passes only when the test says so.
    // False when no code has that user code.
    bool approve_device_code(std::string_view user_code, std::string login);
    void deny_device_code(std::string_view user_code);
    void pass_device_time(std::uint64_t seconds);
    // 5 s and 900 s unless set; applies to codes handed out afterwards.
    void set_device_timing(std::uint64_t interval_seconds, std::uint64_t lifetime_seconds);
    // The status of the device flow's refusals (some hosts answer 400).
    void answer_device_errors_with(int status);

    // The core window. Each API call but GET /rate_limit uses one request;
    // with none remaining every call, GET /user included, answers 403
    // "API rate limit exceeded ..." with "X-RateLimit-Remaining: 0".
    void set_rate_limit(std::uint64_t limit, std::uint64_t remaining, std::uint64_t reset);
    // The next `times` API calls answer a secondary rate limit with that
    // status (GitHub sends 403 or 429), its message naming the limit, and
    // "Retry-After: <seconds>" when given.
    void answer_secondary_rate_limit(unsigned times, std::optional<unsigned> retry_after_seconds, int status = 403);
    // The same for the next `times` API calls but one in two: the call after
    // each limited one goes through.
    void answer_secondary_rate_limit_every_other(unsigned times, unsigned retry_after_seconds);
    // From now on about one API call in `one_in` (picked by a generator seeded
    // with `seed`) answers a secondary rate limit (403 or 429, Retry-After of 1
    // or 2 s) and changes nothing; never more than two in a row. 0 stops it.
    void throttle(unsigned one_in, std::uint32_t seed);
    // Throttled as the load says; nothing for no load.
    void put_under(const ServiceLoad& load) { throttle(load.one_in, load.seed); }
    // Recursive tree listings of more than `entries` entries keep the first
    // `entries` and say "truncated": true. Listings of one level are whole.
    void set_tree_listing_limit(std::size_t entries);

    // --- repositories -------------------------------------------------------
    // Also through POST /user/repos (422 for an empty or taken name). GET
    // /user/repos lists the token's account's repositories, the most recently
    // written first with sort=updated, `per_page` of them (30, at most 100)
    // on page `page`, with GitHub's Link header (rel="next", "last", "prev", "first").
    void add_repository(std::string owner, std::string repo, RepositoryOptions options = {});
    void set_private(std::string_view owner, std::string_view repo, bool is_private);
    // The repository takes a new owner and name. Its old name answers GET with
    // 301 and every other method with 307 to "/repositories/<id>/...", which
    // serves it under its id, as GitHub does for renamed and transferred repositories.
    void rename_repository(std::string_view owner, std::string_view repo, std::string new_owner,
                           std::string new_repo);

    // Commits the edits on top of the branch (creating it when missing) the way
    // another writer or an edit on github.com would, and answers the commit's sha.
    std::string commit_files(std::string_view owner, std::string_view repo, std::string_view branch,
                             const std::vector<FileEdit>& edits, std::string message = "Edit on GitHub");
    // Another writer commits the edits on the branch right before each of the
    // next `times` writes of it (an update or creation of the reference, or a
    // file created through the contents interface), creating the branch when
    // missing, so those writes find the branch moved.
    void move_branch_before_next_updates(std::string owner, std::string repo, std::string branch, unsigned times,
                                         std::vector<FileEdit> edits);

    std::optional<std::string> branch_head(std::string_view owner, std::string_view repo,
                                           std::string_view branch) const;
    std::vector<std::string> branches(std::string_view owner, std::string_view repo) const;
    // Every file at the branch head by full path; empty when the branch is missing.
    std::map<std::string, std::string> files(std::string_view owner, std::string_view repo,
                                             std::string_view branch = "main") const;
    std::optional<CommitInfo> commit(std::string_view owner, std::string_view repo, std::string_view sha) const;
    std::size_t blob_count(std::string_view owner, std::string_view repo) const;
    std::size_t commit_count(std::string_view owner, std::string_view repo) const;

    // Requests of one method whose path (below the API root) matches, in order.
    std::vector<RecordedRequest> api_requests(std::string_view method, std::string_view path_fragment) const;

private:
    struct State;
    FakeHttpServer server_;
    std::shared_ptr<State> state_;
};

// The git SHA-1 of a blob with this content, as GitHub names it.
std::string git_blob_sha(std::string_view content);

}  // namespace quillset::testing
