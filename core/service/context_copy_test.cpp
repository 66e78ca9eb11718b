// test-label: copy
#include "core/service/context_copy.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/common/hashing.hpp"
#include "core/domain/context_file.hpp"
#include "core/service/context_service.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/project_repo.hpp"
#include "core/storage/repository/tracked_context_repo.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"
#include "testing/temp_database.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using enum CopyMode;
using testing::error_code_of;
using testing::error_of;
using testing::succeeded;

const std::string kOversized(kContextFileReadLimit + 1, 'x');

class ContextCopyTest : public ::testing::Test {
protected:
    DatabaseHandle& db() { return device_.container().db(); }
    const std::string& project() const { return device_.project_id(); }

    Result<CopyResourceResult> copy(std::optional<std::string_view> source, std::string_view destination,
                                    std::optional<std::string_view> snippet, CopyMode mode) {
        return ContextService::copy_context_resource(db(), project(), source, destination, snippet, mode);
    }

    std::vector<std::string> tracked_paths(const std::string& project_id) {
        auto lock = device_.lock_db();
        const auto rows = TrackedContextRepository::list_for_project(lock.connection(), project_id).value();
        std::vector<std::string> paths;
        for (const TrackedContext& row : rows) paths.push_back(row.relative_path);
        return paths;
    }
    std::int64_t file_state_rows() {
        auto lock = device_.lock_db();
        return testing::query_integer(lock.connection(), "SELECT COUNT(*) FROM file_states");
    }

    testing::SyncDevice device_{testing::SyncDeviceOptions{.provider_type = std::nullopt}};
    testing::TempDir outside_;
};

TEST_F(ContextCopyTest, CopiesOneFileInEachMode) {
    struct Case {
        std::string_view name;
        std::optional<std::string> existing;  // the destination's text beforehand
        std::optional<std::string_view> source;
        std::optional<std::string_view> snippet;
        CopyMode mode;
        std::string written;
        std::string summary;
    };
    device_.write("src.md", "from source\n");
    const std::vector<Case> cases = {
        {"append after text without a line feed", "text", std::nullopt, "  more  ", Append, "text\n\nmore\n",
         "Appended context snippet to 'docs/out.md'"},
        {"append onto white space", " \n ", std::nullopt, "  more  ", Append, "more\n",
         "Appended context snippet to 'docs/out.md'"},
        {"append onto nothing", std::nullopt, std::nullopt, "  more  ", Append, "  more  ",
         "Appended context snippet to 'docs/out.md'"},
        {"snippet wins over the source", std::nullopt, "src.md", "snippet", CreateNew, "snippet",
         "Copied context file from 'src.md' to 'docs/out.md'"},
        {"overwrite onto nothing", std::nullopt, "src.md", std::nullopt, Overwrite, "from source\n",
         "Overwrote context file 'docs/out.md' from 'src.md'"},
        {"overwrite an existing file", "old", "src.md", std::nullopt, Overwrite, "from source\n",
         "Overwrote context file 'docs/out.md' from 'src.md'"},
        {"append from a source", "old", "src.md", std::nullopt, Append, "old\n\nfrom source\n",
         "Appended context from 'src.md' to 'docs/out.md'"},
        {"snippet without a source", std::nullopt, std::nullopt, "s", Overwrite, "s",
         "Created context file 'docs/out.md' from snippet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.existing) {
            device_.write("docs/out.md", *c.existing);
        } else {
            fs::remove(device_.folder() / "docs/out.md");
        }
        auto copied = copy(c.source, "docs\\out.md", c.snippet, c.mode);
        ASSERT_TRUE(succeeded(copied));
        EXPECT_EQ(copied->status, CopyStatus::Success);
        EXPECT_EQ(copied->destination_path, "docs/out.md");
        EXPECT_EQ(copied->message, "Context file copied and enrolled successfully");
        EXPECT_EQ(copied->created_file->content, c.written);
        EXPECT_EQ(device_.read("docs/out.md"), c.written);
        EXPECT_EQ(device_.activities().front().summary, c.summary);
    }
    EXPECT_EQ(device_.activities().size(), cases.size());
}

TEST_F(ContextCopyTest, CreateNewOntoAnExistingFileIsACollision) {
    device_.write("docs/a.md", "kept");
    auto copied = copy(std::nullopt, "docs/a.md", "new", CreateNew);
    ASSERT_TRUE(succeeded(copied));
    EXPECT_EQ(copied->status, CopyStatus::CollisionDetected);
    EXPECT_EQ(copied->existing_content, "kept");
    EXPECT_EQ(copied->created_file, std::nullopt);
    EXPECT_EQ(copied->message, "Destination file already exists on disk");
    EXPECT_EQ(device_.read("docs/a.md"), "kept");
    EXPECT_TRUE(device_.activities().empty());
    EXPECT_EQ(file_state_rows(), 0);
}

