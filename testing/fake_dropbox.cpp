#include "testing/fake_dropbox.hpp"

#include <openssl/sha.h>

#include <deque>
#include <algorithm>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/common/hex.hpp"
#include "core/common/unicode.hpp"
#include "core/provider/http/answer_date.hpp"
#include "core/provider/oauth/oauth_settings.hpp"

namespace quillset::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::size_t kBlockSize = 4 * 1024 * 1024;
constexpr std::string_view kUploadPathPattern = R"((/(.|[\r\n])*)|(ns:[0-9]+(/.*)?))";
constexpr std::string_view kLookupPathPattern = R"((/(.|[\r\n])*|id:.*)|(rev:[0-9a-f]{9,})|(ns:[0-9]+(/.*)?))";

enum class TokenState { Valid, Expired, Revoked };

struct Entry {
    std::string display;
    bool folder = false;
    std::string content;
    std::string rev;
    std::string id;
    Timestamp modified;
    std::uint64_t changed = 0;  // the step of the account's history it last changed at
};

// An entry removed at a step of the account's history, for cursors from before it.
struct Removal {
    std::uint64_t step = 0;
    std::string key;
    std::string display;
};

// A listing's page of at most this many entries; more waits behind has_more.
constexpr std::size_t kListPage = 100;

std::string lower(std::string_view path) { return unicode::to_lower(path); }

ScriptedResponse bad_input(std::string_view endpoint, std::string_view detail) {
    ScriptedResponse response = ScriptedResponse::text(400, fmt::format(R"(Error in call to API function "{}": {})",
                                                                        endpoint, detail));
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    return response;
}

FakeOAuthOptions dropbox_oauth_options() {
    FakeOAuthOptions options = FakeOAuthOptions::dropbox();
    options.client_id = dropbox_client_id().value_or(std::string(kDropboxClientIdPlaceholder));
    return options;
}

// The answer of another loopback server to the same POST.
ScriptedResponse forward(const RecordedRequest& request, const std::string& url) {
    http::HttpRequest forwarded = http::HttpRequest::post(url);
    for (const auto& header : request.headers) {
        for (const char* name : {"Content-Type", "Authorization", "Accept"}) {
            if (http::header_name_equals(header.name, name)) forwarded.header(header.name, header.value);
        }
    }
    forwarded.body = request.body;
    static const http::HttpClient client;
    const http::HttpResult answer = client.send(forwarded);
    if (!answer) return ScriptedResponse::text(502, answer.error().message);
    ScriptedResponse response{answer->status, {}, answer->body};
    if (const auto type = answer->header("Content-Type")) response.headers.push_back({"Content-Type", std::string(*type)});
    return response;
}

ScriptedResponse ok_json(const ordered_json& body) { return ScriptedResponse::json(200, body.dump()); }

ordered_json metadata_json(const Entry& entry, std::string_view key) {
    const std::size_t slash = entry.display.rfind('/');
    ordered_json body;
    body[".tag"] = entry.folder ? "folder" : "file";
    body["name"] = entry.display.substr(slash + 1);
    body["path_lower"] = key;
    body["path_display"] = entry.display;
    body["id"] = entry.id;
    if (entry.folder) return body;
    const std::string time = Timestamp::from_unix(entry.modified.unix_seconds()).to_json_text();
    body["client_modified"] = time;
    body["server_modified"] = time;
    body["rev"] = entry.rev;
    body["size"] = entry.content.size();
    body["is_downloadable"] = true;
    body["content_hash"] = dropbox_content_hash(entry.content);
    return body;
}

// The "/"-separated components of a path that starts with "/", or none when one is empty.
std::optional<std::vector<std::string>> components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end == start) return std::nullopt;
        parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace

struct FakeDropbox::State {
    using Entries = std::map<std::string, Entry>;

