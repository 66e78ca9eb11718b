#include "testing/fake_google_drive.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "core/common/hashing.hpp"
#include "core/common/time.hpp"
#include "core/provider/http/answer_date.hpp"

namespace quillset::testing {
namespace {

constexpr std::int64_t kEpochMs = 1'767'225'600'000;  // 2026-01-01T00:00:00Z

std::string drive_time(std::int64_t ms) {
    const Timestamp time = Timestamp::from_unix_millis(ms);
    std::string text = time.to_json_text();  // seconds, maybe with a fraction
    // Drive always writes milliseconds: 2026-01-01T00:00:00.000Z.
    const auto dot = text.find('.');
    const std::string seconds = text.substr(0, dot == std::string::npos ? text.size() - 1 : dot);
    return fmt::format("{}.{:03}Z", seconds, ms % 1000);
}

std::optional<std::string> percent_decode_strict(std::string_view text, bool plus_is_space) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plus_is_space) {
            out.push_back(' ');
        } else if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            const auto hex = [](char h) -> int {
                if (h >= '0' && h <= '9') return h - '0';
                if (h >= 'a' && h <= 'f') return h - 'a' + 10;
                if (h >= 'A' && h <= 'F') return h - 'A' + 10;
                return -1;
            };
            const int high = hex(text[i + 1]);
            const int low = hex(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// ---- the query language, as far as the client uses it

struct Clause {
    enum class Kind : std::uint8_t { InParents, InOwners, NameIs, MimeIs, MimeIsNot, Trashed };
    Kind kind;
    std::string value;
    bool flag = false;
};

class QueryParser {
public:
    explicit QueryParser(std::string_view text) : text_(text) {}

    std::optional<std::vector<Clause>> parse() {
        std::vector<Clause> clauses;
        skip_spaces();
        while (true) {
            auto clause = parse_clause();
            if (!clause) return std::nullopt;
            clauses.push_back(std::move(*clause));
            skip_spaces();
            if (pos_ == text_.size()) return clauses;
            if (!word("and")) return std::nullopt;
            if (!skip_spaces()) return std::nullopt;
        }
    }

private:
    bool skip_spaces() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
        return pos_ > start;
    }
    bool word(std::string_view expected) {
        if (text_.substr(pos_, expected.size()) != expected) return false;
        const std::size_t end = pos_ + expected.size();
        if (end < text_.size() && std::isalnum(static_cast<unsigned char>(text_[end]))) return false;
        pos_ = end;
        return true;
    }
    std::optional<std::string> literal() {
        if (pos_ >= text_.size() || text_[pos_] != '\'') return std::nullopt;
        ++pos_;
        std::string value;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '\'') return value;
            if (c == '\\') {
                if (pos_ >= text_.size()) return std::nullopt;
                const char escaped = text_[pos_++];
                if (escaped != '\'' && escaped != '\\') return std::nullopt;
                value.push_back(escaped);
                continue;
            }
            value.push_back(c);
        }
        return std::nullopt;
    }
    std::optional<Clause> parse_clause() {
        if (pos_ < text_.size() && text_[pos_] == '\'') {
            auto value = literal();
            if (!value || !skip_spaces() || !word("in") || !skip_spaces()) return std::nullopt;
            if (word("parents")) return Clause{Clause::Kind::InParents, std::move(*value)};
            if (word("owners")) return Clause{Clause::Kind::InOwners, std::move(*value)};
            return std::nullopt;
        }
        for (const std::string_view field : {"name", "mimeType", "trashed"}) {
            if (!word(field)) continue;
            skip_spaces();
            bool negated = false;
            if (text_.substr(pos_, 2) == "!=") {
                negated = true;
                pos_ += 2;
            } else if (text_.substr(pos_, 1) == "=") {
                pos_ += 1;
            } else {
                return std::nullopt;
            }
            skip_spaces();
            if (field == "trashed") {
                if (negated) return std::nullopt;
                if (word("true")) return Clause{Clause::Kind::Trashed, {}, true};
                if (word("false")) return Clause{Clause::Kind::Trashed, {}, false};
                return std::nullopt;
            }
            auto value = literal();
            if (!value) return std::nullopt;
            if (field == "name") {
                if (negated) return std::nullopt;
                return Clause{Clause::Kind::NameIs, std::move(*value)};
            }
            return Clause{negated ? Clause::Kind::MimeIsNot : Clause::Kind::MimeIs, std::move(*value)};
        }
        return std::nullopt;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// `fields` at the top level: "a,b(c,d),e" → {"a", "b(c,d)", "e"}.
std::vector<std::string> split_fields(std::string_view text) {
    std::vector<std::string> parts;
    int depth = 0;
    std::string current;
    for (const char c : text) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ',' && depth == 0) {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) parts.push_back(current);
    return parts;
}

