#include "testing/fake_github.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "core/common/base64.hpp"
#include "core/provider/oauth/oauth_settings.hpp"
#include "testing/hex_text.hpp"

namespace quillset::testing {
namespace {

using nlohmann::json;

constexpr std::string_view kApiRoot = "/api/v3";
constexpr std::string_view kTreeMode = "040000";
constexpr std::string_view kRefsHeads = "refs/heads/";
constexpr std::string_view kDeviceGrantType = "urn:ietf:params:oauth:grant-type:device_code";

std::string sha1_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha1(), nullptr);
    return hex_text(digest.data(), size);
}

std::string git_object_sha(std::string_view kind, std::string_view body) {
    return sha1_hex(fmt::format("{} {}", kind, body.size()) + '\0' + std::string(body));
}

std::string raw_sha(std::string_view hex_sha) {
    std::string raw;
    for (std::size_t i = 0; i + 1 < hex_sha.size(); i += 2) {
        raw.push_back(static_cast<char>(std::stoi(std::string(hex_sha.substr(i, 2)), nullptr, 16)));
    }
    return raw;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else if (plus_is_space && text[i] == '+') {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::map<std::string, std::string> form_fields(std::string_view body) {
    std::map<std::string, std::string> fields;
    for (const std::string& pair : split(body, '&')) {
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos) continue;
        fields.emplace(percent_decode(std::string_view(pair).substr(0, equals), true),
                       percent_decode(std::string_view(pair).substr(equals + 1), true));
    }
    return fields;
}

ScriptedResponse answer(int status, const json& body) { return ScriptedResponse::json(status, body.dump()); }

ScriptedResponse message(int status, std::string_view text, std::string_view docs = "https://docs.github.com/rest") {
    return answer(status, {{"message", text}, {"documentation_url", docs}, {"status", std::to_string(status)}});
}

ScriptedResponse not_found() { return message(404, "Not Found"); }

// Content base64 with a line break every 60 characters, as GitHub sends blobs.
std::string wrapped_base64(std::string_view bytes) {
    const std::string plain = base64::encode(bytes);
    std::string wrapped;
    for (std::size_t i = 0; i < plain.size(); i += 60) {
        wrapped += plain.substr(i, 60);
        wrapped += '\n';
    }
    return wrapped;
}

struct TreeEntry {
    std::string name;
    std::string mode;
    std::string type;  // "blob" or "tree"
    std::string sha;
};

struct Commit {
    std::string tree;
    std::vector<std::string> parents;
    std::string message;
};

// A plain file of a flattened tree.
struct FileRef {
    std::string mode;
    std::string sha;
};

struct Repository {
    std::string owner;
    std::string name;
    std::uint64_t id = 0;
    FakeGitHub::RepositoryOptions options;
    std::optional<std::string> description;
    std::uint64_t updated = 0;  // orders the account's repository list
    std::map<std::string, std::string> blobs;
    std::map<std::string, std::vector<TreeEntry>> trees;
    std::map<std::string, Commit> commits;
    std::map<std::string, std::string> refs;  // branch name -> commit sha
};

// One device-flow sign-in, from its code to the token it was exchanged for.
struct DeviceGrant {
    enum class State : std::uint8_t { Waiting, Approved, Denied, Exchanged };
    std::string user_code;
    std::uint64_t expires_at = 0;
    std::uint64_t interval = 0;
    std::uint64_t last_poll = 0;  // the start counts as a poll
    State state = State::Waiting;
    std::string login;
};

struct Interposer {
    std::string owner;
    std::string repo;
    std::string branch;
    unsigned times = 0;
    std::vector<FakeGitHub::FileEdit> edits;
};

// Git sorts tree entries by name, a subtree's name compared as if it ended in "/".
bool git_order(const TreeEntry& left, const TreeEntry& right) {
    const std::string a = left.type == "tree" ? left.name + "/" : left.name;
    const std::string b = right.type == "tree" ? right.name + "/" : right.name;
    return a < b;
}

}  // namespace

std::string git_blob_sha(std::string_view content) { return git_object_sha("blob", content); }

struct FakeGitHub::State {
    mutable std::mutex mutex;
    std::string base_url;
    std::map<std::string, std::string> tokens;          // access token -> login
    std::map<std::string, std::string> refresh_tokens;  // refresh token -> login
    std::vector<std::string> minted;
    std::string oauth_client_id = std::string(builtin_github_client_id());
    std::uint64_t rate_limit = 5000;
    std::uint64_t rate_remaining = 4999;
    std::uint64_t rate_reset = 1'767'229'200;
    // Secondary-limit answers still to give, each (status, Retry-After seconds if any).
    // Status and Retry-After of the next calls' secondary limits; kLetThrough lets one call through.
    static constexpr int kLetThrough = 0;
    std::deque<std::pair<int, std::optional<unsigned>>> secondary_limits;
    // Throttling at random points: one answer in `throttle_one_in`, never more than two in a row.
    unsigned throttle_one_in = 0;
    std::mt19937 throttle_random;
    unsigned throttled_in_a_row = 0;
    std::optional<std::size_t> tree_listing_limit;
    std::map<std::string, std::string> renamed;  // old "owner/repo" -> current "owner/repo"
    std::map<std::string, Repository> repositories;  // "owner/repo"
    std::vector<Interposer> interposers;
    std::uint64_t sequence = 0;
    std::uint64_t update_clock = 0;
    std::map<std::string, DeviceGrant> device_grants;  // device code -> grant
    std::uint64_t device_now = 0;                       // seconds on the device flow's own clock
    std::uint64_t device_interval = 5;
    std::uint64_t device_lifetime = 900;
    int device_error_status = 200;

    std::string api() const { return base_url + std::string(kApiRoot); }

    Repository* find_repository(std::string_view owner, std::string_view repo) {
        const auto found = repositories.find(fmt::format("{}/{}", owner, repo));
        return found == repositories.end() ? nullptr : &found->second;
    }
    const Repository* find_repository(std::string_view owner, std::string_view repo) const {
        const auto found = repositories.find(fmt::format("{}/{}", owner, repo));
        return found == repositories.end() ? nullptr : &found->second;
    }

