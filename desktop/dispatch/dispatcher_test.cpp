// test-label: commands
#include "desktop/dispatch/dispatcher.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quillset {
namespace {

TEST(CommandTable, HoldsTheFrontEndsContractOnce) {
    std::set<std::string_view> names;
    int synchronous = 0;
    for (const CommandEntry& entry : command_table()) {
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        if (entry.kind == CommandKind::Sync) ++synchronous;
        const bool sync_handler = entry.kind == CommandKind::Sync;
        EXPECT_EQ(entry.sync != nullptr, sync_handler) << entry.name;
        EXPECT_EQ(entry.async != nullptr, !sync_handler) << entry.name;
    }
    EXPECT_EQ(names.size(), 118u);
    EXPECT_EQ(synchronous, 77);
}

}  // namespace
}  // namespace quillset