TEST_F(ContextCopyTest, RefusesSecretAndBuildDestinationsWritingNothing) {
    const std::string absolute = (outside_ / "node_modules/pkg/x.md").native();
    const std::vector<std::string> destinations = {".env", "config/.env.example", "dist/x.md", absolute};
    for (const std::string& destination : destinations) {
        SCOPED_TRACE(destination);
        EXPECT_EQ(error_code_of(copy(std::nullopt, destination, "x", Overwrite)), ErrorCode::SecurityViolation);
    }
    EXPECT_EQ(error_of(copy(std::nullopt, "config/.env.example", "x", Overwrite)),
              AppError(ErrorCode::SecurityViolation,
                       "Cannot copy into secret or sensitive file path: 'config/.env.example'"));
    EXPECT_EQ(error_of(copy(std::nullopt, absolute, "x", Overwrite)),
              AppError(ErrorCode::SecurityViolation,
                       "Cannot copy into build or dependency artifact directory: '" + absolute + "'"));
    EXPECT_TRUE(device_.files().empty());
    EXPECT_FALSE(fs::exists(outside_ / "node_modules"));
    EXPECT_TRUE(device_.activities().empty());
    EXPECT_EQ(error_of(copy(std::nullopt, "  ", "x", Overwrite)),
              AppError::validation("Destination relative path cannot be empty"));
    EXPECT_EQ(error_of(copy(" ", "a.md", std::nullopt, Overwrite)),
              AppError::validation("Either source_relative_path or snippet_content must be provided"));
}

TEST_F(ContextCopyTest, AbsoluteDestinationCreatesFoldersAndRecordsOnlyTheActivity) {
    const fs::path target = outside_ / "a/b/notes.md";
    auto copied = copy(std::nullopt, "  " + target.native() + " ", "hello", CreateNew);
    ASSERT_TRUE(succeeded(copied));
    EXPECT_EQ(copied->destination_path, target.native());
    EXPECT_EQ(testing::read_test_file(target), "hello");
    EXPECT_EQ(file_state_rows(), 0);
    EXPECT_TRUE(tracked_paths(project()).empty());
    const auto activities = device_.activities();
    ASSERT_EQ(activities.size(), 1u);
    EXPECT_EQ(activities[0].summary, "Created context file '" + target.native() + "' from snippet");
    EXPECT_EQ(activities[0].details_json,
              R"({"bytesWritten":5,"contentHash":")" + hash_bytes_sha256("hello") + R"(","destinationPath":")" +
                  target.native() + R"(","mode":"createnew","sourcePath":null})");
}

TEST_F(ContextCopyTest, RelativeDestinationIsEnrolledOnceAndKeepsItsBase) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(succeeded(copy(std::nullopt, "new.md", "n", Overwrite)));
    EXPECT_EQ(tracked_paths(project()), std::vector<std::string>{"new.md"});
    const FileState fresh = device_.file_state("new.md").value();
    EXPECT_EQ(fresh.current_local_hash, hash_bytes_sha256("n"));
    EXPECT_EQ(fresh.base_hash, std::nullopt);

    const std::string base = device_.write("AGENTS.md", "synced");
    device_.add_file_state("AGENTS.md", base, base, "rev-3");
    ASSERT_TRUE(succeeded(copy(std::nullopt, "AGENTS.md", "added", Append)));
    const FileState synced = device_.file_state("AGENTS.md").value();
    EXPECT_EQ(synced.current_local_hash, hash_bytes_sha256("synced\n\nadded\n"));
    EXPECT_EQ(synced.base_hash, base);
    EXPECT_EQ(synced.remote_version_id, "rev-3");
}