    // --- the object store ---------------------------------------------------

    std::string store_blob(Repository& repository, std::string content) {
        std::string sha = git_blob_sha(content);
        repository.blobs.emplace(sha, std::move(content));
        return sha;
    }

    std::string store_tree(Repository& repository, std::vector<TreeEntry> entries) {
        std::ranges::sort(entries, git_order);
        std::string body;
        for (const TreeEntry& entry : entries) {
            const std::string mode = entry.type == "tree" ? "40000" : entry.mode;
            body += mode + ' ' + entry.name + '\0' + raw_sha(entry.sha);
        }
        std::string sha = git_object_sha("tree", body);
        repository.trees.emplace(sha, std::move(entries));
        return sha;
    }

    std::string store_commit(Repository& repository, Commit commit) {
        // The sequence stands in for the author date: two commits never share a sha.
        std::string body = "tree " + commit.tree + "\n";
        for (const std::string& parent : commit.parents) body += "parent " + parent + "\n";
        body += fmt::format("author Fake <fake@example.com> {} +0000\n\n{}", ++sequence, commit.message);
        std::string sha = git_object_sha("commit", body);
        repository.commits.emplace(sha, std::move(commit));
        return sha;
    }

    void flatten(const Repository& repository, const std::string& tree_sha, const std::string& prefix,
                 std::map<std::string, FileRef>& files) const {
        for (const TreeEntry& entry : repository.trees.at(tree_sha)) {
            const std::string path = prefix + entry.name;
            if (entry.type == "tree") {
                flatten(repository, entry.sha, path + "/", files);
            } else {
                files[path] = {entry.mode, entry.sha};
            }
        }
    }

    // Builds the nested trees of a set of files and answers the root tree's sha.
    std::string build_tree(Repository& repository, const std::map<std::string, FileRef>& files) {
        std::map<std::string, std::map<std::string, FileRef>> folders;
        std::vector<TreeEntry> entries;
        for (const auto& [path, file] : files) {
            const std::size_t slash = path.find('/');
            if (slash == std::string::npos) {
                entries.push_back({path, file.mode, "blob", file.sha});
            } else {
                folders[path.substr(0, slash)][path.substr(slash + 1)] = file;
            }
        }
        for (const auto& [name, content] : folders) {
            entries.push_back({name, std::string(kTreeMode), "tree", build_tree(repository, content)});
        }
        return store_tree(repository, std::move(entries));
    }

    std::map<std::string, FileRef> files_at(const Repository& repository, std::string_view branch) const {
        std::map<std::string, FileRef> files;
        const auto ref = repository.refs.find(std::string(branch));
        if (ref != repository.refs.end()) flatten(repository, repository.commits.at(ref->second).tree, "", files);
        return files;
    }

    std::string commit_edits(Repository& repository, std::string_view branch,
                             const std::vector<FakeGitHub::FileEdit>& edits, std::string message_text) {
        std::map<std::string, FileRef> files = files_at(repository, branch);
        for (const auto& [path, content] : edits) {
            if (content) {
                files[path] = {"100644", store_blob(repository, *content)};
            } else {
                files.erase(path);
            }
        }
        std::vector<std::string> parents;
        const auto ref = repository.refs.find(std::string(branch));
        if (ref != repository.refs.end()) parents.push_back(ref->second);
        const std::string tree = build_tree(repository, files);
        std::string sha = store_commit(repository, {tree, std::move(parents), std::move(message_text)});
        repository.refs[std::string(branch)] = sha;
        return sha;
    }

    bool is_ancestor(const Repository& repository, const std::string& ancestor, const std::string& descendant) const {
        std::vector<std::string> pending{descendant};
        std::set<std::string> seen;
        while (!pending.empty()) {
            const std::string sha = pending.back();
            pending.pop_back();
            if (sha == ancestor) return true;
            if (!seen.insert(sha).second) continue;
            const auto found = repository.commits.find(sha);
            if (found != repository.commits.end()) {
                pending.insert(pending.end(), found->second.parents.begin(), found->second.parents.end());
            }
        }
        return false;
    }

    // --- answers ------------------------------------------------------------

    std::string repo_url(const Repository& repository) const {
        return fmt::format("{}/repos/{}/{}", api(), repository.owner, repository.name);
    }

    json ref_json(const Repository& repository, const std::string& branch, const std::string& sha) const {
        return {{"ref", std::string(kRefsHeads) + branch},
                {"node_id", "REF_" + sha.substr(0, 12)},
                {"url", repo_url(repository) + "/git/refs/heads/" + branch},
                {"object", {{"sha", sha}, {"type", "commit"}, {"url", repo_url(repository) + "/git/commits/" + sha}}}};
    }

    json commit_json(const Repository& repository, const std::string& sha) const {
        const Commit& commit = repository.commits.at(sha);
        json parents = json::array();
        for (const std::string& parent : commit.parents) {
            parents.push_back({{"sha", parent},
                               {"url", repo_url(repository) + "/git/commits/" + parent},
                               {"html_url", fmt::format("{}/{}/{}/commit/{}", base_url, repository.owner,
                                                        repository.name, parent)}});
        }
        const json person = {{"name", "Fake"}, {"email", "fake@example.com"}, {"date", "2026-01-01T00:00:00Z"}};
        return {{"sha", sha},
                {"node_id", "C_" + sha.substr(0, 12)},
                {"url", repo_url(repository) + "/git/commits/" + sha},
                {"html_url", fmt::format("{}/{}/{}/commit/{}", base_url, repository.owner, repository.name, sha)},
                {"author", person},
                {"committer", person},
                {"tree", {{"sha", commit.tree}, {"url", repo_url(repository) + "/git/trees/" + commit.tree}}},
                {"message", commit.message},
                {"parents", parents},
                {"verification", {{"verified", false}, {"reason", "unsigned"}, {"signature", nullptr}, {"payload", nullptr}}}};
    }