const std::set<std::string>& known_file_fields() {
    static const std::set<std::string> fields = {"kind",        "id",          "name",           "mimeType",
                                                 "parents",     "version",     "md5Checksum",    "headRevisionId",
                                                 "createdTime", "modifiedTime", "size",          "trashed",
                                                 "owners",      "etag"};
    return fields;
}

struct Scripted {
    std::string method;
    std::string path;
    std::deque<ScriptedResponse> answers;
};

struct Action {
    std::string method;
    std::string path;
    std::function<void()> action;
};

struct Delay {
    std::string method;
    std::string path;
    std::chrono::milliseconds delay;
};

bool path_matches(std::string_view pattern, std::string_view path) {
    if (!pattern.empty() && pattern.back() == '*') return path.starts_with(pattern.substr(0, pattern.size() - 1));
    return pattern == path;
}

ScriptedResponse google_error(int status, std::string_view reason, std::string_view message,
                              std::string_view status_text) {
    // Drive files its rate, quota and storage refusals under "usageLimits".
    const bool usage = reason.ends_with("LimitExceeded") || reason.ends_with("uotaExceeded");
    nlohmann::ordered_json body = {
        {"error",
         {{"code", status},
          {"message", message},
          {"errors", nlohmann::ordered_json::array(
                         {{{"message", message}, {"domain", usage ? "usageLimits" : "global"}, {"reason", reason}}})},
          {"status", status_text}}}};
    return ScriptedResponse::json(status, body.dump());
}

std::string_view status_text_of(int status) {
    switch (status) {
        case 400: return "INVALID_ARGUMENT";
        case 401: return "UNAUTHENTICATED";
        case 403: return "PERMISSION_DENIED";
        case 404: return "NOT_FOUND";
        case 429: return "RESOURCE_EXHAUSTED";
        case 503: return "UNAVAILABLE";
        default: return "INTERNAL";
    }
}

ScriptedResponse bad_request(std::string_view message, std::string_view reason = "invalid") {
    return google_error(400, reason, message, "INVALID_ARGUMENT");
}

ScriptedResponse storage_quota_exceeded() {
    return google_error(403, "storageQuotaExceeded", "The user's Drive storage quota has been exceeded.",
                        "PERMISSION_DENIED");
}

// The metadata and the media of a "multipart/related" upload body; none when
// it is not two parts between the boundaries the Content-Type names.
std::optional<std::pair<std::string, std::string>> multipart_parts(const RecordedRequest& request) {
    constexpr std::string_view kType = "multipart/related; boundary=";
    const auto type = request.header("Content-Type");
    if (!type || !type->starts_with(kType) || type->size() == kType.size()) return std::nullopt;
    const std::string delimiter = "--" + std::string(type->substr(kType.size()));
    const std::string& body = request.body;
    if (!body.starts_with(delimiter)) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t at = delimiter.size();
    while (body.compare(at, 2, "--") != 0) {
        if (body.compare(at, 2, "\r\n") != 0) return std::nullopt;
        const std::size_t headers_end = body.find("\r\n\r\n", at + 2);
        if (headers_end == std::string::npos) return std::nullopt;
        const std::size_t content = headers_end + 4;
        const std::size_t next = body.find("\r\n" + delimiter, content);
        if (next == std::string::npos) return std::nullopt;
        parts.push_back(body.substr(content, next - content));
        at = next + 2 + delimiter.size();
    }
    if (parts.size() != 2) return std::nullopt;
    return std::pair{std::move(parts[0]), std::move(parts[1])};
}

ScriptedResponse file_not_found(std::string_view id) {
    return google_error(404, "notFound", fmt::format("File not found: {}.", id), "NOT_FOUND");
}

}  // namespace

struct FakeGoogleDrive::State {
    mutable std::mutex mutex;
    std::string root_id = "0AQuillRootFolderUk9PVA";
    std::map<std::string, FakeDriveItem, std::less<>> items;
    std::set<std::string, std::less<>> shared_ids;  // foreign items shared into this Drive
    std::set<std::string, std::less<>> tokens;
    std::set<std::string, std::less<>> expired;
    const FakeOAuthServer* authorization_server = nullptr;
    std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> about_user{
        std::pair{std::optional<std::string>(kDisplayName), std::optional<std::string>(kEmail)}};
    std::int64_t clock_ms = kEpochMs;
    std::uint64_t next_id = 1;
    std::uint64_t next_revision = 1;
    std::vector<Scripted> scripts;
    std::vector<Delay> delays;
    std::vector<Action> actions;
    std::optional<std::mt19937> uneven_pages;
    unsigned throttle_one_in = 0;
    std::mt19937 throttle_random;
    unsigned throttled_in_a_row = 0;
    std::size_t throttled = 0;
    bool storage_full = false;
    // The ids of the items that changed, in order: the changes feed. A page token is a place in it.
    std::vector<std::string> change_log;

    std::int64_t tick() { return ++clock_ms; }
    void changed(const std::string& id) { change_log.push_back(id); }

    std::string new_id() { return fmt::format("1Qd{:05}Xk{}", next_id, next_id * 7919 % 1000); }

