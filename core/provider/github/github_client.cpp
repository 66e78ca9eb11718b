#include "core/provider/github/github_client.hpp"

#include <cctype>
#include <charconv>
#include <functional>

#include <fmt/format.h>

#include "core/common/base64.hpp"
#include "core/common/json/codec.hpp"
#include "core/common/unicode.hpp"
#include "core/logging/log.hpp"
#include "core/common/redaction.hpp"
#include "core/common/time.hpp"
#include "core/provider/github/blob_content.hpp"
#include "core/provider/http/link_header.hpp"
#include "core/provider/http/retry_wait.hpp"
#include "core/provider/http/status_text.hpp"
#include "core/provider/http/url_encoding.hpp"
#include "core/provider/records/answer_reading.hpp"

namespace quillset {
namespace {

using http::HttpRequest;
using http::HttpResponse;

constexpr std::string_view kBranchPrefix = "refs/heads/";
constexpr std::string_view kEmptyRepositoryMessage = "Git Repository is empty.";

// A rate-limited call is sent again only when GitHub says how long to wait
// and that fits in what is left of the operation's allowance; otherwise it
// ends with the wait in its message.
constexpr unsigned kRateLimitRetries = 3;
// The repository list is read this many pages far at most (100 repositories a page).
constexpr int kMostRepositoryPages = 100;

http::HttpClientOptions github_http_options(Sleeper* sleeper) {
    http::HttpClientOptions options;
    options.sleeper = sleeper;
    options.default_headers = {{"User-Agent", "Quillset-Desktop/0.1.0"}, {"Accept", "application/vnd.github.v3+json"}};
    options.connect_timeout = std::chrono::seconds(10);
    options.total_timeout = std::chrono::seconds(20);
    options.max_redirects = 10;
    options.max_idle_handles = 5;
    return options;
}

std::string without_trailing_slash(std::string url) {
    if (url.ends_with('/')) url.pop_back();
    return url;
}

std::string segment(std::string_view text) { return http::encode_path_segment(text); }

// How one operation words its failures.
struct Wording {
    // Before " HTTP <status>: <body>" for a status outside 200..299.
    std::string status_prefix;
    // Before ": <cause>" when the body cannot be read or is not the record.
    std::string parse_prefix;
    // A status the operation reports in its own way, checked before the 2xx range.
    std::function<std::optional<AppError>(const HttpResponse&)> special = {};
};

std::function<std::optional<AppError>(const HttpResponse&)> not_found_as(std::string message) {
    return [message = std::move(message)](const HttpResponse& response) -> std::optional<AppError> {
        if (response.status == 404) return AppError(ErrorCode::NotFound, message);
        return std::nullopt;
    };
}

// The "message" of a GitHub error answer, when the body is such an object.
std::optional<std::string> answer_message(const HttpResponse& response) {
    const auto bytes = response.bytes();
    if (!bytes) return std::nullopt;
    auto answer = json::parse<GitHubErrorAnswer>(*bytes);
    if (!answer) return std::nullopt;
    return std::move(answer->message);
}

std::optional<std::uint64_t> header_number(const HttpResponse& response, std::string_view name) {
    const auto value = response.header(name);
    if (!value) return std::nullopt;
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), number);
    if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
    return number;
}

bool names_secondary_limit(const HttpResponse& response) {
    const auto message = answer_message(response);
    if (!message) return false;
    std::string lowered = *message;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered.find("secondary rate limit") != std::string::npos;
}

