// test-label: commands-async
// Incoming remote changes held for review, settled by name through the
// command frame: two installations of one project share one iCloud folder
// root, and the second holds incoming changes for review.
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/common/hashing.hpp"
#include "core/provider/icloud_drive/icloud_paths.hpp"
#include "testing/command_answers.hpp"
#include "testing/command_frame.hpp"
#include "testing/sync_device.hpp"
#include "testing/temp_dir.hpp"
#include "testing/two_device_fixture.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::SyncDevice;
using Files = std::map<std::string, std::string>;

// The map iterates in byte order, '.' before 'A' before 'C', which is also the order the tests
// expect in committedFiles.
const Files kPublished = {
    {"AGENTS.md", "# Agents\nRun the tests.\n"},
    {"CLAUDE.md", "Claude: small commits.\n"},
    {".cursor/rules/style.mdc", "Tabs.\n"},
};

// Device A publishes kPublished into the shared root and device B never syncs by itself, so each
// test starts with three incoming files for B and an empty B folder. Commands run against B only;
// A serves as the source of the store's content.
class RemotePreviewCommandTest : public ::testing::Test {
protected:
    RemotePreviewCommandTest() {
        for (const auto& [path, bytes] : kPublished) a_.write(path, bytes);
        // An EXPECT is used because the ASSERT macros return from the function, which a
        // constructor does not allow. If this sync fails, the test body still runs.
        EXPECT_TRUE(a_.sync().has_value());
    }

    // Every file the shared store holds for the project, manifest included.
    Files store_files() {
        // Keys are relative to the project directory and values are whole file contents, so
        // comparing two snapshots reveals an added, removed or altered file.
        Files files;
        const fs::path dir = icloud_project_dir(root_.path(), a_.key()).value();
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (entry.is_regular_file()) {
                files[fs::relative(entry.path(), dir).generic_string()] = testing::read_test_file(entry.path());
            }
        }
        return files;
    }
    // Takes args by value because it adds B's project id to them; the caller's json, const in some
    // tests, stays as it was. Pass an object, since a string key cannot be set on an array.
    json call(std::string_view name, json args) {
        args["projectId"] = b_.project_id();
        return frame_b_.value(name, args);
    }

    // Declaration order matters: both devices need the root's path and the frame needs B's
    // container, so each member is built after what it uses and destroyed before it.
    testing::TempDir root_;
    SyncDevice a_{testing::icloud_folder_device(root_.path())};
    // PromptAlways is what makes B hold incoming changes; A is created without naming a policy.
    SyncDevice b_{testing::icloud_folder_device(root_.path(), RemoteIngestPolicy::PromptAlways)};
    testing::CommandFrame frame_b_{b_.container()};
};

TEST_F(RemotePreviewCommandTest, ApplyRefusesABadSelectionBeforeWritingAndWithoutOneAppliesEverything) {
    const struct {
        json relative_paths;
        std::string message;
    } refused[] = {
        {json::array(), "No files selected to apply to local disk. Explicit selection is required."},
        {json::array({"AGENTS.md", "CLAUDE.md", "AGENTS.md"}),
         "Duplicate path selected: 'AGENTS.md'. Each selected path must be unique."},
        {json::array({"README.md"}), "Selected path 'README.md' does not match any pending remote update or is stale."},
    };
    // The three cases are an empty list, a path given twice, and a path that is not pending. The
    // folder is checked after each one, so a refusal that had already written a file would show up
    // in its own round.
    for (const auto& item : refused) {
        SCOPED_TRACE(item.relative_paths.dump());
        const json answer = call("apply_remote_preview_to_disk", {{"relativePaths", item.relative_paths}});
        EXPECT_EQ(answer, json({{"code", "VALIDATION_ERROR"}, {"message", item.message}}));
        EXPECT_TRUE(b_.files().empty());
    }

    // A null relativePaths counts as no selection and applies all three files, whereas the empty
    // array above was refused.
    const json applied = call("apply_remote_preview_to_disk", {{"relativePaths", nullptr}});
    EXPECT_EQ(applied["status"], "success") << applied;
    EXPECT_EQ(applied["committedFiles"], json::array({".cursor/rules/style.mdc", "AGENTS.md", "CLAUDE.md"}));
    EXPECT_EQ(applied["message"], "Applied 3 remote preview change(s) to local disk");
    EXPECT_EQ(b_.files(), kPublished);
    EXPECT_EQ(testing::disagreement_with_store(b_), std::nullopt);
    // The sync guard must be released once the answer is out, or later commands for this project
    // would be turned away as busy.
    EXPECT_FALSE(b_.container().is_sync_in_progress(b_.project_id()));
}

TEST_F(RemotePreviewCommandTest, ApplyWritesNothingWhileThePlanHasConflicts) {
    // B has its own CLAUDE.md with other bytes than the published one, which gives exactly one
    // conflict.
    b_.write("CLAUDE.md", "B's own Claude notes\n");

    const json answer = call("apply_remote_preview_to_disk", {{"relativePaths", nullptr}});
    EXPECT_EQ(answer["status"], "conflict") << answer;
    EXPECT_EQ(answer["message"], "Cannot apply remote preview: conflicts detected with local changes");
    // This has to be an ASSERT, because the next line indexes the first element.
    ASSERT_EQ(answer["conflicts"].size(), 1u) << answer;
    EXPECT_EQ(answer["conflicts"][0]["relativePath"], "CLAUDE.md");
    // AGENTS.md and the .cursor rule have no conflict, yet they are not written either: one
    // conflict stops the whole apply.
    EXPECT_EQ(b_.files(), (Files{{"CLAUDE.md", "B's own Claude notes\n"}}));
}

