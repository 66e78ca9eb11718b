/*
 * Reads remotes out of the text of a git config and reduces their URLs to an identity of the form
 * host/path, so that different spellings of one repository compare equal. select_origin_remote()
 * ties the steps together: it parses the remotes, picks one and normalizes its URL. Normalizing
 * recognizes the form of the URL, splits host from path and leaves the joining to identity_from().
 * Nothing here runs git or reads a file, and a URL that yields no identity gives nullopt.
 */
#include "core/domain/git.hpp"

#include <array>

#include <fmt/format.h>

#include "core/common/unicode.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

// Folds only A to Z, by adding 32 ('A' is 65, 'a' is 97); other bytes must match exactly, so the
// result does not depend on the locale.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The size check comes first because substr would otherwise shorten the text silently.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

std::string_view trim_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

// True for empty text, so a caller that needs at least one digit checks for that itself.
bool all_ascii_digits(std::string_view text) {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Lowercases the host but keeps the case of the path: "GitHub.com" with "/Owner//Repo.git/" gives
// "github.com/Owner/Repo". An empty host or path gives nullopt.
std::optional<std::string> identity_from(std::string_view host_text, std::string_view path_text) {
    std::string host = unicode::to_lower(unicode::trim(host_text));
    // An empty port is no port: "host:/owner/repo" names the same repository as "host/owner/repo".
    if (host.ends_with(':')) host.pop_back();
    if (host.empty()) return std::nullopt;
    std::string path;
    // Joining only the non-empty pieces removes leading, trailing and doubled slashes. At the last
    // piece end is the size, so start moves one past it and the loop stops.
    for (size_t start = 0; start <= path_text.size();) {
        size_t end = path_text.find('/', start);
        if (end == std::string_view::npos) end = path_text.size();
        const std::string_view piece = unicode::trim(path_text.substr(start, end - start));
        if (!piece.empty()) {
            if (!path.empty()) path.push_back('/');
            path.append(piece);
        }
        start = end + 1;
    }
    // Runs after the join, so "repo.git/" loses its suffix as well. A path "owner/.git" becomes
    // "owner/", which is why slashes are stripped once more afterwards.
    if (path.ends_with(".git")) path.resize(path.size() - 4);
    while (path.ends_with('/')) path.pop_back();
    if (path.empty()) return std::nullopt;
    return host + "/" + path;
}

// Splits at the first '/', else at the first ':'.
std::optional<std::string> identity_from_host_and_path(std::string_view rest) {
    // The slash is tried first so that a port stays with the host: "example.com:8443/o/r" gives
    // the host "example.com:8443".
    if (const size_t slash = rest.find('/'); slash != std::string_view::npos) {
        return identity_from(rest.substr(0, slash), rest.substr(slash + 1));
    }
    if (const size_t colon = rest.find(':'); colon != std::string_view::npos) {
        return identity_from(rest.substr(0, colon), rest.substr(colon + 1));
    }
    return std::nullopt;
}

}  // namespace

std::vector<GitRemote> parse_git_config_remotes(std::string_view config_text) {
    std::vector<GitRemote> remotes;
    // The remote whose section is being read; empty while outside a remote section, which makes
    // the loop skip its keys.
    std::optional<std::string> current;
    for (size_t start = 0; start <= config_text.size();) {
        size_t end = config_text.find('\n', start);
        if (end == std::string_view::npos) end = config_text.size();
        std::string_view line = config_text.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = unicode::trim(line);
        if (line.empty() || line.starts_with('#') || line.starts_with(';')) continue;
        if (line.starts_with('[') && line.ends_with(']') && line.size() >= 2) {
            const std::string_view section = unicode::trim(line.substr(1, line.size() - 2));
            // Any section header ends the previous remote, so a url under a later section is not
            // credited to it.
            current.reset();
            // The trailing space keeps section names that merely begin with "remote" from
            // matching.
            constexpr std::string_view kRemote = "remote ";
            if (section.starts_with(kRemote)) {
                const std::string_view name =
                    unicode::trim(trim_quotes(unicode::trim(section.substr(kRemote.size()))));
                if (!name.empty()) current = std::string(name);
            }
            continue;
        }
        if (!current) continue;
        // Splits at the first '=' only, so a value may contain more of them.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = unicode::trim(line.substr(0, equals));
        const std::string_view value = unicode::trim(line.substr(equals + 1));
        if (ascii_iequals(key, "url") && !value.empty()) {
            // A remote with several url lines yields one entry for each, in file order; a remote
            // without any yields none.
            remotes.push_back({*current, std::string(value)});
        }
    }
    return remotes;
}

SelectedRemote select_origin_remote(std::string_view config_text) {
    const std::vector<GitRemote> remotes = parse_git_config_remotes(config_text);
    if (remotes.empty()) return {};
    // Falls back to the first remote in the file when none is named "origin". The pointer stays
    // valid because the vector is not changed after this.
    const GitRemote* chosen = &remotes.front();
    for (const GitRemote& remote : remotes) {
        if (remote.name == "origin") {
            chosen = &remote;
            break;
        }
    }
    return {chosen->url, normalize_git_remote_url(chosen->url)};
}

std::optional<std::string> normalize_git_remote_url(std::string_view url) {
    const std::string_view text = unicode::trim(url);
    if (text.empty()) return std::nullopt;
    // Local paths and file URLs name no host, so they have no identity to share between machines.
    if (text.starts_with('/') || text.starts_with('\\') || text.starts_with("file://")) return std::nullopt;

    constexpr std::array<std::string_view, 4> kSchemes = {"ssh://", "https://", "http://", "git://"};
    for (std::string_view scheme : kSchemes) {
        if (!starts_with_ignoring_case(text, scheme)) continue;
        std::string_view rest = text.substr(scheme.size());
        if (const size_t at = rest.find('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
        // Returns even when the result is nullopt; otherwise the code below could take the scheme
        // for a host.
        return identity_from_host_and_path(rest);
    }

    if (const size_t at = text.find('@'); at != std::string_view::npos) {
        const std::string_view rest = text.substr(at + 1);
        const size_t colon = rest.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        return identity_from(rest.substr(0, colon), rest.substr(colon + 1));
    }

    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view host = text.substr(0, colon);
    // A slash before the colon, as in "dir/name:x", marks a path rather than a host.
    if (host.empty() || host.find('/') != std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(colon + 1);
    if (const size_t slash = rest.find('/'); slash != std::string_view::npos) {
        const std::string_view port = rest.substr(0, slash);
        // Digits between colon and slash are a port and stay with the host: "example.com:2222/o/r"
        // keeps ":2222", while "example.com:o/r" becomes "example.com/o/r".
        if (!port.empty() && all_ascii_digits(port)) {
            return identity_from(unicode::to_lower(host) + ":" + std::string(port), rest.substr(slash + 1));
        }
    }
    return identity_from(host, rest);
}

}  // namespace quillset
