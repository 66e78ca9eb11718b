// test-label: architecture
#include "testing/architecture/layering.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace quillset::testing {
namespace {

// Turns violations into their printed form, so a failed expectation shows readable lines and a
// whole report can be compared at once.
std::vector<std::string> described(const std::vector<LayerViolation>& violations) {
    std::vector<std::string> texts;
    for (const LayerViolation& violation : violations) texts.push_back(violation.describe());
    return texts;
}

// Runs against the real checkout, so a forbidden include anywhere in the checked folders fails
// here with its file and line.
TEST(Layering, TheTreeIncludesOnlyDownward) {
    const auto violations = check_layering(source_root());
    EXPECT_TRUE(violations.empty()) << ::testing::PrintToString(described(violations));
}

TEST(Layering, UpwardSidewaysAndTestIncludesAreReportedWithFileAndLine) {
    TempDir tree;
    // Only the fourth line is a violation: the first stays within domain and the second uses
    // common, which domain lists. The blank third line still counts, and the spaces around '#'
    // must not hide the include.
    write_test_file(tree / "core/domain/project.cpp",
                    "#include \"core/domain/project.hpp\"\n"
                    "#include \"core/common/time.hpp\"\n"
                    "\n"
                    "  #  include \"core/storage/db.hpp\"\n");
    // Reaches upward to service but is absent from the expected list, because its name ends in
    // "_test".
    write_test_file(tree / "core/domain/project_test.cpp", "#include \"core/service/anything.hpp\"\n");
    write_test_file(tree / "core/sync/planner.hpp", "#include \"core/storage/repository/file_state_repo.hpp\"\n");
    write_test_file(tree / "core/domain/rules.hpp", "#include \"core/logging/log.hpp\"\n");
    write_test_file(tree / "core/platform/walk.cpp", "#include \"testing/temp_dir.hpp\"\n");
    write_test_file(tree / "core/provider/github/client.cpp", "#include \"core/sync/planner.hpp\"\n");
    // This file and the next include each other's layer; only the bridge's use of shell is
    // reported, as shell lists bridge.
    write_test_file(tree / "desktop/bridge/answer.cpp", "#include \"desktop/main_window.hpp\"\n");
    write_test_file(tree / "desktop/main_window.cpp", "#include \"desktop/bridge/answer.hpp\"\n");

    // The expected lines follow sorted paths, not the order of writing: rules.hpp comes before
    // planner.hpp.
    EXPECT_EQ(described(check_layering(tree.path())),
              (std::vector<std::string>{
                  "core/domain/project.cpp:4: domain may not include core/storage/db.hpp (storage)",
                  "core/domain/rules.hpp:1: domain may not include core/logging/log.hpp (logging)",
                  "core/platform/walk.cpp:1: platform may not include test support testing/temp_dir.hpp",
                  "core/provider/github/client.cpp:1: provider may not include core/sync/planner.hpp (sync)",
                  "core/sync/planner.hpp:1: sync may not include core/storage/repository/file_state_repo.hpp "
                  "(storage)",
                  "desktop/bridge/answer.cpp:1: bridge may not include desktop/main_window.hpp (shell)",
              }));
}

}  // namespace
}  // namespace quillset::testing
