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

const json::EnumTexts<DiffLineType>& json_enum_texts(json::EnumTag<DiffLineType>) {
    using enum DiffLineType;
    static const json::EnumTexts<DiffLineType> texts({{Unchanged, to_text(Unchanged)},
                                                      {Added, to_text(Added)},
                                                      {Deleted, to_text(Deleted)},
                                                      {Modified, to_text(Modified)}});
    return texts;
}

const json::Record<DiffLine>& DiffLine::json_record() {
    using T = DiffLine;
    static const auto record = json::Record<T>("DiffLine")
                                   .required("lineType", &T::line_type)
                                   .optional("localLineNum", &T::local_line_num)
                                   .optional("remoteLineNum", &T::remote_line_num)
                                   .required("content", &T::content);
    return record;
}

const json::Record<ConflictDiff>& ConflictDiff::json_record() {
    using T = ConflictDiff;
    static const auto record = json::Record<T>("ConflictDiff")
                                   .required("relativePath", &T::relative_path)
                                   .required("localContent", &T::local_content)
                                   .required("remoteContent", &T::remote_content)
                                   .optional("baseContent", &T::base_content)
                                   .optional("localHash", &T::local_hash)
                                   .optional("remoteHash", &T::remote_hash)
                                   .optional("baseHash", &T::base_hash)
                                   .required("reason", &T::reason)
                                   .required("diffLines", &T::diff_lines)
                                   .optional("remoteOrigin", &T::remote_origin, json::Omit::when_absent);
    return record;
}

std::expected<std::string, json::WriteError> ConflictDiff::to_json_text() const { return json::write_compact(*this); }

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
