// test-label: provider
#include "core/provider/icloud_drive/icloud_paths.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/result_assertions.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using testing::error_code_of;
using testing::error_of;
using testing::ScopedEnv;
using testing::succeeded;
using testing::write_test_file;

TEST(ICloudLocationTest, HomeComesFromHomeElseUserProfile) {
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> profile;
        std::optional<fs::path> container;
    };
    const std::vector<Case> cases = {
        {"/home/ann", "/profiles/ann", "/home/ann/Library/Mobile Documents/com~apple~CloudDocs"},
        {"/home/\xff", "/profiles/ann", "/profiles/ann/Library/Mobile Documents/com~apple~CloudDocs"},
        {"", "/profiles/ann", "Library/Mobile Documents/com~apple~CloudDocs"},
        {std::nullopt, "/profiles/ann", "/profiles/ann/Library/Mobile Documents/com~apple~CloudDocs"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedEnv home("HOME", c.home);
        ScopedEnv profile("USERPROFILE", c.profile);
        EXPECT_EQ(icloud_container_root(), c.container) << c.home.value_or("(unset)");
        const auto app = icloud_app_folder();
        EXPECT_EQ(app, c.container ? std::optional(*c.container / "Quillset") : std::nullopt);
    }
}

class ICloudPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = temp_ / "Quillset";
        fs::create_directories(root_ / "projects");
    }

    testing::TempDir temp_;
    fs::path root_;
};

TEST_F(ICloudPathsTest, KeysAndPathsNestBelowProjects) {
    EXPECT_EQ(icloud_project_dir(root_, "github.com/acme/app"), root_ / "projects/github.com/acme/app");
    EXPECT_EQ(icloud_resource_path(root_, "alpha", "docs\\rules/x.md"), root_ / "projects/alpha/docs/rules/x.md");
}

TEST_F(ICloudPathsTest, TheRelativePathIsCheckedBeforeTheKey) {
    EXPECT_EQ(error_of(icloud_resource_path(root_, "../key", "../x.md")),
              AppError(ErrorCode::SecurityViolation, "Directory traversal segment '..' is forbidden: ../x.md"));
    EXPECT_EQ(error_of(icloud_resource_path(root_, "../key", "x.md")),
              AppError(ErrorCode::SecurityViolation, "Directory traversal segment '..' is forbidden: ../key"));
}

TEST_F(ICloudPathsTest, PathsOutsideTheRootOrClimbingOutAreRefused) {
    EXPECT_EQ(error_of(ensure_within_icloud_root(root_, temp_ / "elsewhere/x.md")),
              AppError(ErrorCode::SecurityViolation, fmt::format("Path '{}' is outside iCloud container root '{}'",
                                                                 (temp_ / "elsewhere/x.md").string(), root_.string())));
    const fs::path climbing = root_ / "projects/../../x.md";
    EXPECT_EQ(error_of(ensure_within_icloud_root(root_, climbing)),
              AppError(ErrorCode::SecurityViolation,
                       fmt::format("Directory traversal detected in iCloud path: {}", climbing.string())));
    EXPECT_TRUE(succeeded(ensure_within_icloud_root(root_, root_ / "projects/alpha/new/x.md")));
    EXPECT_TRUE(succeeded(ensure_within_icloud_root(root_.string() + "/", root_ / "projects/alpha/x.md")));
}

TEST_F(ICloudPathsTest, LinksInsideTheRootThatLeadOutAreRefused) {
    const fs::path outside = temp_ / "outside";
    write_test_file(outside / "secret.md", "secret");
    fs::create_directories(root_ / "projects/alpha");
    fs::create_directory_symlink(outside, root_ / "projects/alpha/linked");
    fs::create_symlink(outside / "secret.md", root_ / "projects/alpha/secret.md");
    fs::create_directory_symlink(outside, root_ / "projects/beta");

    const std::vector<std::pair<std::string, std::string>> refused = {
        {"alpha", "secret.md"},        // an existing file reached through a link
        {"alpha", "linked/secret.md"},  // an existing file below a linked folder
        {"alpha", "linked/new.md"},     // a file to be written below a linked folder
        {"beta", "AGENTS.md"},          // the project folder itself is a link
    };
    for (const auto& [key, path] : refused) {
        const auto target = icloud_resource_path(root_, key, path);
        ASSERT_EQ(error_code_of(target), ErrorCode::SecurityViolation) << key << "/" << path;
        EXPECT_TRUE(target.error().message.ends_with("(possible symlink escape or traversal)")) << target.error().message;
    }
    // A link that stays inside the root is fine.
    fs::create_directories(root_ / "projects/shared");
    fs::create_directory_symlink(root_ / "projects/shared", root_ / "projects/alpha/shared");
    EXPECT_TRUE(succeeded(icloud_resource_path(root_, "alpha", "shared/new.md")));
}

TEST_F(ICloudPathsTest, ListsKeysOfFoldersHoldingAManifest) {
    write_test_file(root_ / "projects/a/b/manifest.json", "{}");
    write_test_file(root_ / "projects/solo/manifest.json", "{}");
    write_test_file(root_ / "projects/plain/AGENTS.md");
    fs::create_directories(root_ / "projects/fake/manifest.json");
    EXPECT_EQ(list_icloud_projects(root_), (std::vector<std::string>{"a/b", "solo"}));

    write_test_file(root_ / "projects/a/manifest.json", "{}");
    EXPECT_EQ(list_icloud_projects(root_), (std::vector<std::string>{"a", "a/b", "solo"}));
}

TEST_F(ICloudPathsTest, NoProjectsFolderListsNothing) {
    fs::remove(root_ / "projects");
    EXPECT_TRUE(list_icloud_projects(root_).empty());
    EXPECT_TRUE(list_icloud_projects(temp_ / "missing").empty());
}

}  // namespace
}  // namespace quillset
