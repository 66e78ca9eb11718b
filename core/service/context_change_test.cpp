// test-label: changes
#include "core/service/context_change.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "core/domain/validation.hpp"
#include "core/logging/log.hpp"
#include "core/logging/log_buffer.hpp"
#include "core/storage/repository/context_resource_repo.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "testing/fake_clock.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_database.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::query_integer;
using testing::write_test_file;

bool logged(const std::string& line) {
    flush_logs();
    for (const std::string& entry : snapshot_log_buffer(LogBuffer::kCapacity)) {
        if (entry.ends_with(line)) return true;
    }
    return false;
}

class ContextChangeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static const testing::ScopedEnv debug("QUILLSET_LOG", "quillset_core::context=debug");
        static const testing::TempDir logs;
        ASSERT_TRUE(init_logging(logs / "logs").has_value());
    }
    void SetUp() override {
        root_ = fs::canonical(dir_.path());
        project_ = testing::insert_test_project(db_.connection());
    }

    Result<std::optional<PendingChange>> evaluate(std::string_view path) {
        clock_.advance(1s);
        return process_context_file_change(db_.connection(), project_, root_, path, clock_);
    }

    std::optional<FileState> state(const std::string& path) {
        auto found = FileStateRepository::find(db_.connection(), project_, path);
        EXPECT_TRUE(found.has_value());
        return found.value_or(std::nullopt);
    }

    // What a sync leaves: the local content is the base, nothing queued.
    void mark_synced() {
        testing::exec_sql(db_.connection(), "UPDATE file_states SET base_hash = current_local_hash");
        testing::exec_sql(db_.connection(), "DELETE FROM pending_changes");
    }

    std::int64_t rows(std::string_view table) {
        return query_integer(db_.connection(), "SELECT COUNT(*) FROM " + std::string(table));
    }

    testing::TempDir dir_;
    testing::TempDir outside_;
    testing::TempDatabase db_;
    testing::ManualClock clock_;
    fs::path root_;
    std::string project_;
};

TEST_F(ContextChangeTest, EvaluatesAFileThroughItsLife) {
    // A new tracked file.
    write_test_file(root_ / "AGENTS.md", "one");
    const std::string one = hash_bytes_sha256("one");
    auto created = evaluate("AGENTS.md");
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    ASSERT_TRUE(created->has_value());
    EXPECT_EQ((*created)->change_type, ChangeType::Create);
    EXPECT_EQ((*created)->content_hash, one);
    EXPECT_EQ(state("AGENTS.md")->current_local_hash, one);
    EXPECT_EQ(state("AGENTS.md")->base_hash, std::nullopt);
    EXPECT_EQ(rows("tracked_contexts"), 1);
    EXPECT_EQ(rows("context_resources"), 1);

    // Saved unchanged: nothing queued, but the resource row is rewritten.
    auto unchanged = evaluate("AGENTS.md");
    ASSERT_TRUE(unchanged.has_value());
    EXPECT_FALSE(unchanged->has_value());
    EXPECT_TRUE(logged("Discarding no-op file event for AGENTS.md (hash matches)"));
    auto resource = ContextResourceRepository::find(db_.connection(), project_, "AGENTS.md");
    ASSERT_TRUE(resource.has_value() && resource->has_value());
    EXPECT_EQ((*resource)->updated_at, clock_.now());
    EXPECT_EQ((*resource)->content_hash, one);
    EXPECT_EQ((*resource)->size_bytes, 3);

    // Synced, then edited: a modify.
    mark_synced();
    write_test_file(root_ / "AGENTS.md", "two");
    auto modified = evaluate("AGENTS.md");
    ASSERT_TRUE(modified.has_value() && modified->has_value());
    EXPECT_EQ((*modified)->change_type, ChangeType::Modify);
    EXPECT_EQ((*modified)->content_hash, hash_bytes_sha256("two"));

    // Back at the base content: the queued row goes.
    write_test_file(root_ / "AGENTS.md", "one");
    auto reverted = evaluate("AGENTS.md");
    ASSERT_TRUE(reverted.has_value());
    EXPECT_FALSE(reverted->has_value());
    EXPECT_EQ(rows("pending_changes"), 0);

    // Deleted: a delete without hash, and the local hash cleared.
    fs::remove(root_ / "AGENTS.md");
    auto deleted = evaluate("AGENTS.md");
    ASSERT_TRUE(deleted.has_value() && deleted->has_value());
    EXPECT_EQ((*deleted)->change_type, ChangeType::Delete);
    EXPECT_EQ((*deleted)->content_hash, std::nullopt);
    EXPECT_EQ(state("AGENTS.md")->current_local_hash, std::nullopt);
    EXPECT_EQ(state("AGENTS.md")->base_hash, one);
    EXPECT_EQ(rows("tracked_contexts"), 1) << "one row however often the path is evaluated";
}

TEST_F(ContextChangeTest, PathsThatQueueNothingOrFail) {
    // A synced file replaced by a folder is a deletion.
    write_test_file(root_ / ".claude/notes.md", "x");
    ASSERT_TRUE(evaluate(".claude/notes.md").has_value());
    mark_synced();
    fs::remove(root_ / ".claude/notes.md");
    fs::create_directories(root_ / ".claude/notes.md");
    auto folder = evaluate(".claude/notes.md");
    ASSERT_TRUE(folder.has_value() && folder->has_value());
    EXPECT_EQ((*folder)->change_type, ChangeType::Delete);

    const std::int64_t pending = rows("pending_changes");
    const std::int64_t states = rows("file_states");
    // Deleted without ever having a state; untracked; a link; an atomic write's
    // temporary still on disk (caught between its creation and its rename).
    write_test_file(root_ / ".claude/.tmp_quill_Ab12Cd", "x");
    write_test_file(root_ / "docs/readme.md", "x");
    write_test_file(root_ / "AGENTS.md", "x");
    fs::create_symlink(root_ / "AGENTS.md", root_ / "CLAUDE.md");
    for (const char* path : {".claude/never.md", "docs/readme.md", "CLAUDE.md", ".claude/.tmp_quill_Ab12Cd"}) {
        auto result = evaluate(path);
        ASSERT_TRUE(result.has_value()) << path << ": " << result.error().to_string();
        EXPECT_FALSE(result->has_value()) << path;
    }
    EXPECT_TRUE(logged("Ignoring change for untracked context path: docs/readme.md"));
    EXPECT_TRUE(logged("Skipping symlinked context path: " + (root_ / "CLAUDE.md").string()));
    EXPECT_EQ(rows("pending_changes"), pending);
    EXPECT_EQ(rows("file_states"), states);

    // A folder linked to a place outside the project.
    write_test_file(outside_ / "secret-plans.md", "x");
    fs::create_directory_symlink(outside_.path(), root_ / ".claude/linked");
    auto escaped = evaluate(".claude/linked/secret-plans.md");
    ASSERT_FALSE(escaped.has_value());
    EXPECT_EQ(escaped.error(), AppError(ErrorCode::SecurityViolation, "Path escapes project root: .claude/linked/secret-plans.md"));

    auto climbing = evaluate("../x.md");
    ASSERT_FALSE(climbing.has_value());
    EXPECT_EQ(climbing.error(), normalize_relative_path("../x.md").error());
}

}  // namespace
}  // namespace quillset
