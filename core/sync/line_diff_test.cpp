// test-label: planning
#include "core/sync/line_diff.hpp"

#include <gtest/gtest.h>

namespace quillset {
namespace {

using enum DiffLineType;
using Lines = std::vector<DiffLine>;

DiffLine same(std::uint64_t local, std::uint64_t remote, std::string text) {
    return {Unchanged, local, remote, std::move(text)};
}
DiffLine del(std::uint64_t local, std::string text) { return {Deleted, local, std::nullopt, std::move(text)}; }
DiffLine add(std::uint64_t remote, std::string text) { return {Added, std::nullopt, remote, std::move(text)}; }

TEST(DiffLines, ComparesLinesAtEqualPositions) {
    EXPECT_EQ(diff_lines("a\nb\nc\n", "a\nx\nc\n"), (Lines{same(1, 1, "a"), del(2, "b"), add(2, "x"), same(3, 3, "c")}));
    // No alignment search: an inserted line shifts everything after it.
    EXPECT_EQ(diff_lines("a\nb", "x\na\nb"), (Lines{del(1, "a"), add(1, "x"), del(2, "b"), add(2, "a"), add(3, "b")}));
    EXPECT_EQ(diff_lines("a\r\nb\r\n", "a\nb"), (Lines{same(1, 1, "a"), same(2, 2, "b")}));
    EXPECT_EQ(diff_lines("a\n\nb\n", "a\nb\nc"),
              (Lines{same(1, 1, "a"), del(2, ""), add(2, "b"), del(3, "b"), add(3, "c")}));
    // Only a carriage return before a line feed belongs to the line break.
    EXPECT_EQ(diff_lines("a\r", "a"), (Lines{del(1, "a\r"), add(1, "a")}));
    EXPECT_EQ(diff_lines("", ""), Lines{});
    EXPECT_EQ(diff_lines("", "x"), Lines{add(1, "x")});
    EXPECT_EQ(diff_lines("x\ny", ""), (Lines{del(1, "x"), del(2, "y")}));
    EXPECT_EQ(to_text(Modified), "modified");
}

}  // namespace
}  // namespace quillset