// 403 with no requests remaining (the primary limit), with Retry-After, or
// whose message names a secondary rate limit; and every 429. Waiting is the
// only remedy: the token is fine. The wait GitHub asks for, in that order of
// precedence: Retry-After, the reset of a used-up window, else a minute.
std::optional<AppError> rate_limit_error(const HttpResponse& response) {
    if (response.status != 403 && response.status != 429) return std::nullopt;
    const bool exhausted = header_number(response, "X-RateLimit-Remaining") == 0U;
    if (response.status == 403 && !exhausted && !response.header("Retry-After") && !names_secondary_limit(response)) {
        return std::nullopt;
    }

    constexpr std::string_view kExceeded = "GitHub API rate limit exceeded";
    const auto limited = [](std::string message) {
        return AppError::provider(std::move(message)).because(ErrorReason::RateLimited);
    };
    if (const auto seconds = http::retry_after(response)) {
        return limited(fmt::format("{}; retry after {} s", kExceeded, seconds->count()));
    }
    const auto reset = header_number(response, "X-RateLimit-Reset");
    if (exhausted && reset && *reset <= static_cast<std::uint64_t>(Timestamp::max_value().unix_seconds())) {
        return limited(fmt::format("{}; resets at {}", kExceeded,
                                   Timestamp::from_unix(static_cast<std::int64_t>(*reset)).to_json_text()));
    }
    // No usable time: GitHub asks for at least a minute's wait then.
    return limited(fmt::format("{}; retry after 60 s", kExceeded));
}

// Sends the request; a rate-limited answer whose Retry-After fits in what is
// left of `waits` is waited out and the request sent again, a few times at
// most. Without shared waits the call has an allowance of its own.
http::HttpResult send_waiting_out_rate_limits(const http::HttpClient& client, RateLimitWaits* waits,
                                              const HttpRequest& request) {
    RateLimitWaits own;
    RateLimitWaits& allowance = waits != nullptr ? *waits : own;
    for (unsigned repeat = 0;; ++repeat) {
        http::HttpResult sent = client.send(request);
        if (!sent || repeat >= kRateLimitRetries || !rate_limit_error(*sent)) return sent;
        const auto asked = http::retry_after(*sent);
        if (!asked || !allowance.take(*asked)) return sent;
        client.sleeper().sleep_for(*asked);
    }
}

template <typename Body>
HttpRequest with_json(HttpRequest request, const Body& body) {
    // Every text in these bodies is UTF-8 or base64; the writer cannot fail on them.
    return std::move(request.json(json::write_compact(body).value_or("{}")));
}

// One call: send, map the status, read the record.
template <typename Record>
Result<Record> exchange(const http::HttpClient& client, RateLimitWaits* waits, HttpRequest request,
                        std::string_view token, const Wording& wording,
                        const std::function<void(const HttpResponse&)>& on_success = {}) {
    request.bearer(unicode::trim(token));
    auto sent = send_waiting_out_rate_limits(client, waits, request);
    if (!sent) {
        return fail(AppError::provider("Failed to reach GitHub API: " + sent.error().message)
                        .because(ErrorReason::NoResponse));
    }
    const HttpResponse& response = *sent;
    if (response.is_success()) {
        if (on_success) on_success(response);
        return read_github_answer<Record>(response, wording.parse_prefix);
    }
    log_warn("quillset_core::github", "GitHub answered {} {} with HTTP {}: {}", http::method_text(request.method),
             response.url, response.status, redact_log_text(response.text()));

    std::optional<AppError> special = rate_limit_error(response);
    if (!special && wording.special) special = wording.special(response);
    AppError error = special ? std::move(*special)
                             : AppError::provider(fmt::format("{} HTTP {}: {}", wording.status_prefix,
                                                              http::status_text(response.status), response.text()));
    if (response.status == 401 && error.reason == ErrorReason::Unspecified) error.reason = ErrorReason::CredentialRejected;
    return fail(std::move(error));
}

// GET of one Git object by sha: commits, trees and blobs share their wording.
template <typename Record>
Result<Record> get_git_object(const http::HttpClient& client, RateLimitWaits* waits, const std::string& api_base,
                              std::string_view token,
                              std::string_view owner, std::string_view repo, std::string_view kind,
                              std::string_view sha, std::string_view query = {}) {
    const Wording wording{
        fmt::format("Failed to fetch Git {}", kind), fmt::format("Failed to parse Git {} response", kind),
        not_found_as(fmt::format("Git {} '{}' not found in repo '{}/{}'", kind, sha, owner, repo))};
    const std::string url = fmt::format("{}/repos/{}/{}/git/{}s/{}{}", api_base, segment(owner), segment(repo), kind,
                                        segment(sha), query);
    return exchange<Record>(client, waits, HttpRequest::get(url), token, wording);
}

}  // namespace