    mutable std::mutex mutex;
    Entries entries;  // by lower-cased path
    std::map<std::string, TokenState, std::less<>> tokens;
    std::string display_name{kDisplayName};
    std::map<std::string, std::deque<ScriptedResponse>, std::less<>> scripts;
    std::map<std::string, std::string> pending_writes;  // by lower-cased path
    std::map<std::string, std::function<void()>, std::less<>> actions;  // by endpoint
    std::map<std::string, std::function<void()>> upload_actions;        // by the lower-cased end of a path
    std::map<std::string, std::deque<ScriptedResponse>> upload_scripts;  // by the lower-cased end of a path
    std::vector<std::pair<std::string, RecordedRequest>> log;
    std::optional<std::uint64_t> space;  // the account's size in bytes; none: unlimited
    ServiceLoad load;
    std::mt19937_64 random;
    std::set<std::string, std::less<>> throttled_last;  // endpoints whose last answer was a throttle
    std::size_t throttled = 0;
    std::uint64_t next_rev = 0x15a3c7e01;
    std::uint64_t step = 0;          // every change to an entry moves it on
    std::uint64_t cursor_epoch = 1;  // cursors of another epoch are reset
    std::vector<Removal> removals;
    std::uint64_t next_id = 1;
    Timestamp now = Timestamp::from_unix(1'767'225'600);
    std::mutex oauth_mutex;
    std::unique_ptr<FakeOAuthServer> oauth_server;

    FakeOAuthServer& oauth() {
        std::lock_guard lock(oauth_mutex);
        if (!oauth_server) oauth_server = std::make_unique<FakeOAuthServer>(dropbox_oauth_options());
        return *oauth_server;
    }

    // The entry of `by_name` whose name ends the path in the upload's "Dropbox-API-Arg".
    template <typename Map>
    static typename Map::iterator due_for_upload(Map& by_name, const RecordedRequest& request) {
        if (by_name.empty()) return by_name.end();
        const json arg = json::parse(request.header("Dropbox-API-Arg").value_or(""), nullptr, false);
        if (!arg.is_object() || !arg.contains("path") || !arg["path"].is_string()) return by_name.end();
        const std::string path = lower(arg["path"].get<std::string>());
        return std::ranges::find_if(by_name, [&](const auto& due) { return path.ends_with("/" + due.first); });
    }

    // The action due before an upload, by its path.
    std::function<void()> take_upload_action(const RecordedRequest& request) {
        const auto due = due_for_upload(upload_actions, request);
        if (due == upload_actions.end()) return {};
        std::function<void()> action = std::move(due->second);
        upload_actions.erase(due);
        return action;
    }

    // The answer scripted for an upload, by its path.
    std::optional<ScriptedResponse> take_upload_answer(const RecordedRequest& request) {
        const auto due = due_for_upload(upload_scripts, request);
        if (due == upload_scripts.end()) return std::nullopt;
        ScriptedResponse answer = std::move(due->second.front());
        due->second.pop_front();
        if (due->second.empty()) upload_scripts.erase(due);
        return answer;
    }

    // A request reaches the service a moment after the one before.
    void tick() { now = now.plus(std::chrono::seconds(1)); }

    std::string new_rev() { return fmt::format("{:x}", next_rev++); }
    std::string new_id() { return fmt::format("id:a4ayc_80_OEAAAAAAAAA{:04d}", next_id++); }

    // The entry at a path, or the 409 of a malformed or missing one ("<root>/not_found/..").
    std::variant<Entries::iterator, ScriptedResponse> lookup(const std::string& path, std::string_view root) {
        if (!components(path)) return error_409(fmt::format("{}/malformed_path/..", root));
        const auto found = entries.find(lower(path));
        if (found == entries.end()) return error_409(fmt::format("{}/not_found/..", root));
        return found;
    }

    // A folder goes with everything below it.
    void erase_tree(const std::string& key) {
        const std::string below = key + "/";
        for (auto it = entries.begin(); it != entries.end();) {
            if (it->first == key || it->first.starts_with(below)) {
                removals.push_back({++step, it->first, it->second.display});
                it = entries.erase(it);
            } else {
                it = std::next(it);
            }
        }
    }

    // "<epoch>:<step>:<hex of the listed folder's key>", as opaque as Dropbox's own.
    std::string cursor_for(std::string_view key, std::uint64_t at) const {
        return fmt::format("AAH{}:{}:{}", cursor_epoch, at, hex_encode(key));
    }

    // Creates the missing folders above `parts`; false when a file stands in the way.
    bool make_parents(const std::vector<std::string>& parts) {
        std::string display;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            display += "/" + parts[i];
            const std::string key = lower(display);
            auto found = entries.find(key);
            if (found == entries.end()) {
                entries.emplace(key, Entry{display, true, {}, {}, new_id(), now, ++step});
            } else if (!found->second.folder) {
                return false;
            } else {
                display = found->second.display;
            }
        }
        return true;
    }

    // The bytes every file but the one at `except` (a lower-cased path) takes up.
    std::uint64_t used_bytes(const std::string& except) const {
        std::uint64_t used = 0;
        for (const auto& [key, entry] : entries) {
            if (key != except) used += entry.content.size();
        }
        return used;
    }

    // Under load, now and then Dropbox's request to come back later in one of
    // the forms it uses; never twice in a row for one endpoint.
    std::optional<ScriptedResponse> throttle(const std::string& endpoint) {
        if (load.one_in == 0 || throttled_last.erase(endpoint) > 0) return std::nullopt;
        if (random() % load.one_in != 0) return std::nullopt;
        throttled_last.insert(endpoint);
        ++throttled;
        const bool writes = endpoint == "files/upload" || endpoint == "files/delete_v2";
        switch (random() % (writes ? 4 : 3)) {
            case 0: return too_many_requests(std::string("1"));
            case 1: return too_many_requests(std::nullopt, "too_many_write_operations");
            case 2: {
                ScriptedResponse plain = ScriptedResponse::text(429, "Too Many Requests");
                plain.headers.push_back({"Retry-After", "2"});
                return plain;
            }
            default: return too_many_write_operations(endpoint);
        }
    }

