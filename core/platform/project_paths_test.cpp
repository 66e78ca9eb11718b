// test-label: files
#include "core/platform/project_paths.hpp"

#include <climits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using testing::write_test_file;

class ProjectPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(temp_ / "project");
        root_ = fs::canonical(temp_ / "project");
        outside_ = fs::canonical(temp_.path()) / "outside";
        write_test_file(outside_ / "secret.md", "x");
    }

    void expect_refused(std::string_view target, ErrorCode code, const std::string& message) {
        const auto result = resolve_safe_project_path(root_, target);
        ASSERT_FALSE(result.has_value()) << target << " resolved to " << result->string();
        EXPECT_EQ(result.error().code, code) << target;
        EXPECT_EQ(result.error().message, message) << target;
    }

    testing::TempDir temp_;
    fs::path root_;
    fs::path outside_;
};

TEST_F(ProjectPathsTest, NullBytesAreRefusedBeforeTheDiskIsTouched) {
    // A root that does not exist would be reported first if the disk were asked.
    const fs::path missing_root = temp_ / "no-such-root";
    const struct {
        std::string target;
        std::string message;
    } cases[] = {
        {std::string("a\0b.md", 6), "Path contains forbidden null byte"},
        {"a%00b.md", "Path contains forbidden percent-encoded null byte"},
        {"a%2500b", "Path contains forbidden percent-encoded null byte"},
    };
    for (const auto& c : cases) {
        const auto result = resolve_safe_project_path(missing_root, c.target);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, ErrorCode::SecurityViolation);
        EXPECT_EQ(result.error().message, c.message);
    }
    const auto result = resolve_safe_project_path(missing_root, "a.md");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              AppError::validation("Project root directory does not exist: " + missing_root.string()));
}

TEST_F(ProjectPathsTest, RelativeTargetsResolveInsideTheCanonicalRoot) {
    write_test_file(root_ / "docs/a.md", "x");
    // Through a link to the root, results still name the canonical root.
    fs::create_directory_symlink(root_, temp_ / "alias");
    EXPECT_EQ(resolve_safe_project_path(temp_ / "alias", "docs/a.md").value(), root_ / "docs/a.md");
    EXPECT_EQ(resolve_safe_project_path(root_, "docs\\a.md").value(), root_ / "docs/a.md");
    // Missing targets come back joined so a writer can create them.
    EXPECT_EQ(resolve_safe_project_path(root_, "rules/new.md").value(), root_ / "rules/new.md");
    EXPECT_EQ(resolve_safe_project_path(root_, "docs/deeper/new.md").value(), root_ / "docs/deeper/new.md");
}

TEST_F(ProjectPathsTest, RelativeTargetsThatAreEmptyRootedOrClimbingAreRefused) {
    const std::string root = root_.string();
    expect_refused("   ", ErrorCode::ValidationError, "Target path cannot be empty");
    expect_refused("\\x", ErrorCode::SecurityViolation,
                   "Path '\\x' is an absolute or root path outside project root '" + root + "'");
    expect_refused(" /etc/hosts", ErrorCode::SecurityViolation,
                   "Path ' /etc/hosts' is an absolute or root path outside project root '" + root + "'");
    expect_refused("%2Fetc%2Fhosts", ErrorCode::SecurityViolation,
                   "Path '%2Fetc%2Fhosts' is an absolute or root path outside project root '" + root + "'");
    expect_refused("a/../../outside/secret.md", ErrorCode::SecurityViolation,
                   "Directory traversal segment '..' is forbidden: a/../../outside/secret.md");
}

TEST_F(ProjectPathsTest, AbsoluteTargetsMustLieInsideTheRoot) {
    write_test_file(root_ / "a.md", "x");
    EXPECT_EQ(resolve_safe_project_path(root_, (root_ / "a.md").string()).value(), root_ / "a.md");
    EXPECT_EQ(resolve_safe_project_path(root_, (root_ / "sub/new.md").string()).value(), root_ / "sub/new.md");

    const std::string root = root_.string();
    expect_refused("/etc/hosts", ErrorCode::SecurityViolation,
                   "Path '" + fs::canonical("/etc/hosts").string() + "' escapes project root '" + root + "'");
    expect_refused("/no-such-dir/new.md", ErrorCode::SecurityViolation,
                   "Absolute path '/no-such-dir/new.md' escapes project root '" + root + "'");
    expect_refused("/no-such-dir/../new.md", ErrorCode::SecurityViolation,
                   "Absolute path '/no-such-dir/../new.md' escapes project root '" + root + "'");
    // A climb through folders that do not exist cannot be checked on disk.
    const std::string climbing = (root_ / "missing/../../outside/new.md").string();
    expect_refused(climbing, ErrorCode::SecurityViolation,
                   "Directory traversal segment '..' is forbidden: " + climbing);
    // An existing path that climbs is judged where it really lies.
    const std::string existing_climb = (root_ / "../outside/secret.md").string();
    expect_refused(existing_climb, ErrorCode::SecurityViolation,
                   "Path '" + (outside_ / "secret.md").string() + "' escapes project root '" + root + "'");
}

