#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/provider/github/device_flow.hpp"
#include "core/provider/github/git_records.hpp"
#include "core/provider/github/git_requests.hpp"
#include "core/provider/github/rate_limit_waits.hpp"
#include "core/provider/github/user_repositories.hpp"
#include "core/provider/http/http_client.hpp"
#include "core/provider/records/github_account.hpp"

namespace quillset {

// The client of the GitHub REST interface. It keeps no state between calls:
// each call takes the access token and sends one request, sent again only
// when GitHub turned it away for rate limiting with a Retry-After that fits
// in the waiting allowed (up to three times, pausing through the sleeper):
// a minute in all for the calls sharing one RateLimitWaits (a command's, a
// provider's), else a minute a call. Copies share one HTTP client and its
// connections.
//
// `branch` arguments may carry any number of leading "refs/heads/"; they are
// removed everywhere (path, `ref` value, messages).
class GitHubClient {
public:
    static constexpr std::string_view kDefaultApiBase = "https://api.github.com";
    static constexpr std::string_view kDefaultWebBase = "https://github.com";

    // Base URLs without a trailing "/" (one is removed if given). Waits go
    // through the sleeper; the process-wide thread sleeper when null.
    explicit GitHubClient(std::string api_base = std::string(kDefaultApiBase),
                          std::string web_base = std::string(kDefaultWebBase), Sleeper* sleeper = nullptr);

    const std::string& api_base() const { return api_base_; }
    // Used by the device-flow sign-in and the token refresh, not by this class.
    const std::string& web_base() const { return web_base_; }
    const http::HttpClient& http() const { return http_; }
    // From now on the calls of this copy wait for the rate limit from `waits`
    // (a command's copy, a provider's: one allowance for the whole operation).
    void share_rate_limit_waits(std::shared_ptr<RateLimitWaits> waits);
    // The allowance this copy's calls share; null when each call has its own.
    const std::shared_ptr<RateLimitWaits>& shared_rate_limit_waits() const { return rate_limit_waits_; }

    Result<GitHubUser> get_user(std::string_view token) const;
    // The device flow on the web host (scope "repo"). Its failures name the
    // "GitHub OAuth service"; a poll reads the body whatever the status.
    Result<DeviceCodeResponse> start_device_flow(std::string_view client_id) const;
    Result<DevicePollStatus> poll_device_flow(std::string_view client_id, std::string_view device_code) const;
    // GET /user/repos, the most recently updated first, in GitHub's order: every
    // page, following the Link header's rel="next" while it stays on the API host.
    Result<std::vector<GitHubRepo>> list_repositories(std::string_view token) const;
    // POST /user/repos. 422 (the name is taken or invalid) is a VALIDATION_ERROR.
    Result<GitHubRepo> create_repository(std::string_view token, const CreateRepositoryRequest& request) const;
    // GET /rate_limit; only the health check asks, and it ignores every failure.
    Result<RateLimitResponse> get_rate_limit(std::string_view token) const;
    Result<GitHubRepo> get_repository(std::string_view token, std::string_view owner, std::string_view repo) const;
    Result<GitRef> get_ref(std::string_view token, std::string_view owner, std::string_view repo,
                           std::string_view branch) const;
    Result<GitCommit> get_commit(std::string_view token, std::string_view owner, std::string_view repo,
                                 std::string_view sha) const;
    // The whole tree, every level (or only its own entries when not
    // `recursive`); a listing GitHub cut short has `truncated` set.
    Result<GitTree> get_tree(std::string_view token, std::string_view owner, std::string_view repo,
                             std::string_view sha, bool recursive = true) const;
    // The blob's content, decoded.
    Result<std::string> get_blob(std::string_view token, std::string_view owner, std::string_view repo,
                                 std::string_view sha) const;
    // The new blob's sha.
    Result<std::string> create_blob(std::string_view token, std::string_view owner, std::string_view repo,
                                    std::string_view content) const;
    // The new tree's sha.
    Result<std::string> create_tree(std::string_view token, std::string_view owner, std::string_view repo,
                                    std::optional<std::string> base_tree, std::vector<CreateTreeEntry> entries) const;
    // The new commit's sha.
    Result<std::string> create_commit(std::string_view token, std::string_view owner, std::string_view repo,
                                      std::string message, std::string tree, std::vector<std::string> parents) const;
    // STALE_REMOTE_ERROR when the branch moved: 409, or 422 "Update is not a
    // fast forward". Any other 422 (a validation failure) is a PROVIDER_ERROR.
    Result<GitRef> update_ref(std::string_view token, std::string_view owner, std::string_view repo,
                              std::string_view branch, std::string sha, bool force) const;
    // 422 "Reference already exists" is STALE_REMOTE_ERROR: another writer created the branch first.
    Result<GitRef> create_ref(std::string_view token, std::string_view owner, std::string_view repo,
                              std::string_view branch, std::string sha) const;
    // PUT /repos/<owner>/<repo>/contents/<path>: a new file committed on the
    // branch through the contents interface, the one way to write the first
    // commit of an empty repository. Answers the new commit's sha. The file
    // already there (422 "sha" wasn't supplied) or a conflict (409) is
    // STALE_REMOTE_ERROR: the branch moved.
    Result<std::string> create_file(std::string_view token, std::string_view owner, std::string_view repo,
                                    std::string_view path, std::string_view content, std::string message,
                                    std::string_view branch) const;

private:
    RateLimitWaits* waits() const { return rate_limit_waits_.get(); }

    std::string api_base_;
    std::string web_base_;
    http::HttpClient http_;
    std::shared_ptr<RateLimitWaits> rate_limit_waits_;
};

// A rate-limited answer (any 429; a 403 with no requests remaining, with
// Retry-After, or whose message names a secondary rate limit) is a
// PROVIDER_ERROR with the reason RateLimited, whatever the call: "GitHub API
// rate limit exceeded; retry after <n> s" (Retry-After, else a minute) or
// "...; resets at <RFC 3339 time>" (a used-up window). Any 401 carries the
// reason CredentialRejected, no answer at all NoResponse.

// Removes every leading "refs/heads/": "refs/heads/refs/heads/x" gives "x".
std::string_view normalize_branch_name(std::string_view branch);

}  // namespace quillset