    // Stores a file's bytes; the rev changes only when they do.
    Entry& write(const std::string& path, std::string content) {
        const std::string key = lower(path);
        auto found = entries.find(key);
        if (found != entries.end() && !found->second.folder) {
            if (found->second.content != content) {
                found->second.content = std::move(content);
                found->second.rev = new_rev();
                found->second.modified = now;
                found->second.changed = ++step;
            }
            return found->second;
        }
        std::string display = path;
        const std::size_t slash = path.rfind('/');
        if (slash > 0) {
            auto parent = entries.find(lower(path.substr(0, slash)));
            if (parent != entries.end()) display = parent->second.display + path.substr(slash);
        }
        return entries.insert_or_assign(key, Entry{display, false, std::move(content), new_rev(), new_id(), now, ++step})
            .first->second;
    }

    ScriptedResponse check_token(std::string_view endpoint, const RecordedRequest& request) const {
        const auto authorization = request.header("Authorization");
        if (!authorization) {
            return bad_input(endpoint,
                             R"(Must provide HTTP header "Authorization" or URL parameter "authorization".)");
        }
        if (!authorization->starts_with("Bearer ")) {
            return bad_input(endpoint, R"(Invalid authorization value in HTTP header "Authorization": ")" +
                                           std::string(*authorization) + "\".  Expecting \"Bearer <oauth2-access-token>\".");
        }
        const auto token = tokens.find(authorization->substr(7));
        if (token == tokens.end() || token->second == TokenState::Revoked) return unauthorized("invalid_access_token");
        if (token->second == TokenState::Expired) return unauthorized("expired_access_token");
        return ScriptedResponse{0};
    }

    ScriptedResponse handle(const std::string& endpoint, const RecordedRequest& request) {
        if (endpoint == "users/get_current_account") return get_current_account(request);
        if (endpoint == "files/get_metadata") return get_metadata(request);
        if (endpoint == "files/delete_v2") return delete_v2(request);
        if (endpoint == "files/download") return download(request);
        if (endpoint == "files/upload") return upload(request);
        if (endpoint == "files/list_folder") return list_folder(request);
        if (endpoint == "files/list_folder/continue") return list_folder_continue(request);
        return ScriptedResponse::text(404, "Not Found");
    }

    // An RPC call's JSON body, or Dropbox's 400.
    std::variant<json, ScriptedResponse> rpc_body(std::string_view endpoint, const RecordedRequest& request) {
        const std::string type(request.header("Content-Type").value_or(""));
        if (type != "application/json" && type != "application/json; charset=utf-8") {
            return bad_input(endpoint,
                             fmt::format(R"(Bad HTTP "Content-Type" header: "{}".  Expecting one of "application/json", "application/json; charset=utf-8", "text/plain; charset=dropbox-cors-hack".)",
                                         type));
        }
        json body = json::parse(request.body, nullptr, false);
        if (body.is_discarded()) return bad_input(endpoint, "request body: could not decode input as JSON");
        if (auto refused = check_token(endpoint, request); refused.status != 0) return refused;
        return body;
    }

    // A content call's "Dropbox-API-Arg", or Dropbox's 400.
    std::variant<json, ScriptedResponse> content_arg(std::string_view endpoint, const RecordedRequest& request) {
        const auto arg = request.header("Dropbox-API-Arg");
        if (!arg) return bad_input(endpoint, R"(Must provide HTTP header "Dropbox-API-Arg" or URL parameter "arg".)");
        for (const char ch : *arg) {
            const auto c = static_cast<unsigned char>(ch);
            if (c != '\t' && (c < 0x20 || c > 0x7E)) {
                return bad_input(endpoint, R"(HTTP header "Dropbox-API-Arg": could not decode input as JSON)");
            }
        }
        json parsed = json::parse(*arg, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) {
            return bad_input(endpoint, R"(HTTP header "Dropbox-API-Arg": could not decode input as JSON)");
        }
        if (auto refused = check_token(endpoint, request); refused.status != 0) return refused;
        return parsed;
    }

    // The "path" member: a text matching the pattern; else Dropbox's 400.
    static std::optional<ScriptedResponse> check_fields(std::string_view endpoint, std::string_view where,
                                                        const json& arg, const std::vector<std::string_view>& known,
                                                        std::string_view pattern) {
        for (const auto& [key, value] : arg.items()) {
            if (std::find(known.begin(), known.end(), key) == known.end()) {
                return bad_input(endpoint, fmt::format("{}: unknown field '{}'", where, key));
            }
        }
        if (!arg.contains("path")) return bad_input(endpoint, fmt::format("{}: missing required field 'path'", where));
        if (!arg["path"].is_string()) return bad_input(endpoint, fmt::format("{}: path: expected string", where));
        const std::string path = arg["path"];
        if (!path.starts_with('/')) {
            return bad_input(endpoint,
                             fmt::format("{}: path: '{}' did not match pattern '{}'", where, path, pattern));
        }
        return std::nullopt;
    }

    static std::optional<ScriptedResponse> check_rev(std::string_view endpoint, std::string_view field,
                                                     const json& value) {
        if (!value.is_string()) return bad_input(endpoint, fmt::format("request body: {}: expected string", field));
        const std::string rev = value;
        if (rev.size() < 9) {
            return bad_input(endpoint,
                             fmt::format("request body: {}: '{}' must be at least 9 characters, got {}", field, rev,
                                         rev.size()));
        }
        if (rev.find_first_not_of("0123456789abcdef") != std::string::npos) {
            return bad_input(endpoint, fmt::format("request body: {}: '{}' did not match pattern '[0-9a-f]+'", field, rev));
        }
        return std::nullopt;
    }

    ScriptedResponse get_current_account(const RecordedRequest& request) {
        auto body = rpc_body("users/get_current_account", request);
        if (auto* refused = std::get_if<ScriptedResponse>(&body)) return *refused;
        if (!std::get<json>(body).is_null()) {
            return bad_input("users/get_current_account", "request body: expected null, got value");
        }
        ordered_json account;
        account["account_id"] = "dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc";
        account["name"] = {{"given_name", "Ada"},
                           {"surname", "Lovelace"},
                           {"familiar_name", "Ada"},
                           {"display_name", display_name},
                           {"abbreviated_name", "AL"}};
        account["email"] = kEmail;
        account["email_verified"] = true;
        account["disabled"] = false;
        account["locale"] = "en";
        account["referral_link"] = "https://db.tt/ZITNuhtI";
        account["is_paired"] = false;
        account["account_type"] = {{".tag", "basic"}};
        account["root_info"] = {{".tag", "user"}, {"root_namespace_id", "3235641"}, {"home_namespace_id", "3235641"}};
        account["country"] = "GB";
        return ok_json(account);
    }

    ScriptedResponse get_metadata(const RecordedRequest& request) {
        constexpr std::string_view kEndpoint = "files/get_metadata";
        auto body = rpc_body(kEndpoint, request);
        if (auto* refused = std::get_if<ScriptedResponse>(&body)) return *refused;
        const json& arg = std::get<json>(body);
        if (!arg.is_object()) return bad_input(kEndpoint, "request body: expected object");
        if (arg.contains("path") && arg["path"] == "") {
            return bad_input(kEndpoint, "request body: path: The root folder is unsupported.");
        }
        if (auto refused = check_fields(kEndpoint, "request body", arg,
                                        {"path", "include_media_info", "include_deleted",
                                         "include_has_explicit_shared_members", "include_property_groups"},
                                        kLookupPathPattern)) {
            return *refused;
        }
        auto found = lookup(arg["path"], "path");
        if (auto* refused = std::get_if<ScriptedResponse>(&found)) return *refused;
        const auto& [key, entry] = *std::get<Entries::iterator>(found);
        return ok_json(metadata_json(entry, key));
    }

    // The entries below the folder `key` that changed after step `after`, the
    // removals among them, from the `skip`th on: one page of a listing.
    ScriptedResponse folder_page(const std::string& key, std::uint64_t after, std::size_t skip) {
        const std::uint64_t at = step;
        const std::string below = key + "/";
        ordered_json listed = ordered_json::array();
        std::size_t seen = 0;
        bool more = false;
        const auto add = [&](ordered_json entry) {
            if (seen++ < skip) return;
            if (listed.size() == kListPage) {
                more = true;
                return;
            }
            listed.push_back(std::move(entry));
        };
        if (after > 0) {
            for (const Removal& removal : removals) {
                if (removal.step <= after || !removal.key.starts_with(below) || entries.contains(removal.key)) continue;
                ordered_json gone;
                gone[".tag"] = "deleted";
                gone["name"] = removal.display.substr(removal.display.rfind('/') + 1);
                gone["path_lower"] = removal.key;
                gone["path_display"] = removal.display;
                add(std::move(gone));
            }
        }
        for (const auto& [entry_key, entry] : entries) {
            if (entry.changed > after && entry_key.starts_with(below)) add(metadata_json(entry, entry_key));
        }
        ordered_json answer;
        answer["entries"] = std::move(listed);
        // A page that leaves entries for later goes on from where it stopped.
        answer["cursor"] = more ? fmt::format("{}:{}", cursor_for(key, after), skip + kListPage) : cursor_for(key, at);
        answer["has_more"] = more;
        return ok_json(answer);
    }

    ScriptedResponse list_folder(const RecordedRequest& request) {
        constexpr std::string_view kEndpoint = "files/list_folder";
        auto body = rpc_body(kEndpoint, request);
        if (auto* refused = std::get_if<ScriptedResponse>(&body)) return *refused;
        const json& arg = std::get<json>(body);
        if (!arg.is_object()) return bad_input(kEndpoint, "request body: expected object");
        if (auto refused = check_fields(kEndpoint, "request body", arg,
                                        {"path", "recursive", "include_media_info", "include_deleted",
                                         "include_has_explicit_shared_members", "include_mounted_folders", "limit",
                                         "include_non_downloadable_files"},
                                        kLookupPathPattern)) {
            return *refused;
        }
        if (arg.value("recursive", false) != true) return bad_input(kEndpoint, "this fake lists recursively only");
        auto found = lookup(arg["path"], "path");
        if (auto* refused = std::get_if<ScriptedResponse>(&found)) return *refused;
        const auto folder = std::get<Entries::iterator>(found);
        if (!folder->second.folder) return error_409("path/not_folder/..");
        return folder_page(folder->first, 0, 0);
    }

    ScriptedResponse list_folder_continue(const RecordedRequest& request) {
        constexpr std::string_view kEndpoint = "files/list_folder/continue";
        auto body = rpc_body(kEndpoint, request);
        if (auto* refused = std::get_if<ScriptedResponse>(&body)) return *refused;
        const json& arg = std::get<json>(body);
        if (!arg.is_object() || !arg.contains("cursor") || !arg["cursor"].is_string() || arg.size() != 1) {
            return bad_input(kEndpoint, "request body: expected the one field 'cursor'");
        }
        // "AAH<epoch>:<step>:<hex key>[:<skip>]"
        const std::string cursor = arg["cursor"];
        std::vector<std::string> parts;
        for (std::size_t start = 3, end = 0; start <= cursor.size(); start = end + 1) {
            end = std::min(cursor.find(':', start), cursor.size());
            parts.push_back(cursor.substr(start, end - start));
        }
        if (!cursor.starts_with("AAH") || parts.size() < 3 || parts.size() > 4) {
            return bad_input(kEndpoint, "request body: cursor: invalid cursor");
        }
        if (parts[0] != std::to_string(cursor_epoch)) return error_409("reset/..");
        std::string key;
        for (std::size_t i = 0; i + 1 < parts[2].size(); i += 2) {
            key.push_back(static_cast<char>(std::stoi(parts[2].substr(i, 2), nullptr, 16)));
        }
        const auto folder = entries.find(key);
        if (folder == entries.end() || !folder->second.folder) return error_409("path/not_found/..");
        return folder_page(key, std::stoull(parts[1]), parts.size() == 4 ? std::stoull(parts[3]) : 0);
    }

    ScriptedResponse delete_v2(const RecordedRequest& request) {
        constexpr std::string_view kEndpoint = "files/delete_v2";
        auto body = rpc_body(kEndpoint, request);
        if (auto* refused = std::get_if<ScriptedResponse>(&body)) return *refused;
        const json& arg = std::get<json>(body);
        if (!arg.is_object()) return bad_input(kEndpoint, "request body: expected object");
        if (auto refused = check_fields(kEndpoint, "request body", arg, {"path", "parent_rev"}, kLookupPathPattern)) {
            return *refused;
        }
        if (arg.contains("parent_rev")) {
            if (auto refused = check_rev(kEndpoint, "parent_rev", arg["parent_rev"])) return *refused;
        }
        auto lookup_result = lookup(arg["path"], "path_lookup");
        if (auto* refused = std::get_if<ScriptedResponse>(&lookup_result)) return *refused;
        const auto found = std::get<Entries::iterator>(lookup_result);
        const std::string key = found->first;
        if (arg.contains("parent_rev") &&
            (found->second.folder || found->second.rev != arg["parent_rev"].get<std::string>())) {
            return error_409("path_write/conflict/file/..");
        }
        ordered_json answer;
        answer["metadata"] = metadata_json(found->second, found->first);
        erase_tree(key);
        return ok_json(answer);
    }

    ScriptedResponse download(const RecordedRequest& request) {
        constexpr std::string_view kEndpoint = "files/download";
        if (!request.body.empty()) {
            return bad_input(kEndpoint, "request body: the request body should be empty");
        }
        auto parsed = content_arg(kEndpoint, request);
        if (auto* refused = std::get_if<ScriptedResponse>(&parsed)) return *refused;
        const json& arg = std::get<json>(parsed);
        if (auto refused = check_fields(kEndpoint, R"(HTTP header "Dropbox-API-Arg")", arg, {"path", "rev"},
                                        kLookupPathPattern)) {
            return *refused;
        }
        auto lookup_result = lookup(arg["path"], "path");
        if (auto* refused = std::get_if<ScriptedResponse>(&lookup_result)) return *refused;
        const auto found = std::get<Entries::iterator>(lookup_result);
        if (found->second.folder) return error_409("path/not_file/..");
        // Dropbox writes every character outside ASCII in this header as \uXXXX.
        std::string result = metadata_json(found->second, found->first).dump(-1, ' ', true);
        for (std::size_t at = result.find('\x7f'); at != std::string::npos; at = result.find('\x7f', at)) {
            result.replace(at, 1, "\\u007f");
        }
        ScriptedResponse response{200, {{"Content-Type", "application/octet-stream"}, {"Dropbox-API-Result", result}},
                                  found->second.content};
        return response;
    }

    ScriptedResponse upload(const RecordedRequest& request) {
        constexpr std::string_view kEndpoint = "files/upload";
        constexpr std::string_view kWhere = R"(HTTP header "Dropbox-API-Arg")";
        const std::string type(request.header("Content-Type").value_or(""));
        if (type != "application/octet-stream" && type != "text/plain; charset=dropbox-cors-hack") {
            return bad_input(kEndpoint,
                             fmt::format(R"(Bad HTTP "Content-Type" header: "{}".  Expecting one of "application/octet-stream", "text/plain; charset=dropbox-cors-hack".)",
                                         type));
        }
        auto parsed = content_arg(kEndpoint, request);
        if (auto* refused = std::get_if<ScriptedResponse>(&parsed)) return *refused;
        const json& arg = std::get<json>(parsed);
        if (auto refused = check_fields(kEndpoint, kWhere, arg,
                                        {"path", "mode", "autorename", "client_modified", "mute", "property_groups",
                                         "strict_conflict", "content_hash"},
                                        kUploadPathPattern)) {
            return *refused;
        }
        std::string mode = "add";
        std::optional<std::string> update_rev;
        if (arg.contains("mode")) {
            const json& value = arg["mode"];
            const json tag = value.is_object() ? value.value(".tag", json()) : value;
            if (!tag.is_string() || (tag != "add" && tag != "overwrite" && tag != "update")) {
                return bad_input(kEndpoint, fmt::format("{}: mode: unknown tag", kWhere));
            }
            mode = tag;
            if (mode == "update") {
                if (!value.is_object() || !value.contains("update")) {
                    return bad_input(kEndpoint, fmt::format("{}: mode: missing required field 'update'", kWhere));
                }
                if (auto refused = check_rev(kEndpoint, "mode.update", value["update"])) return *refused;
                update_rev = value["update"];
            }
        }
        const std::string path = arg["path"];
        const auto parts = components(path);
        if (!parts) return upload_failed("malformed_path");
        const std::string key = lower(path);
        if (auto pending = pending_writes.find(key); pending != pending_writes.end()) {
            std::string content = std::move(pending->second);
            pending_writes.erase(pending);
            if (make_parents(*parts)) write(path, std::move(content));
        }
        if (!make_parents(*parts)) return upload_failed("conflict", "file");
        const auto existing = entries.find(key);
        if (existing != entries.end()) {
            const Entry& entry = existing->second;
            if (entry.folder) return upload_failed("conflict", "folder");
            // Bytes equal to the file's own are never a conflict (strict_conflict false).
            const bool same = entry.content == request.body;
            if (mode == "add" && !same) return upload_failed("conflict", "file");
            if (mode == "update" && entry.rev != *update_rev && !same) return upload_failed("conflict", "file");
        }
        if (space && used_bytes(key) + request.body.size() > *space) return upload_failed("insufficient_space");
        Entry& stored = write(path, request.body);
        return ok_json(metadata_json(stored, key));
    }
};