std::string_view normalize_branch_name(std::string_view branch) {
    while (branch.starts_with(kBranchPrefix)) branch.remove_prefix(kBranchPrefix.size());
    return branch;
}

void GitHubClient::share_rate_limit_waits(std::shared_ptr<RateLimitWaits> waits) {
    rate_limit_waits_ = std::move(waits);
}

GitHubClient::GitHubClient(std::string api_base, std::string web_base, Sleeper* sleeper)
    : api_base_(without_trailing_slash(std::move(api_base))),
      web_base_(without_trailing_slash(std::move(web_base))),
      http_(github_http_options(sleeper)) {}

Result<GitHubUser> GitHubClient::get_user(std::string_view token) const {
    Wording wording{"GitHub API returned error", "Failed to parse GitHub user response",
                    [](const HttpResponse& response) -> std::optional<AppError> {
                        if (response.status != 401) return std::nullopt;
                        return AppError::provider("GitHub authentication failed: invalid or expired token");
                    }};
    return exchange<GitHubUser>(http_, waits(), HttpRequest::get(api_base_ + "/user"), token, wording);
}

Result<std::vector<GitHubRepo>> GitHubClient::list_repositories(std::string_view token) const {
    const Wording wording{"Failed to list GitHub repositories", "Failed to parse repositories list"};
    std::vector<GitHubRepo> repositories;
    std::string url = api_base_ + "/user/repos?type=all&sort=updated&per_page=100";
    for (int page = 0; page < kMostRepositoryPages; ++page) {
        std::optional<std::string> next;
        auto listed = exchange<std::vector<GitHubRepo>>(http_, waits(), HttpRequest::get(url), token, wording,
                                                        [&next](const HttpResponse& response) {
                                                            next = next_page_link(response);
                                                        });
        if (!listed) return fail(std::move(listed.error()));
        for (GitHubRepo& repository : *listed) repositories.push_back(std::move(repository));
        if (!next) return repositories;
        // The token goes only where GitHub's own API answers.
        if (!next->starts_with(api_base_ + "/")) {
            return fail(AppError::provider(
                fmt::format("Failed to list GitHub repositories: the next page is outside the API: {}", *next)));
        }
        url = std::move(*next);
    }
    return fail(AppError::provider(
        fmt::format("Failed to list GitHub repositories: more than {} pages", kMostRepositoryPages)));
}

Result<GitHubRepo> GitHubClient::create_repository(std::string_view token,
                                                   const CreateRepositoryRequest& request) const {
    const Wording wording{"Failed to create GitHub repository", "Failed to parse created repository",
                          [name = request.name](const HttpResponse& response) -> std::optional<AppError> {
                              if (response.status != 422) return std::nullopt;
                              return AppError::validation(
                                  fmt::format("Repository '{}' already exists or name is invalid", name));
                          }};
    return exchange<GitHubRepo>(http_, waits(), with_json(HttpRequest::post(api_base_ + "/user/repos"), request), token,
                                wording);
}

Result<RateLimitResponse> GitHubClient::get_rate_limit(std::string_view token) const {
    const Wording wording{"GitHub rate limit request failed", "Failed to parse rate limit response"};
    return exchange<RateLimitResponse>(http_, waits(), HttpRequest::get(api_base_ + "/rate_limit"), token, wording);
}

Result<GitHubRepo> GitHubClient::get_repository(std::string_view token, std::string_view owner,
                                                std::string_view repo) const {
    const Wording wording{
        fmt::format("Failed to fetch repository '{}/{}'", owner, repo), "Failed to parse repository response",
        not_found_as(fmt::format("GitHub repository '{}/{}' not found or insufficient access", owner, repo))};
    const std::string url = fmt::format("{}/repos/{}/{}", api_base_, segment(owner), segment(repo));
    return exchange<GitHubRepo>(http_, waits(), HttpRequest::get(url), token, wording);
}

