/*
 * Judges paths by their text alone, without touching the disk. is_ignored_path looks at every
 * component for an ignored name, then tests the last one against the forms of backups and
 * temporaries. Names are compared byte by byte, so case matters.
 */
#include "core/domain/path_rules.hpp"

#include <array>
#include <string>

namespace quillset {

namespace fs = std::filesystem;

namespace {

// The size must match the number of entries. With too few, empty views would fill the rest and
// kIgnoredFirsts would call front() on them, which does not compile.
constexpr std::array<std::string_view, 25> kIgnoredNames = {
    ".git",        "dist",         "build",         "target",       ".next",        ".nuxt",     ".turbo",
    "coverage",    ".nyc_output",  "node_modules",  "vendor",       "venv",         ".venv",     ".cargo",
    ".cache",      "__pycache__",  ".mypy_cache",   ".pytest_cache", ".DS_Store",   ".Trashes",  ".fseventsd",
    ".Spotlight-V100", "Thumbs.db", "ehthumbs.db",  "desktop.ini",
};

bool is_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string_view last_component(std::string_view path) {
    size_t start = path.size();
    while (start > 0 && path[start - 1] != '/' && path[start - 1] != '\\') --start;
    return path.substr(start);
}

// The first characters of the ignored names: any other name is told at once.
constexpr std::array<bool, 256> kIgnoredFirsts = [] {
    // Filled from the table at compile time, so a new name needs no second edit. The cast keeps
    // bytes above 127 from becoming negative indexes.
    std::array<bool, 256> firsts{};
    for (std::string_view name : kIgnoredNames) firsts[static_cast<unsigned char>(name.front())] = true;
    return firsts;
}();

// The last place of ".bak." in the name, told by its dots.
size_t last_backup_marker(std::string_view name) {
    constexpr std::string_view kMarker = ".bak.";
    for (size_t end = name.size(); end >= kMarker.size();) {
        // Each dot found from the end is tried as the closing dot of the marker. In "a.bak.3" the
        // dot at 5 is tried first, the five characters from 1 match, and 1 is returned.
        const size_t dot = name.rfind('.', end - 1);
        if (dot == std::string_view::npos || dot < kMarker.size() - 1) return std::string_view::npos;
        if (name.compare(dot - (kMarker.size() - 1), kMarker.size(), kMarker) == 0) return dot - (kMarker.size() - 1);
        end = dot;
    }
    return std::string_view::npos;
}

}  // namespace

bool is_restore_backup_path(std::string_view relative_path) {
    constexpr std::string_view kMarker = ".bak.";
    const std::string_view name = last_component(relative_path);
    const size_t marker = last_backup_marker(name);
    if (marker == std::string_view::npos || marker == 0) return false;
    // "1767225600.2" is split at its first dot into two digit runs. "1.2.3" leaves "2.3" for the
    // second run, whose dot is no digit, so it fails.
    const std::string_view suffix = name.substr(marker + kMarker.size());
    const size_t dot = suffix.find('.');
    if (dot == std::string_view::npos) return is_digits(suffix);
    return is_digits(suffix.substr(0, dot)) && is_digits(suffix.substr(dot + 1));
}

bool is_path_within(const fs::path& path, const fs::path& root) {
    auto part = path.begin();
    for (const auto& root_part : root) {
        // Nothing is normalized: ".." and the empty part after a trailing separator count as
        // components, so both paths need the same form.
        if (part == path.end() || part->native() != root_part.native()) return false;
        ++part;
    }
    return true;
}

bool is_ignored_name(std::string_view name) {
    if (name.empty() || !kIgnoredFirsts[static_cast<unsigned char>(name.front())]) return false;
    for (std::string_view ignored : kIgnoredNames) {
        if (name == ignored) return true;
    }
    return false;
}

bool is_ignored_path(std::string_view relative_path) {
    // "\\" separates as "/" does.
    std::string_view last;
    // The "<=" gives a path ending in a separator an empty last component, so the suffix tests
    // below do not apply to "notes~/".
    for (size_t start = 0; start <= relative_path.size();) {
        size_t end = start;
        while (end < relative_path.size() && relative_path[end] != '/' && relative_path[end] != '\\') ++end;
        last = relative_path.substr(start, end - start);
        if (is_ignored_name(last)) return true;
        start = end + 1;
    }
    return is_restore_backup_path(relative_path) || last.starts_with(kAtomicTemporaryPrefix) || last.starts_with("._") || last.ends_with('~') || last.ends_with(".swp") ||
           last.ends_with(".swo");
}

}  // namespace quillset