FakeDropbox::FakeDropbox() : state_(std::make_shared<State>()) {
    const auto route = [this](FakeHttpServer& server, std::string path) {
        std::string endpoint = path.starts_with("/2/") ? path.substr(3) : path.substr(1);
        server.on("POST", std::move(path), [state = state_, endpoint](const RecordedRequest& request) {
            std::function<void()> action;
            std::function<void()> upload_action;
            {
                std::lock_guard lock(state->mutex);
                if (auto due = state->actions.find(endpoint); due != state->actions.end()) {
                    action = std::move(due->second);
                    state->actions.erase(due);
                }
                if (endpoint == "files/upload") upload_action = state->take_upload_action(request);
            }
            if (action) action();
            if (upload_action) upload_action();
            std::lock_guard lock(state->mutex);
            state->log.emplace_back(endpoint, request);
            state->tick();
            ScriptedResponse answer = [&] {
                if (endpoint == "files/upload") {
                    if (auto scripted = state->take_upload_answer(request)) return std::move(*scripted);
                }
                if (auto script = state->scripts.find(endpoint);
                    script != state->scripts.end() && !script->second.empty()) {
                    ScriptedResponse scripted = std::move(script->second.front());
                    script->second.pop_front();
                    return scripted;
                }
                if (auto throttled = state->throttle(endpoint)) return std::move(*throttled);
                return state->handle(endpoint, request);
            }();
            answer.headers.push_back({"Date", http::format_http_date(state->now)});
            return answer;
        });
    };
    for (const char* path : {"/2/users/get_current_account", "/2/files/get_metadata", "/2/files/delete_v2",
                             "/2/files/list_folder", "/2/files/list_folder/continue"}) {
        route(api_, path);
    }
    for (const char* path : {"/2/files/download", "/2/files/upload"}) route(content_, path);

    // The authorization server's two endpoints live on the API host: requests
    // are handed to it as they came, and what it mints opens the account.
    const auto mount = [this](std::string method, std::string path, std::string endpoint) {
        api_.on(method, path, [state = state_, endpoint](const RecordedRequest& request) {
            {
                std::lock_guard lock(state->mutex);
                state->log.emplace_back(endpoint, request);
                if (auto script = state->scripts.find(endpoint);
                    script != state->scripts.end() && !script->second.empty()) {
                    ScriptedResponse answer = std::move(script->second.front());
                    script->second.pop_front();
                    return answer;
                }
            }
            FakeOAuthServer& oauth = state->oauth();
            if (endpoint == "oauth2/authorize") {
                // The browser is sent on to the authorization page itself.
                return ScriptedResponse{302, {{"Location", oauth.web_base() + request.target}}, ""};
            }
            ScriptedResponse answer = forward(request, oauth.token_base() + request.target);
            std::lock_guard lock(state->mutex);
            for (const std::string& minted : oauth.issued_access_tokens()) {
                state->tokens.try_emplace(minted, TokenState::Valid);
            }
            return answer;
        });
    };
    mount("GET", "/oauth2/authorize", "oauth2/authorize");
    mount("POST", "/oauth2/token", "oauth2/token");
}

