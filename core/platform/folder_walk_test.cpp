// test-label: files
#include "core/platform/folder_walk.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using testing::write_test_file;

// Writes just enough for a folder to count as a working copy: a HEAD on a branch and, when asked,
// a config with one origin.
void make_repo(const fs::path& folder, std::optional<std::string_view> origin = std::nullopt) {
    write_test_file(folder / ".git/HEAD", "ref: refs/heads/main\n");
    if (origin) write_test_file(folder / ".git/config", "[remote \"origin\"]\n\turl = " + std::string(*origin) + "\n");
}

// Sorted, because the scan reports in listing order, which depends on the file system.
std::vector<std::string> names(std::vector<ProjectProbe> probes) {
    std::vector<std::string> result;
    for (const auto& probe : probes) result.push_back(probe.name);
    std::sort(result.begin(), result.end());
    return result;
}

class ScanForGitProjectsTest : public ::testing::Test {
protected:
    // Probes carry canonical paths, so the expected paths must start from a resolved root even if
    // the temporary folder is reached through a link.
    void SetUp() override { root_ = fs::canonical(temp_.path()); }
    testing::TempDir temp_;
    fs::path root_;
};

TEST_F(ScanForGitProjectsTest, FindsWorkingCopiesButNotInsideSkippedOrOtherRepositories) {
    make_repo(root_ / "app", "git@CodeHost:Owner/App.git");
    // Not reported: its parent "app" is a repository, and the walk does not go inside one.
    make_repo(root_ / "app/nested");
    make_repo(root_ / "node_modules/lib");
    make_repo(root_ / ".hidden/repo");
    make_repo(root_ / "group/bare");
    // Levels are group 1, team 2, deep 3, so this is found with depth 3 but not with depth 2.
    make_repo(root_ / "group/team/deep");
    // A link to a repository gives no second probe.
    fs::create_directory_symlink(root_ / "app", root_ / "app-link");
    write_test_file(root_ / "notes.md");

    const auto probes = scan_for_git_projects(root_, 3, {(root_ / "app").string()}).value();
    EXPECT_EQ(names(probes), (std::vector<std::string>{"app", "bare", "deep"}));
    const auto app = std::find_if(probes.begin(), probes.end(), [](const auto& p) { return p.name == "app"; });
    // The remote URL is kept as written, while the identity has a lower-case host and no ".git".
    // The last field is true because this path was passed as registered.
    EXPECT_EQ(*app, (ProjectProbe{"app", (root_ / "app").string(), true, "git@CodeHost:Owner/App.git",
                                  "codehost/Owner/App", true}));
    const auto bare = std::find_if(probes.begin(), probes.end(), [](const auto& p) { return p.name == "bare"; });
    EXPECT_EQ(*bare, (ProjectProbe{"bare", (root_ / "group/bare").string(), true, std::nullopt, std::nullopt, false}));

    // Folders exactly at the limit are examined but not entered.
    EXPECT_EQ(names(scan_for_git_projects(root_, 2, {}).value()), (std::vector<std::string>{"app", "bare"}));
}

TEST_F(ScanForGitProjectsTest, DepthIsClampedBetweenOneAndFive) {
    make_repo(root_ / "one");
    make_repo(root_ / "a/two");
    // b, c, d, e and five are levels 1 to 5, so this sits exactly on the upper clamp; "six" below
    // is at level 6 and stays out.
    make_repo(root_ / "b/c/d/e/five");
    make_repo(root_ / "b/c/d/e/f/six");
    // Depth 0 acts as 1, which reaches the root's direct children.
    EXPECT_EQ(names(scan_for_git_projects(root_, 0, {}).value()), (std::vector<std::string>{"one"}));
    EXPECT_EQ(names(scan_for_git_projects(root_, 9, {}).value()), (std::vector<std::string>{"five", "one", "two"}));
}

TEST_F(ScanForGitProjectsTest, RootThatIsARepositoryIsTheOnlyResult) {
    make_repo(root_, "https://CodeHost/Owner/Root");
    make_repo(root_ / "inner");
    // Passes the path as the temporary folder gives it, yet expects the canonical path back.
    // "inner" is missing because a root that is a repository is not walked.
    const auto probes = scan_for_git_projects(temp_.path(), 3, {}).value();
    EXPECT_EQ(probes, (std::vector<ProjectProbe>{{root_.filename().string(), root_.string(), true,
                                                  "https://CodeHost/Owner/Root", "codehost/Owner/Root", false}}));
}

TEST_F(ScanForGitProjectsTest, RootMustBeAnExistingFolder) {
    const fs::path missing = root_ / "missing";
    EXPECT_EQ(scan_for_git_projects(missing, 3, {}).error(),
              AppError::validation("Directory does not exist: " + missing.string()));
    write_test_file(root_ / "file.txt");
    // An existing file gets its own message, distinct from that of a missing path.
    EXPECT_EQ(scan_for_git_projects(root_ / "file.txt", 3, {}).error(),
              AppError::validation("Path is not a directory: " + (root_ / "file.txt").string()));
}

TEST(CollectManifestDirectoriesTest, FollowsLinksButNeverEntersAFolderTwice) {
    testing::TempDir temp;
    // The base is one level down, so that "elsewhere" lies outside it and can be reached only
    // through the link.
    const fs::path base = temp / "projects";
    write_test_file(base / "a/manifest.json", "{}");
    write_test_file(base / "a/sub/manifest.json", "{}");
    fs::create_directories(base / "b/manifest.json");  // a folder of that name is no manifest
    fs::create_directories(base / "c/empty");
    write_test_file(temp / "elsewhere/manifest.json", "{}");
    // Expected as "linked": results use the path walked, not the link's target.
    fs::create_directory_symlink(temp / "elsewhere", base / "linked");
    // A second name for a project folder is a project of its own.
    write_test_file(base / "solo/manifest.json", "{}");
    // Both names are expected whichever is listed first, since the manifest is looked for before
    // the visited check.
    fs::create_directory_symlink(base / "solo", base / "solo-link");
    // Loops: back to the base, and to the folder itself.
    fs::create_directory_symlink(base, base / "a/back-to-base");
    // Neither loop adds a result: the base and "c" hold no manifest, and both are already marked
    // when the link is met.
    fs::create_directory_symlink(base / "c", base / "c/self");

    std::vector<fs::path> found;
    collect_manifest_directories(base, base, found);

    // Gives the index in `found`, or its size when absent.
    const auto at = [&](const fs::path& p) { return std::find(found.begin(), found.end(), p) - found.begin(); };
    // Must run before the sort below, which would put "a" first whatever order the walk gave.
    EXPECT_LT(at("a"), at("a/sub"));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<fs::path>{"a", "a/sub", "linked", "solo", "solo-link"}));

    // Results are appended, so an entry already there survives, and a missing folder is no error.
    std::vector<fs::path> appended{"kept"};
    collect_manifest_directories(base / "missing", base, appended);
    EXPECT_EQ(appended, std::vector<fs::path>{"kept"});
}

}  // namespace
}  // namespace quillset