    void list_tree(const Repository& repository, const std::string& tree_sha, const std::string& prefix,
                   bool recursive, json& out) const {
        for (const TreeEntry& entry : repository.trees.at(tree_sha)) {
            json item = {{"path", prefix + entry.name}, {"mode", entry.mode}, {"type", entry.type}, {"sha", entry.sha}};
            if (entry.type == "blob") {
                item["size"] = repository.blobs.at(entry.sha).size();
                item["url"] = repo_url(repository) + "/git/blobs/" + entry.sha;
            } else {
                item["url"] = repo_url(repository) + "/git/trees/" + entry.sha;
            }
            out.push_back(std::move(item));
            if (recursive && entry.type == "tree") list_tree(repository, entry.sha, prefix + entry.name + "/", true, out);
        }
    }

    json repository_json(const Repository& repository) const {
        const auto& options = repository.options;
        return {{"id", repository.id},
                {"node_id", fmt::format("R_{}", repository.id)},
                {"name", repository.name},
                {"full_name", repository.owner + "/" + repository.name},
                {"private", options.is_private},
                {"owner", {{"login", repository.owner}, {"id", 1}, {"type", "User"}}},
                {"html_url", fmt::format("{}/{}/{}", base_url, repository.owner, repository.name)},
                {"description", repository.description ? json(*repository.description) : json(nullptr)},
                {"fork", false},
                {"visibility", options.is_private ? "private" : "public"},
                {"default_branch", options.default_branch},
                {"permissions",
                 {{"admin", options.admin},
                  {"maintain", options.admin},
                  {"push", options.push},
                  {"triage", options.push},
                  {"pull", options.pull}}}};
    }

    // --- handlers -----------------------------------------------------------

    ScriptedResponse handle(const RecordedRequest& request) {
        std::lock_guard lock(mutex);
        if (request.method == "POST" && request.path == "/login/device/code") return device_code(request);
        if (request.method == "POST" && request.path == "/login/oauth/access_token") {
            if (form_fields(request.body)["grant_type"] == kDeviceGrantType) return poll_device(request);
            return refresh(request);
        }
        if (!request.path.starts_with(kApiRoot)) return not_found();
        ScriptedResponse response = api(request);
        response.headers.push_back({"X-RateLimit-Limit", std::to_string(rate_limit)});
        response.headers.push_back({"X-RateLimit-Remaining", std::to_string(rate_remaining)});
        response.headers.push_back({"X-RateLimit-Used", std::to_string(rate_limit - std::min(rate_limit, rate_remaining))});
        response.headers.push_back({"X-RateLimit-Reset", std::to_string(rate_reset)});
        response.headers.push_back({"X-RateLimit-Resource", "core"});
        return response;
    }

    // Whether the call may go on; otherwise the rate-limited answer. Uses one request.
    std::optional<ScriptedResponse> spend_request() {
        if (!secondary_limits.empty()) {
            const auto [status, retry_after] = secondary_limits.front();
            secondary_limits.pop_front();
            if (status != kLetThrough) return secondary_limit(status, retry_after);
        }
        if (throttle_one_in > 0) {
            if (throttled_in_a_row < 2 && throttle_random() % throttle_one_in == 0) {
                ++throttled_in_a_row;
                const unsigned shape = throttle_random() % 3;
                // GitHub answers 403 or 429, Retry-After mostly given; a wait of a second or two.
                return secondary_limit(shape == 0 ? 429 : 403, 1 + throttle_random() % 2);
            }
            throttled_in_a_row = 0;
        }
        if (rate_remaining == 0) {
            return message(403,
                           "API rate limit exceeded for user ID 4242. If you reach out to GitHub Support for help, "
                           "please include the request ID 0000:0000:0000000:0000000:00000000.",
                           "https://docs.github.com/rest/overview/rate-limits-for-the-rest-api#about-the-primary-rate-limit");
        }
        --rate_remaining;
        return std::nullopt;
    }

    static ScriptedResponse secondary_limit(int status, std::optional<unsigned> retry_after) {
        ScriptedResponse limited = message(
            status,
            "You have exceeded a secondary rate limit. Please wait a few minutes before you try again. If you "
            "reach out to GitHub Support for help, please include the request ID 0000:0000:0000000:0000000:00000000.",
            "https://docs.github.com/rest/overview/rate-limits-for-the-rest-api#about-secondary-rate-limits");
        if (retry_after) limited.headers.push_back({"Retry-After", std::to_string(*retry_after)});
        return limited;
    }

    // 301 for GET, 307 for the rest, to the same path below "/repositories/<id>".
    ScriptedResponse moved(const RecordedRequest& request, const Repository& repository,
                           const std::vector<std::string>& raw_rest) const {
        std::string location = fmt::format("{}/repositories/{}", api(), repository.id);
        for (const std::string& segment : raw_rest) location += "/" + segment;
        if (!request.query.empty()) location += "?" + request.query;
        ScriptedResponse response = request.method == "GET" ? answer(301, {{"message", "Moved Permanently"},
                                                                            {"url", location},
                                                                            {"documentation_url",
                                                                             "https://docs.github.com/rest"}})
                                                            : answer(307, {{"message", "Temporary Redirect"},
                                                                            {"url", location},
                                                                            {"documentation_url",
                                                                             "https://docs.github.com/rest"}});
        response.headers.push_back({"Location", location});
        return response;
    }