TEST_F(ProjectPathsTest, PathsBeyondTheSystemsLimitsAreRefusedAsInvalid) {
    std::string deep;
    while (deep.size() < PATH_MAX) deep += "a/";
    deep += "AGENTS.md";
    // Within the limit alone, beyond it once joined to the root.
    std::string joined_too_long;
    while (joined_too_long.size() + 20 < PATH_MAX) joined_too_long += "b/";
    joined_too_long += "AGENTS.md";
    const std::string long_name(NAME_MAX + 1, 'n');
    const struct {
        std::string target;
        std::string message;
    } cases[] = {
        // A target beyond the limit by itself is refused before it is joined to the root.
        {deep, fmt::format("Path is too long: {} bytes, where the system allows at most {}", deep.size(),
                           PATH_MAX - 1)},
        {joined_too_long, fmt::format("Path is too long: {} bytes, where the system allows at most {}",
                                      (root_ / joined_too_long).native().size(), PATH_MAX - 1)},
        {(root_ / deep).string(), fmt::format("Path is too long: {} bytes, where the system allows at most {}",
                                              (root_ / deep).native().size(), PATH_MAX - 1)},
        {"docs/" + long_name + "/AGENTS.md",
         fmt::format("Path holds a name of {} bytes, where the system allows at most {}", NAME_MAX + 1, NAME_MAX)},
        {(root_ / long_name).string(),
         fmt::format("Path holds a name of {} bytes, where the system allows at most {}", NAME_MAX + 1, NAME_MAX)},
    };
    for (const auto& c : cases) expect_refused(c.target, ErrorCode::ValidationError, c.message);
    // At the limits the path is still checked as usual.
    const std::string longest_name(NAME_MAX, 'n');
    EXPECT_EQ(resolve_safe_project_path(root_, longest_name).value(), root_ / longest_name);
}

TEST_F(ProjectPathsTest, SiblingWithTheRootAsNamePrefixIsOutside) {
    fs::create_directories(temp_ / "a");
    write_test_file(temp_ / "ab/x.md", "x");
    const fs::path a = fs::canonical(temp_ / "a");
    const fs::path ab = fs::canonical(temp_ / "ab");

    auto existing = resolve_safe_project_path(a, (ab / "x.md").string());
    ASSERT_FALSE(existing.has_value());
    EXPECT_EQ(existing.error().message,
              "Path '" + (ab / "x.md").string() + "' escapes project root '" + a.string() + "'");
    auto missing = resolve_safe_project_path(a, (ab / "new.md").string());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message,
              "Absolute path '" + (ab / "new.md").string() + "' escapes project root '" + a.string() + "'");

    EXPECT_TRUE(is_path_within("/tmp/a", "/tmp/a"));
    EXPECT_TRUE(is_path_within("/tmp/a/b", "/tmp/a"));
    EXPECT_FALSE(is_path_within("/tmp/ab", "/tmp/a"));
    EXPECT_FALSE(is_path_within("/tmp/ab/c", "/tmp/a"));
    EXPECT_FALSE(is_path_within("/tmp", "/tmp/a"));
    EXPECT_FALSE(is_path_within("/tmp/A", "/tmp/a"));
}

TEST_F(ProjectPathsTest, SymlinkLeavingTheRootIsRefusedForExistingAndNewFiles) {
    fs::create_directory_symlink(outside_, root_ / "link");
    fs::create_symlink(outside_ / "secret.md", root_ / "file-link.md");
    const std::string root = root_.string();
    const std::string outside_file = (outside_ / "secret.md").string();

    expect_refused("link/secret.md", ErrorCode::SecurityViolation,
                   "Resolved path '" + outside_file + "' escapes project root '" + root + "'");
    expect_refused("file-link.md", ErrorCode::SecurityViolation,
                   "Resolved path '" + outside_file + "' escapes project root '" + root + "'");
    expect_refused("link/new.md", ErrorCode::SecurityViolation,
                   "Resolved ancestor directory '" + outside_.string() + "' escapes project root '" + root + "'");
    expect_refused("link/deep/new.md", ErrorCode::SecurityViolation,
                   "Resolved ancestor directory '" + outside_.string() + "' escapes project root '" + root + "'");
    expect_refused((root_ / "link/new.md").string(), ErrorCode::SecurityViolation,
                   "Resolved ancestor directory '" + outside_.string() + "' escapes project root '" + root + "'");
}

TEST_F(ProjectPathsTest, RemoteManifestPathsAreCheckedStrictlyFirst) {
    const struct {
        std::string path;
        bool refused;
    } cases[] = {
        {"docs/v1..2/notes.md", true}, {"notes..md", true},  {"../x.md", true},
        {"/etc/passwd", true},         {"\\x.md", true},     {"%2Fx.md", true},
        {"C:\\x.md", true},            {"docs/notes.md", false},
    };
    for (const auto& c : cases) {
        const auto result = resolve_remote_manifest_path(root_, c.path);
        if (c.refused) {
            ASSERT_FALSE(result.has_value()) << c.path;
            EXPECT_EQ(result.error(), AppError(ErrorCode::SecurityViolation,
                                               "Path traversal attempt in remote manifest: '" + c.path + "'"));
        } else {
            EXPECT_EQ(result.value(), root_ / c.path);
        }
    }
    fs::create_directory_symlink(outside_, root_ / "link");
    EXPECT_FALSE(resolve_remote_manifest_path(root_, "link/secret.md").has_value());
}

TEST(IgnoredPathTest, MatchesWholeSegmentsExactlyAndEditorTemporaries) {
    const struct {
        std::string_view path;
        bool ignored;
    } cases[] = {
        {"src\\node_modules\\x.js", true}, {"Node_Modules/x.js", false}, {".git/config", true},
        {"a/.DS_Store", true},             {"Thumbs.db", true},          {"x/.pytest_cache/y", true},
        {"notes.md~", true},               {"._notes.md", true},         {".notes.md.swp", true},
        {"a/b.swo", true},                 {"dist.md", false},           {"distribution/a.md", false},
        {"docs/build.md", false},          {"build/out.md", true},       {"a//b.md", false},
        {"._dir/a.md", false},             {"AGENTS.md", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_ignored_path(c.path), c.ignored) << c.path;
    }
}

}  // namespace
}  // namespace quillset