TEST_F(ContextCopyTest, NeverWritesWhatItCouldNotReadWhole) {
    device_.write("big.md", kOversized);
    EXPECT_EQ(error_of(copy("big.md", "copy.md", std::nullopt, Overwrite)),
              AppError::validation("Source file 'big.md' is larger than 2097152 bytes and cannot be copied"));
    EXPECT_FALSE(device_.read("copy.md").has_value());

    EXPECT_EQ(error_of(copy(std::nullopt, "big.md", "tail", Append)),
              AppError::validation("Cannot append to 'big.md': its current content cannot be read as text"));
    EXPECT_EQ(device_.read("big.md"), kOversized);

    const fs::path latin1 = outside_ / "latin1.md";
    testing::write_test_file(latin1, "caf\xe9");
    EXPECT_EQ(error_of(copy(std::nullopt, latin1.native(), "tail", Append)),
              AppError::validation("Cannot append to '" + latin1.native() +
                                   "': its current content cannot be read as text"));
    EXPECT_EQ(testing::read_test_file(latin1), "caf\xe9");

    // A binary destination inside the project keeps the reader's own refusal.
    device_.write("blob.md", std::string("a\0b", 3));
    EXPECT_EQ(error_code_of(copy(std::nullopt, "blob.md", "tail", Append)), ErrorCode::UnsupportedFormat);
    EXPECT_TRUE(device_.activities().empty());
    EXPECT_EQ(file_state_rows(), 0);
}

TEST_F(ContextCopyTest, CloudOnlyWorkspaceTakesOnlyAbsoluteDestinationsWithContent) {
    Project stored = device_.project();
    stored.local_path.reset();
    device_.update_project(stored);

    EXPECT_EQ(error_of(copy(std::nullopt, "docs/AGENTS.md", "x", Overwrite)),
              AppError::validation("Cannot copy context file using a relative path for a cloud-only project. Please "
                                   "specify an absolute destination path or browse to a local folder."));
    const fs::path target = outside_ / "work/AGENTS.md";
    EXPECT_EQ(error_of(copy("AGENTS.md", target.native(), std::nullopt, Overwrite)),
              AppError::validation("Cannot copy context file for cloud-only project without file content"));
    auto copied = copy("AGENTS.md", target.native(), "remote text", Overwrite);
    ASSERT_TRUE(succeeded(copied));
    EXPECT_EQ(copied->source_path, "AGENTS.md");
    EXPECT_EQ(testing::read_test_file(target), "remote text");
    EXPECT_EQ(device_.activities().size(), 1u);
}

// A second project of the same database, with a folder of its own.
class FolderCopyTest : public ContextCopyTest {
protected:
    void SetUp() override {
        target_root_ = fs::canonical(target_dir_.path());
        Project target = Project::create(std::nullopt, target_root_.native(), std::nullopt).value();
        auto lock = device_.lock_db();
        ASSERT_TRUE(succeeded(ProjectRepository::insert(lock.connection(), target)));
        target_id_ = target.id;
    }

    Result<CopyFolderResult> copy_folder(std::string_view folder, std::optional<std::string_view> target_folder,
                                         bool overwrite) {
        auto lock = device_.lock_db();
        return copy_context_folder_across_projects(lock.connection(), project(), device_.folder(), folder, target_id_,
                                                   target_root_, target_folder, overwrite);
    }
    std::optional<std::string> target_file(std::string_view path) {
        if (!fs::exists(target_root_ / path)) return std::nullopt;
        return testing::read_test_file(target_root_ / path);
    }
    std::optional<FileState> target_state(std::string_view path) {
        auto lock = device_.lock_db();
        return FileStateRepository::find(lock.connection(), target_id_, path).value();
    }
    static std::set<std::string> as_set(const std::vector<std::string>& paths) { return {paths.begin(), paths.end()}; }

    testing::TempDir target_dir_;
    fs::path target_root_;
    std::string target_id_;
};