    ScriptedResponse api(const RecordedRequest& request) {
        const std::string path = request.path.substr(kApiRoot.size());

        const auto authorization = request.header("Authorization");
        if (!authorization) return message(401, "Requires authentication");
        std::string_view credential = *authorization;
        if (credential.starts_with("Bearer ")) {
            credential.remove_prefix(7);
        } else if (credential.starts_with("token ")) {
            credential.remove_prefix(6);
        } else {
            return message(401, "Bad credentials");
        }
        const auto account = tokens.find(std::string(credential));
        if (account == tokens.end()) return message(401, "Bad credentials");

        if (request.method == "GET" && path == "/rate_limit") return rate();
        if (auto limited = spend_request()) return std::move(*limited);
        if (request.method == "GET" && path == "/user") return user(account->second);
        if (request.method == "GET" && path == "/user/repos") return list_user_repositories(account->second, request);
        if (request.method == "POST" && path == "/user/repos") return create_user_repository(account->second, request);

        // "", "repos", owner, repo, ... or "", "repositories", id, ...
        const std::vector<std::string> raw = split(path, '/');
        std::vector<std::string> segments = raw;
        for (std::string& segment : segments) segment = percent_decode(segment, false);
        Repository* repository = nullptr;
        std::size_t rest_start = 0;
        if (segments.size() >= 4 && segments[1] == "repos") {
            const std::string name = segments[2] + "/" + segments[3];
            if (const auto renamed_to = renamed.find(name); renamed_to != renamed.end()) {
                const Repository& current = repositories.at(renamed_to->second);
                return moved(request, current, std::vector<std::string>(raw.begin() + 4, raw.end()));
            }
            repository = find_repository(segments[2], segments[3]);
            rest_start = 4;
        } else if (segments.size() >= 3 && segments[1] == "repositories") {
            for (auto& [name, candidate] : repositories) {
                if (std::to_string(candidate.id) == segments[2]) repository = &candidate;
            }
            rest_start = 3;
        }
        if (repository == nullptr) return not_found();
        if (request.method != "GET") repository->updated = ++update_clock;
        const std::vector<std::string> rest(segments.begin() + static_cast<std::ptrdiff_t>(rest_start), segments.end());
        if (rest.empty()) return request.method == "GET" ? answer(200, repository_json(*repository)) : not_found();
        if (rest[0] == "contents" && rest.size() >= 2 && request.method == "PUT") {
            std::string file_path = rest[1];
            for (std::size_t i = 2; i < rest.size(); ++i) file_path += "/" + rest[i];
            return create_file(*repository, file_path, request.body);
        }
        if (rest[0] != "git" || rest.size() < 2) return not_found();
        // Without a commit there is nothing the Git data interface can read or build on.
        if (repository->commits.empty()) {
            return message(409, "Git Repository is empty.", "https://docs.github.com/rest/git");
        }
        return git(*repository, request, std::vector<std::string>(rest.begin() + 1, rest.end()));
    }

    ScriptedResponse create_file(Repository& repository, const std::string& path, const std::string& text) {
        const json body = json::parse(text, nullptr, false);
        if (body.is_discarded() || !body.is_object()) return message(400, "Problems parsing JSON");
        if (!body.contains("message") || !body["message"].is_string()) {
            return message(422, "Invalid request.\n\n\"message\" wasn't supplied.");
        }
        if (!body.contains("content") || !body["content"].is_string()) {
            return message(422, "Invalid request.\n\n\"content\" wasn't supplied.");
        }
        auto content = base64::decode(body["content"].get<std::string>());
        if (!content) return message(422, "content is not valid Base64");
        const std::string branch = body.value("branch", repository.options.default_branch);
        interpose(repository, branch);
        if (!repository.commits.empty()) {
            if (!repository.refs.contains(branch)) return message(404, fmt::format("Branch {} not found", branch));
            const auto files = files_at(repository, branch);
            const auto existing = files.find(path);
            const bool has_sha = body.contains("sha") && body["sha"].is_string();
            if (existing != files.end() && !has_sha) {
                return message(422, "Invalid request.\n\n\"sha\" wasn't supplied.");
            }
            if (has_sha && (existing == files.end() || existing->second.sha != body["sha"].get<std::string>())) {
                return message(409, fmt::format("{} does not match {}", path, body["sha"].get<std::string>()));
            }
        }
        const std::string blob = git_blob_sha(*content);
        const std::size_t size = content->size();
        const std::string sha = commit_edits(repository, branch, {{path, std::move(*content)}},
                                             body["message"].get<std::string>());
        const std::size_t slash = path.rfind('/');
        return answer(201, {{"content",
                             {{"name", slash == std::string::npos ? path : path.substr(slash + 1)},
                              {"path", path},
                              {"sha", blob},
                              {"size", size},
                              {"type", "file"},
                              {"url", repo_url(repository) + "/contents/" + path}}},
                            {"commit", commit_json(repository, sha)}});
    }

    // --- the device flow (web host) -------------------------------------------

    // GitHub answers the device flow's refusals with 200 and an error body.
    ScriptedResponse device_error(std::string_view code, std::string_view description) const {
        return answer(device_error_status, {{"error", code},
                                            {"error_description", description},
                                            {"error_uri", "https://docs.github.com/developers/apps/authorizing-oauth-apps"}});
    }

    ScriptedResponse device_code(const RecordedRequest& request) {
        auto fields = form_fields(request.body);
        if (fields["client_id"] != oauth_client_id) return message(404, "Not Found");
        ++sequence;
        const std::string code = fmt::format("dc{:038}", sequence);
        DeviceGrant grant;
        grant.user_code = fmt::format("WDJB-{:04}", sequence);
        grant.expires_at = device_now + device_lifetime;
        grant.interval = device_interval;
        grant.last_poll = device_now;
        device_grants[code] = grant;
        return answer(200, {{"device_code", code},
                            {"user_code", grant.user_code},
                            {"verification_uri", base_url + "/login/device"},
                            {"expires_in", device_lifetime},
                            {"interval", device_interval}});
    }