    std::string new_revision() { return fmt::format("0B{:04}revQuill", next_revision++); }

    bool visible(const FakeDriveItem& item) const {
        return item.app_can_see && (item.owner == kEmail || shared_ids.contains(item.id));
    }

    // A refusal for now, at random points, or none.
    std::optional<ScriptedResponse> throttle_answer() {
        if (throttle_one_in == 0) return std::nullopt;
        if (throttled_in_a_row >= 2 || throttle_random() % throttle_one_in != 0) {
            throttled_in_a_row = 0;
            return std::nullopt;
        }
        ++throttled_in_a_row;
        ++throttled;
        switch (throttle_random() % 4) {
            case 0: return google_error(403, "userRateLimitExceeded", "User Rate Limit Exceeded", "PERMISSION_DENIED");
            case 1: return google_error(403, "rateLimitExceeded", "Rate Limit Exceeded", "PERMISSION_DENIED");
            case 2: {
                ScriptedResponse answer = google_error(429, "rateLimitExceeded", "Rate Limit Exceeded", "RESOURCE_EXHAUSTED");
                answer.headers.push_back({"Retry-After", "1"});
                return answer;
            }
            default: return google_error(429, "rateLimitExceeded", "Rate Limit Exceeded", "RESOURCE_EXHAUSTED");
        }
    }

    const FakeDriveItem* find_visible(std::string_view id) const {
        const auto found = items.find(id);
        if (found == items.end() || !visible(found->second)) return nullptr;
        return &found->second;
    }

    std::string resolve_alias(std::string_view id) const { return id == "root" ? root_id : std::string(id); }

    std::string insert(std::string name, std::string parent, std::string mime_type, std::string owner) {
        FakeDriveItem item;
        item.id = new_id();
        ++next_id;
        item.name = std::move(name);
        item.parents = {std::move(parent)};
        item.mime_type = std::move(mime_type);
        item.owner = std::move(owner);
        item.created_ms = tick();
        item.modified_ms = item.created_ms;
        if (!item.is_folder()) {
            item.head_revision = new_revision();
            item.revisions.emplace_back(*item.head_revision, std::string());
        }
        const std::string id = item.id;
        items.emplace(id, std::move(item));
        changed(id);
        return id;
    }

    void set_content(FakeDriveItem& item, std::string bytes) {
        item.bytes = std::move(bytes);
        item.version += 1;
        item.head_revision = new_revision();
        item.revisions.emplace_back(*item.head_revision, item.bytes);
        item.modified_ms = tick();
        changed(item.id);
    }

    // The item and everything below it.
    std::vector<std::string> subtree(std::string_view id) const {
        std::vector<std::string> found{std::string(id)};
        for (std::size_t i = 0; i < found.size(); ++i) {
            for (const auto& [child_id, child] : items) {
                if (std::ranges::find(child.parents, found[i]) != child.parents.end()) found.push_back(child_id);
            }
        }
        return found;
    }

    std::optional<std::string> path_of(const FakeDriveItem& item) const {
        std::string path = item.name;
        const FakeDriveItem* current = &item;
        for (int depth = 0; depth < 64; ++depth) {
            if (current->parents.empty()) return std::nullopt;
            const std::string& parent = current->parents.front();
            if (parent == root_id) return path;
            const auto found = items.find(parent);
            if (found == items.end() || found->second.trashed) return std::nullopt;
            current = &found->second;
            path = current->name + "/" + path;
        }
        return std::nullopt;
    }

    bool authorized(const RecordedRequest& request) const {
        const auto header = request.header("Authorization");
        if (!header || !header->starts_with("Bearer ")) return false;
        const std::string token(header->substr(7));
        if (expired.contains(token)) return false;
        if (tokens.contains(token)) return true;
        if (authorization_server == nullptr) return false;
        const auto issued = authorization_server->issued_access_tokens();
        return std::ranges::find(issued, token) != issued.end();
    }
};

namespace {

nlohmann::json file_json(const FakeDriveItem& item, const std::optional<std::vector<std::string>>& fields) {
    nlohmann::json all = {{"kind", "drive#file"},
                          {"id", item.id},
                          {"name", item.name},
                          {"mimeType", item.mime_type},
                          {"parents", item.parents},
                          {"version", std::to_string(item.version)},
                          {"createdTime", drive_time(item.created_ms)},
                          {"modifiedTime", drive_time(item.modified_ms)},
                          {"trashed", item.trashed},
                          {"owners", nlohmann::json::array({{{"emailAddress", item.owner}}})}};
    if (!item.is_folder()) {
        all["md5Checksum"] = hash_bytes_md5(item.bytes);
        all["size"] = std::to_string(item.bytes.size());
        if (item.head_revision) all["headRevisionId"] = *item.head_revision;
    }
    const std::vector<std::string> wanted = fields.value_or(std::vector<std::string>{"kind", "id", "name", "mimeType"});
    nlohmann::json out = nlohmann::json::object();
    for (const std::string& field : wanted) {
        if (all.contains(field)) out[field] = all[field];
    }
    return out;
}

struct ParsedTarget {
    std::string path;
    std::map<std::string, std::string> query;
};

std::optional<ParsedTarget> parse_target(const RecordedRequest& request) {
    ParsedTarget parsed{request.path, {}};
    std::string_view query = request.query;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        auto key = percent_decode_strict(pair.substr(0, eq), true);
        auto value = percent_decode_strict(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
        if (!key || !value) return std::nullopt;
        parsed.query[*key] = *value;
    }
    return parsed;
}

}  // namespace