FakeDropbox::~FakeDropbox() = default;

FakeOAuthServer& FakeDropbox::oauth() { return state_->oauth(); }

std::string FakeDropbox::api_base() const { return api_.base_url(); }
std::string FakeDropbox::content_base() const { return content_.base_url(); }
std::string FakeDropbox::authorize_url() const { return api_.base_url() + "/oauth2/authorize"; }

DropboxClient FakeDropbox::client(Sleeper* sleeper, std::function<double()> jitter) const {
    http::HttpClientOptions options = DropboxClient::default_http_options();
    options.sleeper = sleeper;
    options.jitter = std::move(jitter);
    return DropboxClient(api_base(), content_base(), authorize_url(), options);
}

void FakeDropbox::set_display_name(std::string display_name) {
    std::lock_guard lock(state_->mutex);
    state_->display_name = std::move(display_name);
}

void FakeDropbox::add_token(std::string token) {
    std::lock_guard lock(state_->mutex);
    state_->tokens.insert_or_assign(std::move(token), TokenState::Valid);
}

void FakeDropbox::expire_token(std::string_view token) {
    std::lock_guard lock(state_->mutex);
    state_->tokens.insert_or_assign(std::string(token), TokenState::Expired);
}

void FakeDropbox::revoke_token(std::string_view token) {
    std::lock_guard lock(state_->mutex);
    state_->tokens.insert_or_assign(std::string(token), TokenState::Revoked);
}