    ScriptedResponse poll_device(const RecordedRequest& request) {
        auto fields = form_fields(request.body);
        if (fields["client_id"] != oauth_client_id) {
            return device_error("incorrect_client_credentials", "The client_id and/or client_secret passed are incorrect.");
        }
        const auto found = device_grants.find(fields["device_code"]);
        if (found == device_grants.end() || found->second.state == DeviceGrant::State::Exchanged) {
            return device_error("bad_verification_code", "The device_code provided is not valid.");
        }
        DeviceGrant& grant = found->second;
        if (device_now >= grant.expires_at) return device_error("expired_token", "The device_code has expired.");
        if (grant.state == DeviceGrant::State::Denied) {
            return device_error("access_denied", "The authorization request was denied.");
        }
        const bool too_soon = device_now < grant.last_poll + grant.interval;
        grant.last_poll = device_now;
        if (too_soon) {
            grant.interval += 5;
            json body = {{"error", "slow_down"},
                         {"error_description", "Too many requests have been made in the same timeframe."},
                         {"interval", grant.interval}};
            return answer(device_error_status, body);
        }
        if (grant.state == DeviceGrant::State::Waiting) {
            return device_error("authorization_pending", "The authorization request is still pending.");
        }
        grant.state = DeviceGrant::State::Exchanged;
        const std::string access = fmt::format("gho_device{:04}", ++sequence);
        tokens[access] = grant.login;
        return answer(200, {{"access_token", access}, {"token_type", "bearer"}, {"scope", "repo"}});
    }

    DeviceGrant* grant_of(std::string_view user_code) {
        for (auto& [code, grant] : device_grants) {
            if (grant.user_code == user_code) return &grant;
        }
        return nullptr;
    }

    // --- the account's repositories -------------------------------------------

    ScriptedResponse list_user_repositories(const std::string& login, const RecordedRequest& request) const {
        std::map<std::string, std::string> query = form_fields(request.query);
        std::vector<const Repository*> listed;
        for (const auto& [name, repository] : repositories) {
            if (repository.owner == login) listed.push_back(&repository);
        }
        if (query["sort"] == "updated") {
            std::ranges::sort(listed, [](const Repository* a, const Repository* b) { return a->updated > b->updated; });
        }
        std::size_t per_page = 30;
        if (!query["per_page"].empty()) per_page = std::clamp<std::size_t>(std::stoul(query["per_page"]), 1, 100);
        std::size_t page = 1;
        if (!query["page"].empty()) page = std::max<std::size_t>(std::stoul(query["page"]), 1);
        json body = json::array();
        const std::size_t first = (page - 1) * per_page;
        for (std::size_t i = first; i < listed.size() && i < first + per_page; ++i) {
            body.push_back(repository_json(*listed[i]));
        }
        ScriptedResponse response = answer(200, body);
        // GitHub's pagination: the same query with another page, as absolute links.
        const std::size_t last = std::max<std::size_t>((listed.size() + per_page - 1) / per_page, 1);
        const auto page_link = [&](std::size_t number, std::string_view relation) {
            std::string target = api() + "/user/repos?";
            for (const auto& [key, value] : query) {
                if (key != "page" && !value.empty()) target += key + "=" + value + "&";
            }
            return fmt::format("<{}page={}>; rel=\"{}\"", target, number, relation);
        };
        std::vector<std::string> links;
        if (page > 1) links.push_back(page_link(page - 1, "prev"));
        if (page < last) links.push_back(page_link(page + 1, "next"));
        if (page < last) links.push_back(page_link(last, "last"));
        if (page > 1) links.push_back(page_link(1, "first"));
        if (!links.empty()) response.headers.push_back({"Link", fmt::format("{}", fmt::join(links, ", "))});
        return response;
    }