TEST_F(RemotePreviewCommandTest, IngestTwiceKeepsOnePreviewCopyPerPathAndLeavesTheFolderAlone) {
    const Files store_before = store_files();
    // The second round repeats the same ingest and must report the same three files, without
    // adding rows to the index.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const json answer = call("ingest_remote_preview_only", json::object());
        EXPECT_EQ(answer["committedFiles"], json::array({".cursor/rules/style.mdc", "AGENTS.md", "CLAUDE.md"}))
            << answer;
        EXPECT_EQ(answer["message"], "Ingested 3 change(s) into App Preview Mode (local disk untouched)");
    }
    std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>> index;
    for (const ContextResource& row : b_.context_resources()) {
        // Checked before the assignment, which would otherwise overwrite the first entry and hide
        // a duplicate row.
        EXPECT_FALSE(index.contains(row.relative_path)) << row.relative_path;
        index[row.relative_path] = {row.content_hash, row.metadata_json};
    }
    // Compared as text and not as parsed JSON, so key order and spacing count.
    const std::string marker = R"({"origin":"cloud_preview","preview":true})";
    for (const auto& [path, bytes] : kPublished) {
        // For a missing path, operator[] inserts a pair of empty optionals, so this comparison
        // fails. The size check after the loop then catches rows for paths that were never
        // published.
        EXPECT_EQ(index[path], std::make_pair(std::optional(hash_bytes_sha256(bytes)), std::optional(marker))) << path;
    }
    EXPECT_EQ(index.size(), kPublished.size());
    EXPECT_TRUE(b_.files().empty());
    EXPECT_EQ(store_files(), store_before);
}

TEST_F(RemotePreviewCommandTest, ReconciliationSendsABatchOnlyForChangesThatNeedOne) {
    const Files store_before = store_files();
    // Putting off both answers succeeds with empty lists, and neither the store nor B's folder
    // changes.
    const json later = call("resolve_reconciliation_items",
                            {{"resolutions", json::array({{{"relativePath", "AGENTS.md"}, {"choice", "decide_later"}},
                                                          {{"relativePath", "CLAUDE.md"}, {"choice", "decide_later"}}})}});
    EXPECT_EQ(later["status"], "success") << later;
    EXPECT_EQ(later["committedFiles"], json::array());
    EXPECT_EQ(later["deletedFiles"], json::array());
    EXPECT_EQ(store_files(), store_before);
    EXPECT_TRUE(b_.files().empty());

    // The first item is valid and the second lacks its new path. The whole batch is refused, so
    // AGENTS.md is not restored even though it comes first.
    const json no_destination = call(
        "resolve_reconciliation_items",
        {{"resolutions", json::array({{{"relativePath", "AGENTS.md"}, {"choice", "restore_locally"}},
                                      {{"relativePath", "CLAUDE.md"}, {"choice", "apply_move_or_rename"}}})}});
    EXPECT_EQ(no_destination, json({{"code", "VALIDATION_ERROR"},
                                    {"message", "Destination new_path is required for move/rename of 'CLAUDE.md'"}}));
    EXPECT_TRUE(b_.files().empty());

    // In a mixed batch only the restored path is committed; the postponed CLAUDE.md and the
    // .cursor rule, which got no answer, stay out of the folder.
    const json restored = call("resolve_reconciliation_items",
                               {{"resolutions", json::array({{{"relativePath", "AGENTS.md"}, {"choice", "restore_locally"}},
                                                             {{"relativePath", "CLAUDE.md"}, {"choice", "decide_later"}}})}});
    EXPECT_EQ(restored["committedFiles"], json::array({"AGENTS.md"})) << restored;
    EXPECT_EQ(b_.files(), (Files{{"AGENTS.md", kPublished.at("AGENTS.md")}}));
}

TEST_F(RemotePreviewCommandTest, EveryCommandAnswersAlreadySyncingWhileTheProjectIsBusy) {
    // The guard lives until the end of the test, so the project counts as busy for all the calls
    // below.
    auto guard = b_.container().try_begin_sync(b_.project_id());
    ASSERT_TRUE(guard.has_value());
    const Files store_before = store_files();
    // Each call carries the arguments its command requires, so the refusal comes from the busy
    // project and not from argument reading.
    const std::pair<std::string, json> calls[] = {
        {"apply_remote_preview_to_disk", json::object()},
        {"ingest_remote_preview_only", json::object()},
        {"resolve_reconciliation_items",
         {{"resolutions", json::array({{{"relativePath", "AGENTS.md"}, {"choice", "restore_locally"}}})}}},
    };
    for (const auto& [name, args] : calls) {
        EXPECT_EQ(call(name, args), testing::already_syncing_answer(b_.project_id())) << name;
    }
    // A refused command must leave no trace: no files, no index rows, no activity entries and an
    // unchanged store.
    EXPECT_TRUE(b_.files().empty());
    EXPECT_TRUE(b_.context_resources().empty());
    EXPECT_TRUE(b_.activities().empty());
    EXPECT_EQ(store_files(), store_before);
}

}  // namespace
}  // namespace quillset