std::string FakeDropbox::put_file(std::string_view path, std::string content) {
    std::lock_guard lock(state_->mutex);
    state_->tick();
    const auto parts = components(path);
    if (!path.starts_with('/') || !parts || !state_->make_parents(*parts)) {
        throw std::invalid_argument("FakeDropbox::put_file: unusable path " + std::string(path));
    }
    return state_->write(std::string(path), std::move(content)).rev;
}

void FakeDropbox::reset_cursors() {
    std::lock_guard lock(state_->mutex);
    ++state_->cursor_epoch;
}

void FakeDropbox::remove(std::string_view path) {
    std::lock_guard lock(state_->mutex);
    state_->erase_tree(lower(path));
}

std::optional<FakeDropbox::File> FakeDropbox::file(std::string_view path) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->entries.find(lower(path));
    if (found == state_->entries.end() || found->second.folder) return std::nullopt;
    return File{found->second.content, found->second.rev};
}

std::map<std::string, FakeDropbox::File> FakeDropbox::files() const {
    std::lock_guard lock(state_->mutex);
    std::map<std::string, File> out;
    for (const auto& [key, entry] : state_->entries) {
        if (!entry.folder) out.emplace(entry.display, File{entry.content, entry.rev});
    }
    return out;
}

void FakeDropbox::before_next(std::string_view endpoint, std::function<void()> action) {
    std::lock_guard lock(state_->mutex);
    state_->actions.insert_or_assign(std::string(endpoint), std::move(action));
}