FakeGoogleDrive::FakeGoogleDrive() : state_(std::make_shared<State>()) {
    const auto respond = [state = state_](const RecordedRequest& request) -> ScriptedResponse {
        std::optional<std::chrono::milliseconds> delay;
        std::function<void()> action;
        {
            std::lock_guard lock(state->mutex);
            for (auto it = state->actions.begin(); it != state->actions.end(); ++it) {
                if (it->method == request.method && path_matches(it->path, request.path)) {
                    action = std::move(it->action);
                    state->actions.erase(it);
                    break;
                }
            }
            for (auto it = state->delays.begin(); it != state->delays.end(); ++it) {
                if (it->method == request.method && path_matches(it->path, request.path)) {
                    delay = it->delay;
                    state->delays.erase(it);
                    break;
                }
            }
        }
        if (action) action();
        if (delay) std::this_thread::sleep_for(*delay);

        std::lock_guard lock(state->mutex);
        for (Scripted& script : state->scripts) {
            if (script.method == request.method && path_matches(script.path, request.path) &&
                !script.answers.empty()) {
                ScriptedResponse answer = std::move(script.answers.front());
                script.answers.pop_front();
                return answer;
            }
        }
        if (!state->authorized(request)) {
            return google_error(401, "authError",
                                "Request had invalid authentication credentials. Expected OAuth 2 access token, "
                                "login cookie or other valid authentication credential.",
                                "UNAUTHENTICATED");
        }
        if (auto refused = state->throttle_answer()) return std::move(*refused);
        const auto target = parse_target(request);
        if (!target) return bad_request("Invalid query string");
        const auto& query = target->query;
        const auto param = [&](const std::string& key) -> std::optional<std::string> {
            const auto found = query.find(key);
            if (found == query.end()) return std::nullopt;
            return found->second;
        };
        const auto fields_list = [&]() -> std::optional<std::vector<std::string>> {
            auto fields = param("fields");
            if (!fields) return std::nullopt;
            return split_fields(*fields);
        };
        const auto valid_fields = [&](const std::optional<std::vector<std::string>>& fields) {
            if (!fields) return true;
            return std::ranges::all_of(*fields, [](const std::string& f) { return known_file_fields().contains(f); });
        };

        const std::string& path = target->path;
        constexpr std::string_view kFiles = "/drive/v3/files";
        constexpr std::string_view kUpload = "/upload/drive/v3/files/";

        if (request.method == "GET" && path == "/drive/v3/changes/startPageToken") {
            return ScriptedResponse::json(
                200, nlohmann::json{{"startPageToken", std::to_string(state->change_log.size())}}.dump());
        }
        if (request.method == "GET" && path == "/drive/v3/changes") {
            const auto token = param("pageToken");
            if (!token || token->empty() || token->find_first_not_of("0123456789") != std::string::npos ||
                std::stoull(*token) > state->change_log.size()) {
                return bad_request("Invalid Value", "invalid");
            }
            std::size_t page_size = 100;
            if (auto size = param("pageSize")) page_size = std::clamp<std::size_t>(std::stoul(*size), 1, 1000);
            const std::size_t from = std::stoull(*token);
            const std::size_t to = std::min(state->change_log.size(), from + page_size);
            // Each file once, in the place of its latest change, as it is now.
            std::vector<std::string> ids;
            for (std::size_t i = from; i < to; ++i) {
                std::erase(ids, state->change_log[i]);
                ids.push_back(state->change_log[i]);
            }
            static const std::vector<std::string> kChangeFields = {
                "id", "name", "parents", "mimeType", "version", "md5Checksum", "headRevisionId", "createdTime",
                "modifiedTime", "size", "trashed"};
            nlohmann::json changes = nlohmann::json::array();
            for (const std::string& id : ids) {
                const FakeDriveItem* item = state->find_visible(id);
                nlohmann::json change = {{"fileId", id}, {"removed", item == nullptr}};
                if (item != nullptr) change["file"] = file_json(*item, kChangeFields);
                changes.push_back(std::move(change));
            }
            nlohmann::json page = {{"changes", changes}};
            if (to < state->change_log.size()) {
                page["nextPageToken"] = std::to_string(to);
            } else {
                page["newStartPageToken"] = std::to_string(to);
            }
            return ScriptedResponse::json(200, page.dump());
        }

        if (request.method == "GET" && path == "/drive/v3/about") {
            nlohmann::json about = {{"storageQuota", {{"limit", "16106127360"}, {"usage", "4096"}}}};
            if (state->about_user) {
                nlohmann::json user = {{"kind", "drive#user"}, {"photoLink", "https://example.com/photo.png"}};
                if (state->about_user->first) user["displayName"] = *state->about_user->first;
                if (state->about_user->second) user["emailAddress"] = *state->about_user->second;
                about["user"] = user;
            }
            return ScriptedResponse::json(200, about.dump());
        }

        if (request.method == "GET" && path == kFiles) {
            std::vector<Clause> clauses;
            if (auto q = param("q")) {
                auto parsed = QueryParser(*q).parse();
                if (!parsed) return bad_request("Invalid Value", "invalid");
                clauses = std::move(*parsed);
            }
            const std::string order = param("orderBy").value_or("");
            if (!order.empty() && order != "createdTime" && order != "createdTime asc" &&
                order != "createdTime desc") {
                return bad_request("Invalid Value", "invalid");
            }
            std::size_t page_size = 100;
            if (auto size = param("pageSize")) {
                char* end = nullptr;
                const long value = std::strtol(size->c_str(), &end, 10);
                if (size->empty() || *end != '\0' || value < 1 || value > 1000) {
                    return bad_request("Invalid value for pageSize", "invalid");
                }
                page_size = static_cast<std::size_t>(value);
            }
            std::size_t offset = 0;
            if (auto token = param("pageToken")) {
                if (!token->starts_with("page~")) return bad_request("Invalid page token", "invalid");
                offset = std::strtoul(token->c_str() + 5, nullptr, 10);
            }
            bool wants_next = true;
            std::optional<std::vector<std::string>> file_fields;
            if (auto fields = fields_list()) {
                wants_next = false;
                for (const std::string& field : *fields) {
                    if (field == "nextPageToken") {
                        wants_next = true;
                    } else if (field.starts_with("files(") && field.ends_with(")")) {
                        file_fields = split_fields(std::string_view(field).substr(6, field.size() - 7));
                    } else if (field != "files" && field != "kind" && field != "incompleteSearch") {
                        return bad_request("Invalid field selection " + field, "invalidParameter");
                    }
                }
                if (!valid_fields(file_fields)) return bad_request("Invalid field selection", "invalidParameter");
            }
            std::vector<const FakeDriveItem*> matches;
            for (const auto& [id, item] : state->items) {
                if (!state->visible(item)) continue;
                const bool all = std::ranges::all_of(clauses, [&](const Clause& clause) {
                    switch (clause.kind) {
                        case Clause::Kind::InParents:
                            return std::ranges::find(item.parents, state->resolve_alias(clause.value)) !=
                                   item.parents.end();
                        case Clause::Kind::InOwners:
                            return item.owner == (clause.value == "me" ? std::string(kEmail) : clause.value);
                        case Clause::Kind::NameIs: return item.name == clause.value;
                        case Clause::Kind::MimeIs: return item.mime_type == clause.value;
                        case Clause::Kind::MimeIsNot: return item.mime_type != clause.value;
                        case Clause::Kind::Trashed: return item.trashed == clause.flag;
                    }
                    return false;
                });
                if (all) matches.push_back(&item);
            }
            std::ranges::sort(matches, [&](const FakeDriveItem* a, const FakeDriveItem* b) {
                return order == "createdTime desc" ? a->created_ms > b->created_ms : a->created_ms < b->created_ms;
            });
            // Drive may end a page short, or empty, before the end.
            std::size_t take = page_size;
            bool extra_empty_page = false;
            if (state->uneven_pages) {
                take = (*state->uneven_pages)() % (page_size + 1);
                extra_empty_page = offset < matches.size() && (*state->uneven_pages)() % 4 == 0;
            }
            nlohmann::json files = nlohmann::json::array();
            for (std::size_t i = offset; i < matches.size() && i < offset + take; ++i) {
                files.push_back(file_json(*matches[i], file_fields));
            }
            nlohmann::json page = {{"files", files}};
            if (!param("fields")) page["kind"] = "drive#fileList";
            if (wants_next && offset + take < matches.size()) {
                page["nextPageToken"] = fmt::format("page~{}", offset + take);
            } else if (wants_next && extra_empty_page) {
                page["nextPageToken"] = fmt::format("page~{}", matches.size());
            }
            return ScriptedResponse::json(200, page.dump());
        }

        // A new item from its metadata alone, or a file with its content in one multipart upload.
        const bool multipart = request.method == "POST" && path == "/upload/drive/v3/files";
        if ((request.method == "POST" && path == kFiles) || multipart) {
            std::string described = request.body;
            std::optional<std::string> content;
            if (multipart) {
                if (param("uploadType") != "multipart") return bad_request("Unsupported upload type", "badRequest");
                auto parts = multipart_parts(request);
                if (!parts) return bad_request("Malformed multipart body", "badContent");
                described = std::move(parts->first);
                content = std::move(parts->second);
            } else if (param("uploadType")) {
                return bad_request("Only metadata creation is supported", "badRequest");
            }
            const auto fields = fields_list();
            if (!valid_fields(fields)) return bad_request("Invalid field selection", "invalidParameter");
            const nlohmann::json metadata = nlohmann::json::parse(described, nullptr, false);
            if (metadata.is_discarded() || !metadata.is_object()) return bad_request("Parse Error", "parseError");
            std::string parent = state->root_id;
            if (metadata.contains("parents")) {
                const auto& parents = metadata["parents"];
                if (!parents.is_array() || parents.size() != 1 || !parents[0].is_string()) {
                    return bad_request("A file must have exactly one parent", "invalidParameter");
                }
                parent = state->resolve_alias(parents[0].get<std::string>());
                if (parent != state->root_id) {
                    const FakeDriveItem* folder = state->find_visible(parent);
                    if (folder == nullptr) return file_not_found(parent);
                    if (!folder->is_folder()) return bad_request("The parent is not a folder", "invalidParameter");
                }
            }
            const std::string name =
                metadata.contains("name") && metadata["name"].is_string() ? metadata["name"].get<std::string>()
                                                                          : "Untitled";
            const std::string mime = metadata.contains("mimeType") && metadata["mimeType"].is_string()
                                         ? metadata["mimeType"].get<std::string>()
                                         : "application/octet-stream";
            if (content && mime == kDriveFolderMimeType) return bad_request("A folder has no content", "badRequest");
            // Folders take no storage; a file does.
            if (state->storage_full && mime != kDriveFolderMimeType) return storage_quota_exceeded();
            const std::string id = state->insert(name, parent, mime, std::string(kEmail));
            FakeDriveItem& item = state->items.at(id);
            if (content) {
                // The first revision holds the content: no reader ever sees the file empty.
                item.bytes = std::move(*content);
                item.revisions.back().second = item.bytes;
                state->changed(id);
            }
            return ScriptedResponse::json(200, file_json(item, fields).dump());
        }

        const bool file_path = path.starts_with(std::string(kFiles) + "/");
        const bool upload_path = path.starts_with(kUpload);
        std::string_view rest = std::string_view(path).substr(
            upload_path ? kUpload.size() : (file_path ? kFiles.size() + 1 : path.size()));
        // "<id>/revisions" and "<id>/revisions/<revision id>"
        std::optional<std::string_view> revision_part;
        if (file_path && rest.find('/') != std::string_view::npos) {
            revision_part = rest.substr(rest.find('/') + 1);
            rest = rest.substr(0, rest.find('/'));
        }
        if (file_path || upload_path) {
            const auto id_text = percent_decode_strict(rest, false);
            if (!id_text || id_text->empty()) return bad_request("Invalid file id");
            const std::string id = state->resolve_alias(*id_text);
            auto found = state->items.find(id);
            if (found == state->items.end() || !state->visible(found->second)) return file_not_found(*id_text);
            FakeDriveItem& item = found->second;

            if (revision_part) {
                if (request.method != "GET" || item.is_folder()) return google_error(404, "notFound", "Not Found", "NOT_FOUND");
                if (*revision_part == "revisions") {
                    nlohmann::json revisions = nlohmann::json::array();
                    for (const auto& [revision_id, bytes] : item.revisions) {
                        revisions.push_back({{"id", revision_id}, {"md5Checksum", hash_bytes_md5(bytes)}});
                    }
                    return ScriptedResponse::json(200, nlohmann::json{{"revisions", revisions}}.dump());
                }
                if (revision_part->starts_with("revisions/") && param("alt") == "media") {
                    const std::string_view revision_id = revision_part->substr(10);
                    for (const auto& [stored_id, bytes] : item.revisions) {
                        if (stored_id == revision_id) {
                            return ScriptedResponse{200, {{"Content-Type", "application/octet-stream"}}, bytes};
                        }
                    }
                    return google_error(404, "notFound", "Revision not found: " + std::string(revision_id),
                                        "NOT_FOUND");
                }
                return google_error(404, "notFound", "Not Found", "NOT_FOUND");
            }
            if (request.method == "GET" && file_path) {
                if (param("alt") == "media") {
                    if (item.is_folder()) {
                        return google_error(403, "fileNotDownloadable", "Only files with binary content can be "
                                            "downloaded.", "PERMISSION_DENIED");
                    }
                    return ScriptedResponse{200, {{"Content-Type", "application/octet-stream"}}, item.bytes};
                }
                const auto fields = fields_list();
                if (!valid_fields(fields)) return bad_request("Invalid field selection", "invalidParameter");
                return ScriptedResponse::json(200, file_json(item, fields).dump());
            }
            if (request.method == "PATCH" && upload_path) {
                if (param("uploadType") != "media") return bad_request("Unsupported upload type", "badRequest");
                const auto fields = fields_list();
                if (!valid_fields(fields)) return bad_request("Invalid field selection", "invalidParameter");
                if (item.is_folder()) return bad_request("A folder has no content", "badRequest");
                if (state->storage_full) return storage_quota_exceeded();
                state->set_content(item, request.body);
                return ScriptedResponse::json(200, file_json(item, fields).dump());
            }
            if (request.method == "DELETE" && file_path) {
                if (item.owner != kEmail) {
                    return google_error(403, "insufficientFilePermissions",
                                        "The user does not have sufficient permissions for this file.",
                                        "PERMISSION_DENIED");
                }
                for (const std::string& gone : state->subtree(id)) {
                    state->items.erase(gone);
                    state->changed(gone);
                }
                return ScriptedResponse{204, {}, {}};
            }
        }
        return google_error(404, "notFound", "Not Found", "NOT_FOUND");
    };
    // Every answer carries a Date from Drive's clock.
    server_.set_fallback([state = state_, respond](const RecordedRequest& request) {
        ScriptedResponse answer = respond(request);
        std::lock_guard lock(state->mutex);
        answer.headers.push_back({"Date", http::format_http_date(Timestamp::from_unix_millis(state->clock_ms))});
        return answer;
    });
}

