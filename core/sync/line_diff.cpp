#include "core/sync/line_diff.hpp"

namespace quillset {

namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

DiffLine deleted(std::size_t index, std::string_view line) {
    return {DiffLineType::Deleted, index + 1, std::nullopt, std::string(line)};
}
DiffLine added(std::size_t index, std::string_view line) {
    return {DiffLineType::Added, std::nullopt, index + 1, std::string(line)};
}

}  // namespace

std::string_view to_text(DiffLineType type) {
    switch (type) {
        case DiffLineType::Unchanged: return "unchanged";
        case DiffLineType::Added: return "added";
        case DiffLineType::Deleted: return "deleted";
        case DiffLineType::Modified: return "modified";
    }
    return "unchanged";
}

std::vector<DiffLine> diff_lines(std::string_view local_text, std::string_view remote_text) {
    const std::vector<std::string_view> local = split_lines(local_text);
    const std::vector<std::string_view> remote = split_lines(remote_text);
    std::vector<DiffLine> lines;
    lines.reserve(local.size() + remote.size());
    std::size_t i = 0;
    for (; i < local.size() && i < remote.size(); ++i) {
        if (local[i] == remote[i]) {
            lines.push_back({DiffLineType::Unchanged, i + 1, i + 1, std::string(local[i])});
        } else {
            lines.push_back(deleted(i, local[i]));
            lines.push_back(added(i, remote[i]));
        }
    }
    for (std::size_t k = i; k < local.size(); ++k) lines.push_back(deleted(k, local[k]));
    for (std::size_t k = i; k < remote.size(); ++k) lines.push_back(added(k, remote[k]));
    return lines;
}

}  // namespace quillset
