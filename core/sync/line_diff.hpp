#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillset {

// "modified" is part of the vocabulary the front end knows; diff_lines never produces it.
enum class DiffLineType : std::uint8_t { Unchanged, Added, Deleted, Modified };

// "unchanged", "added", "deleted", "modified".
std::string_view to_text(DiffLineType type);

struct DiffLine {
    DiffLineType line_type = DiffLineType::Unchanged;
    std::optional<std::uint64_t> local_line_num;   // 1-based; absent for an added line
    std::optional<std::uint64_t> remote_line_num;  // 1-based; absent for a deleted line
    std::string content;                           // without its line break

    bool operator==(const DiffLine&) const = default;
};

// Compares two texts line by line at equal positions (no alignment search): a
// pair of different lines becomes "deleted" then "added", and the longer text's
// extra lines close the list. "\r\n" and "\n" end lines alike.
std::vector<DiffLine> diff_lines(std::string_view local_text, std::string_view remote_text);

}  // namespace quillset