FakeGoogleDrive::~FakeGoogleDrive() = default;

std::string FakeGoogleDrive::api_base() const { return server_.base_url(); }

GoogleDriveClient FakeGoogleDrive::client(http::HttpClientOptions options, std::string oauth_base,
                                          std::string auth_url) const {
    if (oauth_base.empty()) oauth_base = api_base();
    if (auth_url.empty()) auth_url = api_base() + "/o/oauth2/v2/auth";
    return GoogleDriveClient(api_base(), std::move(oauth_base), std::move(auth_url), std::move(options));
}

void FakeGoogleDrive::add_token(std::string token) {
    std::lock_guard lock(state_->mutex);
    state_->expired.erase(token);
    state_->tokens.insert(std::move(token));
}

void FakeGoogleDrive::expire_token(std::string_view token) {
    std::lock_guard lock(state_->mutex);
    state_->expired.insert(std::string(token));
}

void FakeGoogleDrive::trust(const FakeOAuthServer& authorization_server) {
    std::lock_guard lock(state_->mutex);
    state_->authorization_server = &authorization_server;
}

void FakeGoogleDrive::set_about_user(std::optional<std::string> display_name, std::optional<std::string> email) {
    std::lock_guard lock(state_->mutex);
    state_->about_user = std::pair{std::move(display_name), std::move(email)};
}