TEST_F(FolderCopyTest, CopiesWhatIsMissingAndEnrolsItInTheTarget) {
    for (std::string_view name : {"a", "b", "c", "d"}) {
        device_.write(fmt::format("rules/{}.md", name), std::string(name));
    }
    device_.write("rules/.env", "SECRET=1");
    device_.write("rules/node_modules/x.md", "dependency");
    device_.write("rules/deep/e.md", "e");
    device_.write("rules/big.md", kOversized);
    testing::write_test_file(target_root_ / "rules/a.md", "target a");
    testing::write_test_file(target_root_ / "rules/c.md", "target c");

    auto copied = copy_folder("rules", std::nullopt, false);
    ASSERT_TRUE(succeeded(copied));
    EXPECT_EQ(copied->source_folder, "rules");
    EXPECT_EQ(copied->target_folder, "rules");
    EXPECT_EQ(as_set(copied->copied_files),
              (std::set<std::string>{"rules/b.md", "rules/d.md", "rules/deep/e.md"}));
    EXPECT_EQ(as_set(copied->skipped_files), (std::set<std::string>{"rules/a.md", "rules/c.md", "rules/big.md"}));
    EXPECT_EQ(copied->files_copied, 3u);
    EXPECT_EQ(copied->files_skipped, 3u);
    EXPECT_EQ(copied->message, "Successfully copied 3 context files");
    EXPECT_EQ(target_file("rules/a.md"), "target a");
    EXPECT_EQ(target_file("rules/deep/e.md"), "e");
    EXPECT_FALSE(target_file("rules/.env").has_value());
    EXPECT_FALSE(target_file("rules/node_modules/x.md").has_value());
    EXPECT_FALSE(target_file("rules/big.md").has_value());

    EXPECT_EQ(as_set(tracked_paths(target_id_)), as_set(copied->copied_files));
    EXPECT_EQ(target_state("rules/b.md")->current_local_hash, hash_bytes_sha256("b"));
    const auto activities = device_.activities();
    ASSERT_EQ(activities.size(), 1u);
    const std::string root = target_root_.native();
    EXPECT_EQ(activities[0].summary, "Copied folder 'rules' (3 files) to '" + root + "'");
    const auto details = nlohmann::json::parse(activities[0].details_json.value());
    EXPECT_EQ(details["filesSkipped"], 3);
    EXPECT_EQ(details["targetProjectRoot"], root);
    EXPECT_EQ(activities[0].details_json->substr(0, 15), R"({"copiedFiles":)");
    EXPECT_NE(activities[0].details_json->find(R"(,"sourceFolder":"rules","targetFolder":"rules","targetProjectRoot":)"),
              std::string::npos);

    // With overwrite the existing files are replaced too.
    copied = copy_folder("rules", std::nullopt, true);
    ASSERT_TRUE(succeeded(copied));
    EXPECT_EQ(copied->files_copied, 5u);
    EXPECT_EQ(target_file("rules/a.md"), "a");

    copied = copy_folder("rules", " imported/ ", false);
    ASSERT_TRUE(succeeded(copied));
    EXPECT_EQ(copied->target_folder, "imported");
    EXPECT_EQ(target_file("imported/deep/e.md"), "e");
}

TEST_F(FolderCopyTest, ABinaryFileEndsTheCopyAfterTheFilesBeforeIt) {
    for (std::string_view name : {"a", "b", "c", "d", "e"}) {
        device_.write(fmt::format("rules/{}.md", name), std::string(name));
    }
    device_.write("rules/c.md", std::string("\0\1\2", 3));
    std::vector<fs::path> order;
    ASSERT_TRUE(succeeded(collect_folder_files(device_.folder(), device_.folder() / "rules", order)));
    ASSERT_EQ(order.size(), 5u);

    EXPECT_EQ(error_code_of(copy_folder("rules", std::nullopt, false)), ErrorCode::UnsupportedFormat);
    std::set<std::string> expected;
    for (const fs::path& file : order) {
        if (file.filename() == "c.md") break;
        expected.insert("rules/" + file.filename().native());
    }
    std::set<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(target_root_)) {
        if (entry.is_regular_file()) written.insert(entry.path().lexically_relative(target_root_).native());
    }
    EXPECT_EQ(written, expected);
    EXPECT_TRUE(device_.activities().empty());
}

TEST_F(FolderCopyTest, TheWalkSkipsLinksAndIgnoredFolders) {
    device_.write("rules/a.md", "a");
    device_.write("rules/build/out.md", "built");
    testing::write_test_file(outside_ / "linked/x.md", "outside");
    fs::create_directory_symlink(outside_ / "linked", device_.folder() / "rules/linked");
    fs::create_symlink(device_.folder() / "rules/a.md", device_.folder() / "rules/alias.md");
    std::vector<fs::path> files;
    ASSERT_TRUE(succeeded(collect_folder_files(device_.folder(), device_.folder() / "rules", files)));
    EXPECT_EQ(files, std::vector<fs::path>{device_.folder() / "rules/a.md"});

    files.clear();
    ASSERT_TRUE(succeeded(collect_folder_files(device_.folder(), device_.folder() / "missing", files)));
    EXPECT_TRUE(files.empty());

    EXPECT_EQ(error_of(copy_folder("missing", std::nullopt, false)),
              AppError(ErrorCode::NotFound, "Source folder 'missing' does not exist in source project"));
    EXPECT_EQ(error_of(copy_folder("rules/a.md", std::nullopt, false)),
              AppError::validation("Source path 'rules/a.md' is a file, not a directory"));
}

}  // namespace
}  // namespace quillset