void FakeDropbox::before_next_upload_of(std::string_view name, std::function<void()> action) {
    std::lock_guard lock(state_->mutex);
    state_->upload_actions.insert_or_assign(lower(name), std::move(action));
}

void FakeDropbox::answer_uploads_of(std::string_view name, std::vector<ScriptedResponse> answers) {
    std::lock_guard lock(state_->mutex);
    state_->upload_scripts.erase(lower(name));
    if (answers.empty()) return;
    state_->upload_scripts.emplace(lower(name), std::deque<ScriptedResponse>(std::make_move_iterator(answers.begin()),
                                                                           std::make_move_iterator(answers.end())));
}

void FakeDropbox::write_before_next_upload(std::string_view path, std::string content) {
    std::lock_guard lock(state_->mutex);
    state_->pending_writes.insert_or_assign(lower(path), std::move(content));
}

void FakeDropbox::set_space(std::optional<std::uint64_t> bytes) {
    std::lock_guard lock(state_->mutex);
    state_->space = bytes;
}

void FakeDropbox::put_under(ServiceLoad load) {
    std::lock_guard lock(state_->mutex);
    state_->load = load;
    state_->throttled_last.clear();
    state_->random.seed(load.seed);
}

ServiceLoad FakeDropbox::load() const {
    std::lock_guard lock(state_->mutex);
    return state_->load;
}