void FakeGoogleDrive::remove_about_user() {
    std::lock_guard lock(state_->mutex);
    state_->about_user.reset();
}

std::string FakeGoogleDrive::root_id() const {
    std::lock_guard lock(state_->mutex);
    return state_->root_id;
}

std::string FakeGoogleDrive::add_folder(std::string name, std::optional<std::string> parent_id) {
    std::lock_guard lock(state_->mutex);
    return state_->insert(std::move(name), parent_id.value_or(state_->root_id), std::string(kDriveFolderMimeType),
                          std::string(kEmail));
}

std::string FakeGoogleDrive::add_file(std::string name, std::string parent_id, std::string bytes) {
    std::lock_guard lock(state_->mutex);
    const std::string id = state_->insert(std::move(name), std::move(parent_id), "text/plain", std::string(kEmail));
    state_->set_content(state_->items.at(id), std::move(bytes));
    return id;
}

std::string FakeGoogleDrive::add_user_folder(std::string name, std::optional<std::string> parent_id) {
    const std::string id = add_folder(std::move(name), std::move(parent_id));
    std::lock_guard lock(state_->mutex);
    state_->items.at(id).app_can_see = false;
    return id;
}

std::string FakeGoogleDrive::add_user_file(std::string name, std::string parent_id, std::string bytes) {
    const std::string id = add_file(std::move(name), std::move(parent_id), std::move(bytes));
    std::lock_guard lock(state_->mutex);
    state_->items.at(id).app_can_see = false;
    return id;
}

