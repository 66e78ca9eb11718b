// test-label: config-log-cred
#include "core/logging/log_buffer.hpp"

#include <gtest/gtest.h>

namespace quillset {
namespace {

TEST(LogBuffer, KeepsTheNewest250LinesOldestFirst) {
    LogBuffer buffer;
    EXPECT_TRUE(buffer.snapshot(50).empty());
    for (int i = 0; i < 300; ++i) {
        buffer.append("line " + std::to_string(i));
    }
    const auto all = buffer.snapshot(1000);
    ASSERT_EQ(all.size(), 250u);
    EXPECT_EQ(all.front(), "line 50");
    EXPECT_EQ(all.back(), "line 299");
    EXPECT_EQ(buffer.snapshot(3), (std::vector<std::string>{"line 297", "line 298", "line 299"}));
    EXPECT_EQ(buffer.snapshot(1000), all);  // reading leaves it unchanged
}

TEST(LogBuffer, StoresOnlyTrimmedRedactedNonEmptyLines) {
    LogBuffer buffer;
    buffer.append(" \t\r\n");
    buffer.append("");
    buffer.append("\u3000\u0085 ");
    buffer.append("  kept  \n");
    buffer.append("also kept\u00a0\u2028\n");
    buffer.append("password=hunter2");
    EXPECT_EQ(buffer.snapshot(10), (std::vector<std::string>{"  kept", "also kept", "password=[REDACTED]"}));
}

}  // namespace
}  // namespace quillset