    ScriptedResponse create_user_repository(const std::string& login, const RecordedRequest& request) {
        const json body = json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) return message(400, "Problems parsing JSON");
        const std::string name = body.value("name", "");
        const auto refused = [](std::string_view code, std::string_view text) {
            json error = {{"resource", "Repository"}, {"code", code}, {"field", "name"}};
            if (!text.empty()) error["message"] = text;
            return answer(422, {{"message", "Repository creation failed."},
                                {"errors", json::array({error})},
                                {"documentation_url", "https://docs.github.com/rest/repos/repos#create-a-repository-for-the-authenticated-user"},
                                {"status", "422"}});
        };
        if (name.empty()) return refused("missing_field", "");
        if (find_repository(login, name) != nullptr) return refused("custom", "name already exists on this account");
        Repository repository;
        repository.owner = login;
        repository.name = name;
        repository.id = 1000 + repositories.size();
        repository.options.is_private = body.value("private", false);
        if (body.contains("description") && body["description"].is_string()) {
            repository.description = body["description"].get<std::string>();
        }
        repository.updated = ++update_clock;
        if (body.value("auto_init", false)) {
            commit_edits(repository, repository.options.default_branch, {{"README.md", "# " + name + "\n"}},
                         "Initial commit");
        }
        const json created = repository_json(repository);
        repositories[login + "/" + name] = std::move(repository);
        return answer(201, created);
    }

    ScriptedResponse user(const std::string& login) const {
        return answer(200, {{"login", login},
                            {"id", 4242},
                            {"node_id", "U_fake"},
                            {"avatar_url", "https://avatars.example/u/4242"},
                            {"type", "User"},
                            {"site_admin", false},
                            {"name", "Fake " + login},
                            {"email", nullptr}});
    }

    ScriptedResponse rate() const {
        const json window = {{"limit", rate_limit},
                             {"remaining", rate_remaining},
                             {"reset", rate_reset},
                             {"used", rate_limit - std::min(rate_limit, rate_remaining)},
                             {"resource", "core"}};
        return answer(200, {{"resources", {{"core", window}, {"search", window}}}, {"rate", window}});
    }

    ScriptedResponse refresh(const RecordedRequest& request) {
        const auto fields = form_fields(request.body);
        const auto field = [&fields](const char* name) {
            const auto found = fields.find(name);
            return found == fields.end() ? std::string() : found->second;
        };
        const auto oauth_error = [](std::string_view code, std::string_view description) {
            return answer(200, {{"error", code},
                                {"error_description", description},
                                {"error_uri", "https://docs.github.com/apps/oauth"}});
        };
        if (field("client_id") != oauth_client_id) {
            return oauth_error("incorrect_client_credentials",
                               "The client_id and/or client_secret passed are incorrect.");
        }
        if (field("grant_type") != "refresh_token") {
            return oauth_error("unsupported_grant_type", "The grant type is not supported.");
        }
        const auto found = refresh_tokens.find(field("refresh_token"));
        if (found == refresh_tokens.end()) {
            return oauth_error("bad_refresh_token", "The refresh token passed is incorrect or expired.");
        }
        const std::string login = found->second;
        refresh_tokens.erase(found);
        ++sequence;
        const std::string access = fmt::format("ghu_minted{:04}", sequence);
        const std::string renewed = fmt::format("ghr_minted{:04}", sequence);
        tokens[access] = login;
        refresh_tokens[renewed] = login;
        minted.push_back(access);
        const bool wants_json = request.header("Accept").value_or("").find("json") != std::string_view::npos;
        if (!wants_json) {
            return ScriptedResponse::text(
                200, fmt::format("access_token={}&expires_in=28800&refresh_token={}&token_type=bearer", access,
                                 renewed));
        }
        return answer(200, {{"access_token", access},
                            {"expires_in", 28800},
                            {"refresh_token", renewed},
                            {"refresh_token_expires_in", 15897600},
                            {"token_type", "bearer"},
                            {"scope", ""}});
    }

    ScriptedResponse git(Repository& repository, const RecordedRequest& request, const std::vector<std::string>& path) {
        const std::string& kind = path[0];
        const bool get = request.method == "GET";
        if (get && path.size() == 3 && kind == "ref" && path[1] == "heads") return get_ref(repository, path[2]);
        if (get && path.size() == 2 && kind == "commits") return get_commit(repository, path[1]);
        if (get && path.size() == 2 && kind == "trees") return get_tree(repository, path[1], request.query);
        if (get && path.size() == 2 && kind == "blobs") return get_blob(repository, path[1]);

        json body = json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) return message(400, "Problems parsing JSON");
        if (request.method == "POST" && path.size() == 1) {
            if (kind == "blobs") return create_blob(repository, body);
            if (kind == "trees") return create_tree(repository, body);
            if (kind == "commits") return create_commit(repository, body);
            if (kind == "refs") return create_ref(repository, body);
        }
        if (request.method == "PATCH" && path.size() == 3 && kind == "refs" && path[1] == "heads") {
            return update_ref(repository, path[2], body);
        }
        return not_found();
    }

    ScriptedResponse get_ref(const Repository& repository, const std::string& branch) const {
        const auto ref = repository.refs.find(branch);
        if (ref == repository.refs.end()) {
            return message(404, "Not Found", "https://docs.github.com/rest/git/refs#get-a-reference");
        }
        return answer(200, ref_json(repository, branch, ref->second));
    }

    ScriptedResponse get_commit(const Repository& repository, const std::string& sha) const {
        if (!repository.commits.contains(sha)) return not_found();
        return answer(200, commit_json(repository, sha));
    }

    ScriptedResponse get_tree(const Repository& repository, const std::string& sha, const std::string& query) const {
        if (!repository.trees.contains(sha)) return not_found();
        const bool recursive = query.find("recursive=") != std::string::npos;
        json items = json::array();
        list_tree(repository, sha, "", recursive, items);
        const bool truncated = recursive && tree_listing_limit && items.size() > *tree_listing_limit;
        if (truncated) items.erase(items.begin() + static_cast<std::ptrdiff_t>(*tree_listing_limit), items.end());
        return answer(200, {{"sha", sha},
                            {"url", repo_url(repository) + "/git/trees/" + sha},
                            {"tree", items},
                            {"truncated", truncated}});
    }

    ScriptedResponse get_blob(const Repository& repository, const std::string& sha) const {
        const auto blob = repository.blobs.find(sha);
        if (blob == repository.blobs.end()) return not_found();
        return answer(200, {{"sha", sha},
                            {"node_id", "B_" + sha.substr(0, 12)},
                            {"size", blob->second.size()},
                            {"url", repo_url(repository) + "/git/blobs/" + sha},
                            {"content", wrapped_base64(blob->second)},
                            {"encoding", "base64"}});
    }

    ScriptedResponse create_blob(Repository& repository, const json& body) {
        if (!body.contains("content") || !body["content"].is_string()) {
            return message(422, "Invalid request.\n\n\"content\" wasn't supplied.");
        }
        const std::string encoding = body.value("encoding", std::string("utf-8"));
        std::string content = body["content"].get<std::string>();
        if (encoding == "base64") {
            auto decoded = base64::decode(content);
            if (!decoded) return message(422, "Invalid request.\n\nInvalid base64 content.");
            content = std::move(*decoded);
        } else if (encoding != "utf-8") {
            return message(422, "Invalid request.\n\nencoding must be utf-8 or base64.");
        }
        const std::string sha = store_blob(repository, std::move(content));
        return answer(201, {{"url", repo_url(repository) + "/git/blobs/" + sha}, {"sha", sha}});
    }

    ScriptedResponse create_tree(Repository& repository, const json& body) {
        if (!body.contains("tree") || !body["tree"].is_array()) {
            return message(422, "Invalid request.\n\n\"tree\" wasn't supplied.");
        }
        std::map<std::string, FileRef> files;
        if (body.contains("base_tree") && !body["base_tree"].is_null()) {
            const std::string base = body["base_tree"].get<std::string>();
            if (!repository.trees.contains(base)) return message(422, "Invalid tree info");
            flatten(repository, base, "", files);
        }
        for (const json& entry : body["tree"]) {
            if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) {
                return message(422, "Invalid tree info");
            }
            const std::string path = entry["path"].get<std::string>();
            const std::string mode = entry.value("mode", std::string());
            const std::string type = entry.value("type", std::string());
            if (path.empty() || path.starts_with('/') || path.ends_with('/') || path.find("//") != std::string::npos) {
                return message(422, "Invalid tree info");
            }
            if (type != "blob" || (mode != "100644" && mode != "100755")) {
                return message(422, "Invalid tree info");
            }
            if (!entry.contains("sha") && entry.contains("content")) {
                files[path] = {mode, store_blob(repository, entry["content"].get<std::string>())};
                continue;
            }
            if (!entry.contains("sha")) return message(422, "Must supply either tree.sha or tree.content");
            if (entry["sha"].is_null()) {
                // A null sha removes the path, and everything below it when it is a folder.
                files.erase(path);
                std::erase_if(files, [&path](const auto& file) { return file.first.starts_with(path + "/"); });
                continue;
            }
            const std::string sha = entry["sha"].get<std::string>();
            if (!repository.blobs.contains(sha)) {
                return message(422, fmt::format("tree.sha {} is not a valid blob", sha));
            }
            files[path] = {mode, sha};
        }
        const std::string sha = build_tree(repository, files);
        json items = json::array();
        list_tree(repository, sha, "", false, items);
        return answer(201, {{"sha", sha}, {"url", repo_url(repository) + "/git/trees/" + sha}, {"tree", items},
                            {"truncated", false}});
    }

    ScriptedResponse create_commit(Repository& repository, const json& body) {
        if (!body.contains("message") || !body["message"].is_string() || !body.contains("tree") ||
            !body["tree"].is_string()) {
            return message(422, "Invalid request.\n\n\"message\" and \"tree\" are required.");
        }
        Commit commit{body["tree"].get<std::string>(), {}, body["message"].get<std::string>()};
        if (!repository.trees.contains(commit.tree)) return message(422, "Tree SHA does not exist");
        if (body.contains("parents")) {
            for (const json& parent : body["parents"]) {
                const std::string sha = parent.get<std::string>();
                if (!repository.commits.contains(sha)) {
                    return message(422, "Parent SHA does not exist or is not a commit object");
                }
                commit.parents.push_back(sha);
            }
        }
        const std::string sha = store_commit(repository, std::move(commit));
        return answer(201, commit_json(repository, sha));
    }

    ScriptedResponse create_ref(Repository& repository, const json& body) {
        const std::string ref = body.value("ref", std::string());
        const std::string sha = body.value("sha", std::string());
        if (!ref.starts_with(kRefsHeads) || ref.size() == kRefsHeads.size()) {
            return message(422, "Reference name is invalid");
        }
        if (!repository.commits.contains(sha)) return message(422, "Object does not exist");
        const std::string branch = ref.substr(kRefsHeads.size());
        interpose(repository, branch);
        if (repository.refs.contains(branch)) return message(422, "Reference already exists");
        repository.refs[branch] = sha;
        return answer(201, ref_json(repository, branch, sha));
    }

    // Another writer's commit right before this write of the branch, when one is scheduled.
    void interpose(Repository& repository, const std::string& branch) {
        for (Interposer& interposer : interposers) {
            if (interposer.times == 0 || interposer.branch != branch || interposer.owner != repository.owner ||
                interposer.repo != repository.name) {
                continue;
            }
            --interposer.times;
            commit_edits(repository, branch, interposer.edits, "Another writer");
        }
    }

    ScriptedResponse update_ref(Repository& repository, const std::string& branch, const json& body) {
        interpose(repository, branch);
        const auto ref = repository.refs.find(branch);
        if (ref == repository.refs.end()) return message(422, "Reference does not exist");
        const std::string sha = body.value("sha", std::string());
        const bool well_formed =
            sha.size() == 40 && std::ranges::all_of(sha, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        if (!well_formed) return message(422, "Validation Failed", "https://docs.github.com/rest/git/refs#update-a-reference");
        if (!repository.commits.contains(sha)) return message(422, "Object does not exist");
        const bool force = body.value("force", false);
        if (!force && !is_ancestor(repository, ref->second, sha)) {
            return message(422, "Update is not a fast forward",
                           "https://docs.github.com/rest/git/refs#update-a-reference");
        }
        ref->second = sha;
        return answer(200, ref_json(repository, branch, sha));
    }
};