void FakeGoogleDrive::open_with_app(std::string_view id) {
    std::lock_guard lock(state_->mutex);
    state_->items.at(std::string(id)).app_can_see = true;
    state_->changed(std::string(id));
}

void FakeGoogleDrive::answer_uneven_pages(std::uint32_t seed) {
    std::lock_guard lock(state_->mutex);
    state_->uneven_pages.emplace(seed);
}

void FakeGoogleDrive::throttle(unsigned one_in, std::uint32_t seed) {
    std::lock_guard lock(state_->mutex);
    state_->throttle_one_in = one_in;
    state_->throttle_random.seed(seed);
    state_->throttled_in_a_row = 0;
}

void FakeGoogleDrive::set_storage_full(bool full) {
    std::lock_guard lock(state_->mutex);
    state_->storage_full = full;
}

void FakeGoogleDrive::put_under(const ServiceLoad& load) {
    if (load.one_in == 0) return;
    throttle(load.one_in, load.seed);
    answer_uneven_pages(load.seed);
}

std::size_t FakeGoogleDrive::throttled_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->throttled;
}

std::string FakeGoogleDrive::add_foreign_folder(std::string name) {
    std::lock_guard lock(state_->mutex);
    const std::string id = state_->insert(std::move(name), state_->root_id, std::string(kDriveFolderMimeType),
                                          std::string(kOtherEmail));
    state_->shared_ids.insert(id);
    return id;
}

