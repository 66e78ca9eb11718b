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

}  // namespace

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
    return last.starts_with("._") || last.ends_with('~') || last.ends_with(".swp") || last.ends_with(".swo");
}

}  // namespace quillset