FakeGitHub::FakeGitHub() : state_(std::make_shared<State>()) {
    state_->base_url = server_.base_url();
    server_.set_fallback([state = state_](const RecordedRequest& request) { return state->handle(request); });
}

FakeGitHub::~FakeGitHub() = default;

std::string FakeGitHub::api_base() const { return state_->api(); }
std::string FakeGitHub::web_base() const { return state_->base_url; }
GitHubClient FakeGitHub::client(Sleeper* sleeper) const { return GitHubClient(api_base(), web_base(), sleeper); }

void FakeGitHub::add_token(std::string token, std::string login) {
    std::lock_guard lock(state_->mutex);
    state_->tokens[std::move(token)] = std::move(login);
}

void FakeGitHub::revoke_token(std::string_view token) {
    std::lock_guard lock(state_->mutex);
    state_->tokens.erase(std::string(token));
}

void FakeGitHub::add_refresh_token(std::string refresh_token, std::string login) {
    std::lock_guard lock(state_->mutex);
    state_->refresh_tokens[std::move(refresh_token)] = std::move(login);
}

void FakeGitHub::set_oauth_client_id(std::string client_id) {
    std::lock_guard lock(state_->mutex);
    state_->oauth_client_id = std::move(client_id);
}

std::vector<std::string> FakeGitHub::minted_access_tokens() const {
    std::lock_guard lock(state_->mutex);
    return state_->minted;
}

void FakeGitHub::set_rate_limit(std::uint64_t limit, std::uint64_t remaining, std::uint64_t reset) {
    std::lock_guard lock(state_->mutex);
    state_->rate_limit = limit;
    state_->rate_remaining = remaining;
    state_->rate_reset = reset;
}

void FakeGitHub::answer_secondary_rate_limit(unsigned times, std::optional<unsigned> retry_after_seconds, int status) {
    std::lock_guard lock(state_->mutex);
    for (unsigned i = 0; i < times; ++i) state_->secondary_limits.emplace_back(status, retry_after_seconds);
}

void FakeGitHub::answer_secondary_rate_limit_every_other(unsigned times, unsigned retry_after_seconds) {
    std::lock_guard lock(state_->mutex);
    for (unsigned i = 0; i < times; ++i) {
        state_->secondary_limits.emplace_back(403, retry_after_seconds);
        state_->secondary_limits.emplace_back(State::kLetThrough, std::nullopt);
    }
}