void FakeGoogleDrive::trash(std::string_view id) {
    std::lock_guard lock(state_->mutex);
    for (const std::string& below : state_->subtree(id)) {
        auto& item = state_->items.at(below);
        item.trashed = true;
        item.version += 1;
        state_->changed(below);
    }
}

void FakeGoogleDrive::write(std::string_view id, std::string bytes) {
    std::lock_guard lock(state_->mutex);
    state_->set_content(state_->items.at(std::string(id)), std::move(bytes));
}

void FakeGoogleDrive::before_next(std::string method, std::string path, std::function<void()> action) {
    std::lock_guard lock(state_->mutex);
    state_->actions.push_back({std::move(method), std::move(path), std::move(action)});
}

void FakeGoogleDrive::remove(std::string_view id) {
    std::lock_guard lock(state_->mutex);
    for (const std::string& gone : state_->subtree(id)) {
        state_->items.erase(gone);
        state_->changed(gone);
    }
}

void FakeGoogleDrive::pass_time(std::chrono::seconds duration) {
    std::lock_guard lock(state_->mutex);
    state_->clock_ms += std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

std::optional<FakeDriveItem> FakeGoogleDrive::item(std::string_view id) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->items.find(id);
    if (found == state_->items.end()) return std::nullopt;
    return found->second;
}

std::vector<FakeDriveItem> FakeGoogleDrive::items() const {
    std::lock_guard lock(state_->mutex);
    std::vector<FakeDriveItem> all;
    for (const auto& [id, item] : state_->items) all.push_back(item);
    std::ranges::sort(all, {}, &FakeDriveItem::created_ms);
    return all;
}

std::vector<FakeDriveItem> FakeGoogleDrive::named(std::string_view name) const {
    auto all = items();
    std::erase_if(all, [&](const FakeDriveItem& item) { return item.name != name; });
    return all;
}

std::map<std::string, std::string> FakeGoogleDrive::tree() const {
    std::lock_guard lock(state_->mutex);
    std::map<std::string, std::string> files;
    for (const auto& [id, item] : state_->items) {
        if (item.is_folder() || item.trashed) continue;
        if (auto path = state_->path_of(item)) files[*path] = item.bytes;
    }
    return files;
}

std::optional<std::string> FakeGoogleDrive::file_at(std::string_view path) const {
    std::lock_guard lock(state_->mutex);
    const FakeDriveItem* oldest = nullptr;
    for (const auto& [id, item] : state_->items) {
        if (item.is_folder() || item.trashed || state_->path_of(item) != path) continue;
        if (oldest == nullptr || item.created_ms < oldest->created_ms) oldest = &item;
    }
    if (oldest == nullptr) return std::nullopt;
    return oldest->id;
}

std::vector<std::string> FakeGoogleDrive::folder_paths() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> folders;
    for (const auto& [id, item] : state_->items) {
        if (!item.is_folder() || item.trashed) continue;
        if (auto path = state_->path_of(item)) folders.push_back(*path);
    }
    std::ranges::sort(folders);
    return folders;
}

void FakeGoogleDrive::script(std::string method, std::string path, std::vector<ScriptedResponse> answers) {
    std::lock_guard lock(state_->mutex);
    state_->scripts.push_back({std::move(method), std::move(path), {answers.begin(), answers.end()}});
}

void FakeGoogleDrive::delay_next(std::string method, std::string path, std::chrono::milliseconds delay) {
    std::lock_guard lock(state_->mutex);
    state_->delays.push_back({std::move(method), std::move(path), delay});
}

ScriptedResponse FakeGoogleDrive::error(int status, std::string_view reason, std::string_view message) {
    return google_error(status, reason, message, status_text_of(status));
}

ScriptedResponse FakeGoogleDrive::not_json() {
    return ScriptedResponse::text(200, "<html><body>Service temporarily unavailable</body></html>");
}

ScriptedResponse FakeGoogleDrive::deep_nesting() {
    return ScriptedResponse::json(200, R"({"id":"deep","name":"deep","x":)" + std::string(10'000, '[') +
                                           std::string(10'000, ']') + "}");
}

ScriptedResponse FakeGoogleDrive::invalid_utf8() {
    return ScriptedResponse::json(500, "{\"error\":\"bad \xff\xfe byte\"}");
}

ScriptedResponse FakeGoogleDrive::record_without_id() {
    return ScriptedResponse::json(200, R"({"name":"orphan.md","mimeType":"text/plain"})");
}

}  // namespace quillset::testing
