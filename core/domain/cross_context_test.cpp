// test-label: copy
#include "core/domain/cross_context.hpp"

#include <gtest/gtest.h>

namespace quillset {
namespace {

TEST(JoinAppendedContentTest, PutsTheTrimmedAdditionAfterOneBlankLine) {
    struct Case {
        std::string_view existing;
        std::string_view expected;
    };
    // The first two rows have blank existing text; the next four end in zero to three line feeds,
    // and a third one is kept. The last row shows that outer spaces in existing text stay.
    const Case cases[] = {
        {"", "more\n"},
        {" \n\t\n", "more\n"},
        {"text", "text\n\nmore\n"},
        {"text\n", "text\n\nmore\n"},
        {"text\n\n", "text\n\nmore\n"},
        {"text\n\n\n", "text\n\n\nmore\n"},
        {"  text  ", "  text  \n\nmore\n"},
    };
    for (const Case& c : cases) {
        // Streams the row's input in quotes, so a failure names its case.
        EXPECT_EQ(join_appended_content(c.existing, "\n  more \n"), c.expected) << '"' << c.existing << '"';
    }
}

}  // namespace
}  // namespace quillset