Result<GitRef> GitHubClient::get_ref(std::string_view token, std::string_view owner, std::string_view repo,
                                     std::string_view branch) const {
    const std::string_view name = normalize_branch_name(branch);
    // A repository without commits has no branch at all: GitHub answers 409
    // "Git Repository is empty." where a missing branch gets 404.
    const Wording wording{
        "Failed to fetch Git ref", "Failed to parse Git ref response",
        [missing = fmt::format("Git branch reference 'heads/{}' not found for repo '{}/{}'", name, owner, repo)](
            const HttpResponse& response) -> std::optional<AppError> {
            if (response.status == 404) return AppError(ErrorCode::NotFound, missing);
            if (response.status == 409 && answer_message(response) == kEmptyRepositoryMessage) {
                return AppError(ErrorCode::NotFound, missing).because(ErrorReason::RepositoryEmpty);
            }
            return std::nullopt;
        }};
    const std::string url =
        fmt::format("{}/repos/{}/{}/git/ref/heads/{}", api_base_, segment(owner), segment(repo), segment(name));
    return exchange<GitRef>(http_, waits(), HttpRequest::get(url), token, wording);
}

Result<GitCommit> GitHubClient::get_commit(std::string_view token, std::string_view owner, std::string_view repo,
                                           std::string_view sha) const {
    return get_git_object<GitCommit>(http_, waits(), api_base_, token, owner, repo, "commit", sha);
}

Result<GitTree> GitHubClient::get_tree(std::string_view token, std::string_view owner, std::string_view repo,
                                       std::string_view sha, bool recursive) const {
    return get_git_object<GitTree>(http_, waits(), api_base_, token, owner, repo, "tree", sha,
                                   recursive ? "?recursive=1" : "");
}

Result<std::string> GitHubClient::get_blob(std::string_view token, std::string_view owner, std::string_view repo,
                                           std::string_view sha) const {
    auto blob = get_git_object<GitBlob>(http_, waits(), api_base_, token, owner, repo, "blob", sha);
    if (!blob) return std::unexpected(std::move(blob.error()));
    return decode_blob_content(*blob);
}

Result<std::string> GitHubClient::create_blob(std::string_view token, std::string_view owner, std::string_view repo,
                                              std::string_view content) const {
    const Wording wording{"Failed to create Git blob", "Failed to parse create blob response"};
    const std::string url = fmt::format("{}/repos/{}/{}/git/blobs", api_base_, segment(owner), segment(repo));
    const CreateBlobRequest body{base64::encode(content), "base64"};
    auto created =
        exchange<CreateBlobResponse>(http_, waits(), with_json(HttpRequest::post(url), body), token, wording);
    if (!created) return std::unexpected(std::move(created.error()));
    return std::move(created->sha);
}

Result<std::string> GitHubClient::create_tree(std::string_view token, std::string_view owner, std::string_view repo,
                                              std::optional<std::string> base_tree,
                                              std::vector<CreateTreeEntry> entries) const {
    const Wording wording{"Failed to create Git tree", "Failed to parse create tree response"};
    const std::string url = fmt::format("{}/repos/{}/{}/git/trees", api_base_, segment(owner), segment(repo));
    const CreateTreeRequest body{std::move(base_tree), std::move(entries)};
    auto created =
        exchange<CreateTreeResponse>(http_, waits(), with_json(HttpRequest::post(url), body), token, wording);
    if (!created) return std::unexpected(std::move(created.error()));
    return std::move(created->sha);
}

Result<std::string> GitHubClient::create_commit(std::string_view token, std::string_view owner, std::string_view repo,
                                                std::string message, std::string tree,
                                                std::vector<std::string> parents) const {
    const Wording wording{"Failed to create Git commit", "Failed to parse create commit response"};
    const std::string url = fmt::format("{}/repos/{}/{}/git/commits", api_base_, segment(owner), segment(repo));
    const CreateCommitRequest body{std::move(message), std::move(tree), std::move(parents)};
    auto created =
        exchange<CreateCommitResponse>(http_, waits(), with_json(HttpRequest::post(url), body), token, wording);
    if (!created) return std::unexpected(std::move(created.error()));
    return std::move(created->sha);
}

