#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json/enums.hpp"
#include "core/common/json/record.hpp"
#include "core/sync/sync_plan.hpp"

namespace quillset {

// "modified" is part of the vocabulary the front end knows; diff_lines never produces it.
enum class DiffLineType : std::uint8_t { Unchanged, Added, Deleted, Modified };

// "unchanged", "added", "deleted", "modified".
std::string_view to_text(DiffLineType type);
const json::EnumTexts<DiffLineType>& json_enum_texts(json::EnumTag<DiffLineType>);

struct DiffLine {
    DiffLineType line_type = DiffLineType::Unchanged;
    std::optional<std::uint64_t> local_line_num;   // 1-based; absent for an added line
    std::optional<std::uint64_t> remote_line_num;  // 1-based; absent for a deleted line
    std::string content;                           // without its line break

    static const json::Record<DiffLine>& json_record();
    bool operator==(const DiffLine&) const = default;
};

// The two sides of a conflicting file, with their line comparison.
struct ConflictDiff {
    std::string relative_path;
    std::string local_content;
    std::string remote_content;
    std::optional<std::string> base_content;
    std::optional<std::string> local_hash;
    std::optional<std::string> remote_hash;
    std::optional<std::string> base_hash;
    ConflictKind reason = ConflictKind::DivergentModifications;
    std::vector<DiffLine> diff_lines;
    // Where the remote side came from, as its manifest entry says:
    // "direct_remote_edit" for bytes another program changed in the store.
    std::optional<std::string> remote_origin;

    static const json::Record<ConflictDiff>& json_record();
    std::expected<std::string, json::WriteError> to_json_text() const;
    bool operator==(const ConflictDiff&) const = default;
};

// Compares two texts line by line at equal positions (no alignment search): a
// pair of different lines becomes "deleted" then "added", and the longer text's
// extra lines close the list. "\r\n" and "\n" end lines alike.
std::vector<DiffLine> diff_lines(std::string_view local_text, std::string_view remote_text);

}  // namespace quillset