std::size_t FakeDropbox::throttled_answers() const {
    std::lock_guard lock(state_->mutex);
    return state_->throttled;
}

void FakeDropbox::set_time(Timestamp time) {
    std::lock_guard lock(state_->mutex);
    state_->now = time;
}

void FakeDropbox::pass_time(std::chrono::seconds duration) {
    std::lock_guard lock(state_->mutex);
    state_->now = state_->now.plus(duration);
}

Timestamp FakeDropbox::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

void FakeDropbox::script(std::string_view endpoint, std::vector<ScriptedResponse> answers) {
    std::lock_guard lock(state_->mutex);
    auto& queue = state_->scripts[std::string(endpoint)];
    for (auto& answer : answers) queue.push_back(std::move(answer));
}

ScriptedResponse FakeDropbox::error_409(std::string_view summary) {
    // "path/not_found/.." gives {".tag":"path","path":{".tag":"not_found"}}.
    std::vector<std::string> tags;
    std::size_t start = 0;
    while (start < summary.size()) {
        const std::size_t end = std::min(summary.find('/', start), summary.size());
        const std::string_view tag = summary.substr(start, end - start);
        if (!tag.empty() && tag != "..") tags.emplace_back(tag);
        start = end + 1;
    }
    json error = json::object();
    for (auto tag = tags.rbegin(); tag != tags.rend(); ++tag) {
        json level = {{".tag", *tag}};
        if (!error.empty()) level[*tag] = error;
        error = level;
    }
    ordered_json body;
    body["error_summary"] = summary;
    body["error"] = error;
    return ScriptedResponse::json(409, body.dump());
}

ScriptedResponse FakeDropbox::upload_failed(std::string_view reason, std::string_view conflict) {
    ordered_json write_error;
    write_error[".tag"] = reason;
    if (!conflict.empty()) write_error[std::string(reason)] = {{".tag", conflict}};
    // UploadWriteFailed lays its fields beside the union's tag.
    ordered_json error;
    error[".tag"] = "path";
    error["reason"] = write_error;
    error["upload_session_id"] = "pid_upload_session:ABIAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    ordered_json body;
    body["error_summary"] = conflict.empty() ? fmt::format("path/{}/..", reason)
                                             : fmt::format("path/{}/{}/..", reason, conflict);
    body["error"] = error;
    return ScriptedResponse::json(409, body.dump());
}

ScriptedResponse FakeDropbox::too_many_write_operations(std::string_view endpoint) {
    if (endpoint == "files/upload") return upload_failed("too_many_write_operations");
    // DeleteError names it itself.
    ordered_json body;
    body["error_summary"] = "too_many_write_operations/..";
    body["error"] = {{".tag", "too_many_write_operations"}};
    return ScriptedResponse::json(409, body.dump());
}

ScriptedResponse FakeDropbox::unauthorized(std::string_view tag, std::string_view required_scope) {
    ordered_json error;
    error[".tag"] = tag;
    if (!required_scope.empty()) error["required_scope"] = required_scope;
    ordered_json body;
    body["error_summary"] = fmt::format("{}/..", tag);
    body["error"] = error;
    return ScriptedResponse::json(401, body.dump());
}

ScriptedResponse FakeDropbox::too_many_requests(std::optional<std::string> retry_after, std::string_view reason,
                                                std::uint64_t retry_after_seconds) {
    ordered_json body;
    body["error_summary"] = fmt::format("{}/..", reason);
    body["error"] = {{"reason", {{".tag", reason}}}, {"retry_after", retry_after_seconds}};
    ScriptedResponse response = ScriptedResponse::json(429, body.dump());
    if (retry_after) response.headers.push_back({"Retry-After", *retry_after});
    return response;
}

ScriptedResponse FakeDropbox::server_error(int status) {
    return ScriptedResponse::text(status, status == 503 ? "Service Unavailable" : "Internal Server Error");
}

std::vector<RecordedRequest> FakeDropbox::requests() const {
    std::lock_guard lock(state_->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& [endpoint, request] : state_->log) out.push_back(request);
    return out;
}

std::vector<RecordedRequest> FakeDropbox::requests(std::string_view endpoint) const {
    std::lock_guard lock(state_->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& [name, request] : state_->log) {
        if (name == endpoint) out.push_back(request);
    }
    return out;
}

std::vector<std::string> FakeDropbox::endpoints() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    for (const auto& [name, request] : state_->log) out.push_back(name);
    return out;
}

void FakeDropbox::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

std::string dropbox_content_hash(std::string_view content) {
    std::string digests;
    for (std::size_t at = 0; at < content.size(); at += kBlockSize) {
        const std::string_view block = content.substr(at, kBlockSize);
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(block.data()), block.size(), digest);
        digests.append(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(digests.data()), digests.size(), digest);
    return hex_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace quillset::testing