void FakeGitHub::throttle(unsigned one_in, std::uint32_t seed) {
    std::lock_guard lock(state_->mutex);
    state_->throttle_one_in = one_in;
    state_->throttle_random.seed(seed);
    state_->throttled_in_a_row = 0;
}

void FakeGitHub::set_tree_listing_limit(std::size_t entries) {
    std::lock_guard lock(state_->mutex);
    state_->tree_listing_limit = entries;
}

void FakeGitHub::rename_repository(std::string_view owner, std::string_view repo, std::string new_owner,
                                   std::string new_repo) {
    std::lock_guard lock(state_->mutex);
    const std::string old_name = fmt::format("{}/{}", owner, repo);
    const std::string new_name = new_owner + "/" + new_repo;
    auto node = state_->repositories.extract(old_name);
    node.key() = new_name;
    node.mapped().owner = std::move(new_owner);
    node.mapped().name = std::move(new_repo);
    state_->repositories.insert(std::move(node));
    for (auto& [from, to] : state_->renamed) {
        if (to == old_name) to = new_name;
    }
    state_->renamed.erase(new_name);
    state_->renamed[old_name] = new_name;
}

void FakeGitHub::add_repository(std::string owner, std::string repo, RepositoryOptions options) {
    std::lock_guard lock(state_->mutex);
    Repository repository;
    repository.owner = owner;
    repository.name = repo;
    repository.id = 1000 + state_->repositories.size();
    repository.options = std::move(options);
    repository.updated = ++state_->update_clock;
    state_->repositories[owner + "/" + repo] = std::move(repository);
}

bool FakeGitHub::approve_device_code(std::string_view user_code, std::string login) {
    std::lock_guard lock(state_->mutex);
    DeviceGrant* grant = state_->grant_of(user_code);
    if (!grant) return false;
    grant->state = DeviceGrant::State::Approved;
    grant->login = std::move(login);
    return true;
}

void FakeGitHub::deny_device_code(std::string_view user_code) {
    std::lock_guard lock(state_->mutex);
    state_->grant_of(user_code)->state = DeviceGrant::State::Denied;
}

void FakeGitHub::pass_device_time(std::uint64_t seconds) {
    std::lock_guard lock(state_->mutex);
    state_->device_now += seconds;
}

void FakeGitHub::set_device_timing(std::uint64_t interval_seconds, std::uint64_t lifetime_seconds) {
    std::lock_guard lock(state_->mutex);
    state_->device_interval = interval_seconds;
    state_->device_lifetime = lifetime_seconds;
}

void FakeGitHub::answer_device_errors_with(int status) {
    std::lock_guard lock(state_->mutex);
    state_->device_error_status = status;
}

void FakeGitHub::set_private(std::string_view owner, std::string_view repo, bool is_private) {
    std::lock_guard lock(state_->mutex);
    state_->find_repository(owner, repo)->options.is_private = is_private;
}

std::string FakeGitHub::commit_files(std::string_view owner, std::string_view repo, std::string_view branch,
                                     const std::vector<FileEdit>& edits, std::string message_text) {
    std::lock_guard lock(state_->mutex);
    return state_->commit_edits(*state_->find_repository(owner, repo), branch, edits, std::move(message_text));
}

void FakeGitHub::move_branch_before_next_updates(std::string owner, std::string repo, std::string branch,
                                                 unsigned times, std::vector<FileEdit> edits) {
    std::lock_guard lock(state_->mutex);
    state_->interposers.push_back({std::move(owner), std::move(repo), std::move(branch), times, std::move(edits)});
}

std::optional<std::string> FakeGitHub::branch_head(std::string_view owner, std::string_view repo,
                                                   std::string_view branch) const {
    std::lock_guard lock(state_->mutex);
    const Repository& repository = *state_->find_repository(owner, repo);
    const auto ref = repository.refs.find(std::string(branch));
    if (ref == repository.refs.end()) return std::nullopt;
    return ref->second;
}

std::vector<std::string> FakeGitHub::branches(std::string_view owner, std::string_view repo) const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> names;
    for (const auto& [name, sha] : state_->find_repository(owner, repo)->refs) names.push_back(name);
    return names;
}

std::map<std::string, std::string> FakeGitHub::files(std::string_view owner, std::string_view repo,
                                                     std::string_view branch) const {
    std::lock_guard lock(state_->mutex);
    const Repository& repository = *state_->find_repository(owner, repo);
    std::map<std::string, std::string> contents;
    for (const auto& [path, file] : state_->files_at(repository, branch)) contents[path] = repository.blobs.at(file.sha);
    return contents;
}

std::optional<FakeGitHub::CommitInfo> FakeGitHub::commit(std::string_view owner, std::string_view repo,
                                                         std::string_view sha) const {
    std::lock_guard lock(state_->mutex);
    const Repository& repository = *state_->find_repository(owner, repo);
    const auto found = repository.commits.find(std::string(sha));
    if (found == repository.commits.end()) return std::nullopt;
    return CommitInfo{std::string(sha), found->second.tree, found->second.message, found->second.parents};
}

std::size_t FakeGitHub::blob_count(std::string_view owner, std::string_view repo) const {
    std::lock_guard lock(state_->mutex);
    return state_->find_repository(owner, repo)->blobs.size();
}

std::size_t FakeGitHub::commit_count(std::string_view owner, std::string_view repo) const {
    std::lock_guard lock(state_->mutex);
    return state_->find_repository(owner, repo)->commits.size();
}

std::vector<RecordedRequest> FakeGitHub::api_requests(std::string_view method, std::string_view path_fragment) const {
    std::vector<RecordedRequest> matching;
    for (RecordedRequest& request : server_.requests()) {
        if (request.method == method && request.path.starts_with(kApiRoot) &&
            request.path.find(path_fragment) != std::string::npos) {
            matching.push_back(std::move(request));
        }
    }
    return matching;
}

}  // namespace quillset::testing
