#include "core/domain/path_rules.hpp"

#include <array>
#include <string>

namespace quillset {

namespace fs = std::filesystem;

namespace {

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
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool is_restore_backup_path(std::string_view relative_path) {
    constexpr std::string_view kMarker = ".bak.";
    const std::string_view name = last_component(relative_path);
    const size_t marker = name.rfind(kMarker);
    if (marker == std::string_view::npos || marker == 0) return false;
    const std::string_view suffix = name.substr(marker + kMarker.size());
    const size_t dot = suffix.find('.');
    if (dot == std::string_view::npos) return is_digits(suffix);
    return is_digits(suffix.substr(0, dot)) && is_digits(suffix.substr(dot + 1));
}

bool is_path_within(const fs::path& path, const fs::path& root) {
    auto part = path.begin();
    for (const auto& root_part : root) {
        if (part == path.end() || part->native() != root_part.native()) return false;
        ++part;
    }
    return true;
}

bool is_ignored_name(std::string_view name) {
    for (std::string_view ignored : kIgnoredNames) {
        if (name == ignored) return true;
    }
    return false;
}

bool is_ignored_path(std::string_view relative_path) {
    std::string text(relative_path);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    std::string_view view = text;
    std::string_view last;
    for (size_t start = 0; start <= view.size();) {
        size_t end = view.find('/', start);
        if (end == std::string_view::npos) end = view.size();
        last = view.substr(start, end - start);
        if (is_ignored_name(last)) return true;
        start = end + 1;
    }
    return is_restore_backup_path(view) || last.starts_with(kAtomicTemporaryPrefix) || last.starts_with("._") || last.ends_with('~') || last.ends_with(".swp") ||
           last.ends_with(".swo");
}

}  // namespace quillset