Result<GitRef> GitHubClient::update_ref(std::string_view token, std::string_view owner, std::string_view repo,
                                        std::string_view branch, std::string sha, bool force) const {
    const std::string name(normalize_branch_name(branch));
    const Wording wording{"Failed to update Git ref", "Failed to parse update ref response",
                          [name](const HttpResponse& response) -> std::optional<AppError> {
                              // Any other 422 is a validation failure no retry can mend.
                              const bool moved = response.status == 409 ||
                                                 (response.status == 422 &&
                                                  answer_message(response) == "Update is not a fast forward");
                              if (!moved) return std::nullopt;
                              return AppError(ErrorCode::StaleRemoteError,
                                              fmt::format("Failed to update ref 'heads/{}': concurrent update detected "
                                                          "or update is not fast-forward (HTTP {}): {}",
                                                          name, response.status, response.text()));
                          }};
    const std::string url =
        fmt::format("{}/repos/{}/{}/git/refs/heads/{}", api_base_, segment(owner), segment(repo), segment(name));
    const UpdateRefRequest body{std::move(sha), force};
    return exchange<GitRef>(http_, waits(), with_json(HttpRequest::patch(url), body), token, wording);
}

Result<GitRef> GitHubClient::create_ref(std::string_view token, std::string_view owner, std::string_view repo,
                                        std::string_view branch, std::string sha) const {
    // Another writer created the branch first: a moved branch, worded as any failed creation.
    const Wording wording{"Failed to create Git ref", "Failed to parse create ref response",
                          [](const HttpResponse& response) -> std::optional<AppError> {
                              if (response.status != 422 || answer_message(response) != "Reference already exists") {
                                  return std::nullopt;
                              }
                              return AppError(ErrorCode::StaleRemoteError,
                                              fmt::format("Failed to create Git ref HTTP {}: {}",
                                                          http::status_text(response.status), response.text()));
                          }};
    const std::string url = fmt::format("{}/repos/{}/{}/git/refs", api_base_, segment(owner), segment(repo));
    const CreateRefRequest body{fmt::format("{}{}", kBranchPrefix, normalize_branch_name(branch)), std::move(sha)};
    return exchange<GitRef>(http_, waits(), with_json(HttpRequest::post(url), body), token, wording);
}

Result<std::string> GitHubClient::create_file(std::string_view token, std::string_view owner, std::string_view repo,
                                              std::string_view path, std::string_view content, std::string message,
                                              std::string_view branch) const {
    const std::string name(normalize_branch_name(branch));
    const Wording wording{
        "Failed to create file through the contents API", "Failed to parse create file response",
        [path = std::string(path), name](const HttpResponse& response) -> std::optional<AppError> {
            // The file is there already, or the branch changed under the call: another writer came first.
            const bool moved = response.status == 409 ||
                               (response.status == 422 &&
                                answer_message(response).value_or("").find("\"sha\" wasn't supplied") !=
                                    std::string::npos);
            if (!moved) return std::nullopt;
            return AppError(ErrorCode::StaleRemoteError,
                            fmt::format("Failed to create '{}' on branch 'heads/{}': the branch moved (HTTP {}): {}",
                                        path, name, response.status, response.text()));
        }};
    // Each folder of the path is one segment; the "/" between them stays.
    std::string encoded_path;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        encoded_path += segment(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) break;
        encoded_path += '/';
        start = slash + 1;
    }
    const std::string url =
        fmt::format("{}/repos/{}/{}/contents/{}", api_base_, segment(owner), segment(repo), encoded_path);
    const CreateFileRequest body{std::move(message), base64::encode(content), name};
    auto created = exchange<CreateFileResponse>(http_, waits(), with_json(HttpRequest::put(url), body), token, wording);
    if (!created) return std::unexpected(std::move(created.error()));
    return std::move(created->commit.sha);
}

}  // namespace quillset
