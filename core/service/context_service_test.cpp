// test-label: context
#include "core/service/context_service.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "core/platform/file_writer.hpp"
#include "core/platform/planned_write.hpp"
#include "core/storage/repository/context_resource_repo.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/tracked_context_repo.hpp"
#include "testing/eventually.hpp"
#include "testing/failing_put_back.hpp"
#include "testing/recording_launcher.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"
#include "testing/temp_database.hpp"
#include "testing/temp_dir.hpp"
#include "testing/watcher_fixture.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using testing::error_code_of;
using testing::error_of;
using testing::query_integer;
using testing::succeeded;

// Runs the context service's static methods on one temporary project folder and database, then
// checks both sides of the result: the bytes on disk, and the resource rows, tracked rows, file
// states and queued changes. A test seeds its starting point through these helpers or through the
// device, calls the service and reads everything back. The row helpers take the database lock for
// their own duration, so a test that holds the lock must not call them. Tests of plain functions
// and of the folder watcher stand outside the fixture.
class ContextServiceTest : public ::testing::Test {
protected:
    DatabaseHandle& db() { return device_.container().db(); }
    const std::string& project() const { return device_.project_id(); }
    const fs::path& folder() const { return device_.folder(); }

    // The table name is joined into the SQL because SQLite cannot bind a name as a parameter,
    // while the path is bound. The count has no project filter, which is enough here because the
    // fixture works with one project.
    std::int64_t rows(std::string_view table, std::string_view path) {
        auto lock = device_.lock_db();
        return query_integer(lock.connection(),
                             "SELECT COUNT(*) FROM " + std::string(table) + " WHERE relative_path = ?1", path);
    }
    std::vector<TrackedContext> tracked() {
        auto lock = device_.lock_db();
        return TrackedContextRepository::list_for_project(lock.connection(), project()).value();
    }
    std::optional<ContextResource> resource(std::string_view path) {
        auto lock = device_.lock_db();
        return ContextResourceRepository::find(lock.connection(), project(), path).value();
    }
    // Stores the row with the plain file kind whatever its path is, which the cloud-only scan test
    // depends on. An ASSERT that fails in this helper ends the helper and marks the test failed,
    // but the calling test runs on.
    void store_resource(std::string_view path, std::optional<std::string> hash, std::optional<std::int64_t> size,
                        std::optional<std::string> metadata = std::nullopt) {
        auto row = ContextResource::create(project(), path, ContextResourceType::file(), std::move(hash), size,
                                           std::move(metadata));
        auto lock = device_.lock_db();
        ASSERT_TRUE(succeeded(ContextResourceRepository::upsert(lock.connection(), row.value())));
    }
    // The active flag is set after creation, so a test can start from an inactive row and see
    // whether a scan makes it active again.
    void track(std::string_view path, bool active) {
        auto row = TrackedContext::create(project(), path).value();
        row.is_active = active;
        auto lock = device_.lock_db();
        ASSERT_TRUE(succeeded(TrackedContextRepository::insert(lock.connection(), row)));
    }
    // Takes the local path out of the stored project but leaves the folder on disk, so a test can
    // still look there for files that a refused call should not have written.
    void make_cloud_only() {
        Project stored = device_.project();
        stored.local_path.reset();
        device_.update_project(stored);
    }

    testing::SyncDevice device_{testing::SyncDeviceOptions{.provider_type = std::nullopt}};
    // A second folder beside the project, used as the target of a link that leads out of the root.
    testing::TempDir outside_;
};

TEST_F(ContextServiceTest, ValidatesContextPaths) {
    const std::string root = folder().native();
    // The path "linked/AGENTS.md" has no ".." and looks as if it stays inside the root. It leaves
    // the root once the link is followed, so a check of the text alone would let it pass.
    fs::create_directory_symlink(outside_.path(), folder() / "linked");
    struct Case {
        std::string_view path;
        std::optional<std::string> refusal;  // the message, or none for a pass
    };
    // The refused names match as whole path parts and with their case: "Build" and "builds" pass.
    // The files named here are not created, so a pass also shows that a path may be validated
    // before its file exists, as a first save needs.
    const std::vector<Case> cases = {
        {"node_modules/pkg/README.md", "Path 'node_modules/pkg/README.md' resides in a build or dependency directory"},
        {"docs/.DS_Store", "Path 'docs/.DS_Store' resides in a build or dependency directory"},
        {"notes.md~", "Path 'notes.md~' resides in a build or dependency directory"},
        {"Build/notes.md", std::nullopt},
        {"builds/notes.md", std::nullopt},
        {"docs\\guide.md", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto validated = ContextService::validate_context_path(root, c.path);
        if (c.refusal) {
            EXPECT_EQ(error_of(validated), AppError(ErrorCode::ValidationError, *c.refusal));
        } else {
            EXPECT_TRUE(succeeded(validated));
        }
    }
    // The backslash is taken as a separator, so the result has the two parts "docs" and "guide.md"
    // and not one file name containing a backslash.
    EXPECT_EQ(ContextService::validate_context_path(root, "docs\\guide.md").value(), folder() / "docs/guide.md");

    // Through a link to a folder outside the root.
    EXPECT_EQ(error_code_of(ContextService::validate_context_path(root, "linked/AGENTS.md")),
              ErrorCode::SecurityViolation);
    // The normalizer runs before the project folder is looked at.
    for (std::string_view escaping : {"../x.md", "C:/x.md"}) {
        // The root does not exist either, so both checks would fail. A message without "Project
        // root" shows that the path was refused first.
        auto refused = ContextService::validate_context_path("/no/such/project", escaping);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message.find("Project root"), std::string::npos) << refused.error().message;
    }
    EXPECT_EQ(error_of(ContextService::validate_context_path("/no/such/project", "AGENTS.md")),
              AppError::validation("Project root does not exist: /no/such/project"));
}

TEST_F(ContextServiceTest, ReadsThroughThePathCheck) {
    device_.write("AGENTS.md", "# Agents\n");
    // The file exists, so the refusal below comes from the path check on "dist" and not from a
    // failed read.
    device_.write("dist/AGENTS.md", "# Built\n");
    auto read = ContextService::read_context_file(folder().native(), "./AGENTS.md");
    ASSERT_TRUE(succeeded(read));
    EXPECT_EQ(read->relative_path, "AGENTS.md");
    EXPECT_EQ(read->content, "# Agents\n");
    EXPECT_EQ(error_code_of(ContextService::read_context_file(folder().native(), "dist/AGENTS.md")),
              ErrorCode::ValidationError);
}

TEST_F(ContextServiceTest, WritingRecordsThePathOnceAndKeepsASyncedBase) {
    // Three saves under the backslash spelling must meet in the same rows, stored under
    // "docs/new.md". A save that inserted without looking for an earlier row, or kept the spelling
    // it was given, would break the counts of one below.
    for (std::string_view text : {"one", "two", "three"}) {
        ASSERT_TRUE(succeeded(ContextService::write_project_context_file(db(), project(), "docs\\new.md", text)));
    }
    EXPECT_EQ(*device_.read("docs/new.md"), "three");
    EXPECT_EQ(rows("context_resources", "docs/new.md"), 1);
    EXPECT_EQ(rows("tracked_contexts", "docs/new.md"), 1);
    EXPECT_EQ(rows("file_states", "docs/new.md"), 1);
    const FileState fresh = device_.file_state("docs/new.md").value();
    EXPECT_EQ(fresh.current_local_hash, hash_bytes_sha256("three"));
    // The file has not been synchronized, so its state has a local hash and no base.
    EXPECT_EQ(fresh.base_hash, std::nullopt);
    EXPECT_EQ(resource("docs/new.md")->content_hash, hash_bytes_sha256("three"));
    EXPECT_EQ(resource("docs/new.md")->size_bytes, 5);

    // A synchronized file keeps its base, so the edit is a local change, not a conflict.
    const std::string base = device_.write("CLAUDE.md", "synced");
    // Local hash and base start out equal, as after a finished synchronization. The save then
    // moves the local hash alone. If it moved the base too, the edit would no longer show as a
    // difference from the synchronized text.
    device_.add_file_state("CLAUDE.md", base, base, "rev-7");
    ASSERT_TRUE(succeeded(ContextService::write_project_context_file(db(), project(), "CLAUDE.md", "edited")));
    const FileState synced = device_.file_state("CLAUDE.md").value();
    EXPECT_EQ(synced.current_local_hash, hash_bytes_sha256("edited"));
    EXPECT_EQ(synced.base_hash, base);
    EXPECT_EQ(synced.remote_version_id, "rev-7");
    EXPECT_TRUE(synced.last_sync_timestamp.has_value());

    // The kind is the path read as a kind name.
    ASSERT_TRUE(succeeded(ContextService::write_project_context_file(db(), project(), "AGENTS.md", "a")));
    // The match with a kind name ignores case: "Rule" gives the rule kind, while "AGENTS.md"
    // matches no kind and becomes a custom one in lowercase, "agents.md".
    ASSERT_TRUE(succeeded(ContextService::write_project_context_file(db(), project(), "Rule", "r")));
    EXPECT_EQ(resource("AGENTS.md")->resource_type, ContextResourceType::custom("agents.md"));
    EXPECT_EQ(resource("Rule")->resource_type, ContextResourceType::rule());
}

TEST_F(ContextServiceTest, AWriteThatExpectsTheBytesItReadLeavesAFileChangedOrRemovedMeanwhileAlone) {
    const std::string opened = hash_bytes_sha256("as opened");
    struct Case {
        std::string name;
        std::optional<std::string> on_disk;  // none: removed since it was read
        std::optional<std::string> expected;
        std::optional<std::string> refusal;
    };
    // The cases share one file, and each sets the disk anew before its save. The last two differ
    // in the expected hash as well: without one, the save replaces another program's text and does
    // not ask.
    const std::vector<Case> cases{
        {"unchanged", "as opened", opened, std::nullopt},
        {"changed", "from another program", opened, "'AGENTS.md' was changed on disk since it was opened; it was not saved"},
        {"removed", std::nullopt, opened, "'AGENTS.md' was removed on disk since it was opened; it was not saved"},
        {"written over as asked", "from another program", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.on_disk) {
            device_.write("AGENTS.md", *c.on_disk);
        } else {
            fs::remove(folder() / "AGENTS.md");
        }
        const auto written = ContextService::write_project_context_file(db(), project(), "AGENTS.md", "mine", c.expected);
        if (c.refusal) {
            EXPECT_EQ(error_of(written), AppError::conflict(*c.refusal)) << c.name;
            // For the removed file both sides are empty, so this also proves that a refused save
            // does not create the file again.
            EXPECT_EQ(device_.read("AGENTS.md"), c.on_disk) << c.name;
        } else {
            EXPECT_TRUE(succeeded(written)) << c.name;
            EXPECT_EQ(device_.read("AGENTS.md"), "mine") << c.name;
        }
    }
}

// Another writer of the program meets the save between its disk check and its
// write: one that holds the database lock (a copy) waits for the save and adds
// to what it saved; one that writes without it (the sync's download or local
// deletion, a restore) makes the save ask instead of writing over it.
TEST_F(ContextServiceTest, AWriterLandingBetweenTheSavesCheckAndItsWriteIsNeverWrittenOver) {
    using namespace std::chrono_literals;
    const std::string opened = hash_bytes_sha256("as opened\n");
    // The future is declared outside the lambda that fills it. A future from std::async waits in
    // its destructor, so one local to the hook would wait there for the copy, while the copy waits
    // for the database lock held by the save, and neither would finish.
    std::future<Result<CopyResourceResult>> copy;
    struct Case {
        std::string name;
        std::function<void()> writer;  // at the hook
        std::optional<std::string> refusal;
        std::optional<std::string> on_disk;
    };
    const std::vector<Case> cases{
        {"a copy appending to the file",
         [&] {
             // The copy needs its own thread because the hook runs inside the save, on the thread
             // that holds the database lock.
             copy = std::async(std::launch::async, [&] {
                 return ContextService::copy_context_resource(db(), project(), std::nullopt, "AGENTS.md", "copied\n",
                                                              CopyMode::Append);
             });
             // Under way once it waits for the database, or, where the save holds nothing, done.
             ASSERT_TRUE(testing::eventually(
                 [&] { return db().waiting() > 0 || copy.wait_for(0s) == std::future_status::ready; }));
         },
         std::nullopt, "mine\n\ncopied\n"},
        {"the sync's download",
         [&] {
             // Replaces the file on condition that it still has the opened bytes, and does so
             // without the database lock. The save therefore cannot hold this writer off and has
             // to notice the new bytes when it writes.
             auto written = write_file_as_planned(folder(), "AGENTS.md", "from the cloud\n", opened);
             ASSERT_TRUE(written && written->written);
         },
         "'AGENTS.md' was changed on disk since it was opened; it was not saved", "from the cloud\n"},
        {"a restore", [&] { ASSERT_TRUE(succeeded(write_project_file_bytes(folder(), "AGENTS.md", "restored\n"))); },
         "'AGENTS.md' was changed on disk since it was opened; it was not saved", "restored\n"},
        {"the sync's local deletion",
         [&] {
             // The deletion is also bound to the opened bytes. Checking the inner value as well as
             // the result proves that the file was really removed, since a successful call can
             // also report that nothing was done.
             auto gone = remove_file_as_planned(folder(), "AGENTS.md", opened);
             ASSERT_TRUE(gone && *gone);
         },
         "'AGENTS.md' was removed on disk since it was opened; it was not saved", std::nullopt},
    };
    for (const Case& c : cases) {
        // Puts the opened bytes back, so that the first disk check of the save passes and the
        // change comes from the hook.
        device_.write("AGENTS.md", "as opened\n");
        SaveHooks hooks;
        hooks.between_check_and_write = c.writer;
        const auto saved = ContextService::write_project_context_file(db(), project(), "AGENTS.md", "mine\n", opened,
                                                                      SystemClock::instance(), hooks);
        // The copy finishes after the save, so it has to be awaited before the file is read below.
        // Calling get() leaves the future invalid, which makes the later cases, where no copy is
        // started, skip this step.
        if (copy.valid()) {
            EXPECT_TRUE(succeeded(copy.get())) << c.name;
        }
        if (c.refusal) {
            EXPECT_EQ(error_of(saved), AppError::conflict(*c.refusal)) << c.name;
        } else {
            EXPECT_TRUE(succeeded(saved)) << c.name;
        }
        // In the copy case the save goes first and the append works on its result: "mine\n", a
        // blank line, then "copied\n". Had the copy read the old bytes, "as opened" would show up
        // here.
        EXPECT_EQ(device_.read("AGENTS.md"), c.on_disk) << c.name;
    }
}

// Another program writes the file in the very moment of the save, and what
// it wrote cannot be put back: the save's text is on disk, so the save is
// recorded and says so, naming where the other program's bytes are.
TEST_F(ContextServiceTest, ASaveWhosePutBackFailedSaysItSavedAndNamesWhereTheOtherBytesAre) {
    const std::string opened = device_.write("docs/AGENTS.md", "as opened\n");
    device_.add_file_state("docs/AGENTS.md", opened, opened);
    // The hooks hold a plain pointer to this object, so it has to outlive the save.
    const testing::PutBackFails operations;
    SaveHooks hooks;
    // This write comes after the disk check has passed, so the other program's bytes are first met
    // while the file is being swapped in. The staged operations then make putting them back fail.
    hooks.between_check_and_write = [&] { device_.write("docs/AGENTS.md", "another program\n"); };
    hooks.write_operations = &operations;

    const auto saved = ContextService::write_project_context_file(db(), project(), "docs/AGENTS.md", "mine\n",
                                                                  opened, SystemClock::instance(), hooks);

    EXPECT_EQ(device_.read("docs/AGENTS.md"), "mine\n");
    // The name of the kept file is not known beforehand, so it is found as the one other file in
    // the folder and then compared with the name in the message.
    std::vector<std::string> beside;
    for (const auto& [path, text] : device_.files()) {
        if (path != "docs/AGENTS.md") beside.push_back(path);
    }
    // Stops the test here if the count is wrong, because the lines below index the first entry.
    ASSERT_EQ(beside.size(), 1u);
    EXPECT_EQ(device_.read(beside[0]), "another program\n");
    EXPECT_EQ(error_of(saved), AppError::conflict("'docs/AGENTS.md' changed on disk meanwhile: the saved text is in "
                                                  "place and the changed file was kept beside it as '" +
                                                  beside[0] + "'"));
    // The call returned an error, yet the rows must describe the saved text, because that is what
    // is on disk. With the old hash left in place, the index would disagree with the file. The
    // base stays at the opened bytes, so the save still counts as a local change.
    EXPECT_EQ(device_.file_state("docs/AGENTS.md")->current_local_hash, hash_bytes_sha256("mine\n"));
    EXPECT_EQ(device_.file_state("docs/AGENTS.md")->base_hash, opened);
    EXPECT_EQ(resource("docs/AGENTS.md")->content_hash, hash_bytes_sha256("mine\n"));
}

TEST_F(ContextServiceTest, AMalformedExpectedHashIsABadArgumentAndNothingIsWritten) {
    device_.write("AGENTS.md", "as opened");
    const std::string hash = hash_bytes_sha256("as opened");
    std::string upper = hash;
    // The lambda takes an unsigned char because std::toupper is undefined for negative values,
    // which a plain char can have.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // The malformed values include hashes of 63 and 65 digits, one that starts with the non-hex
    // letter "z", one in uppercase and one with an algorithm prefix. They must fail as bad
    // arguments. Compared as ordinary hashes they would simply not match, and the caller would be
    // told that the file had changed on disk.
    for (const std::string& malformed : {std::string(), hash.substr(1), hash + "0", "z" + hash.substr(1), upper,
                                         "sha256:" + hash}) {
        const auto written = ContextService::write_project_context_file(db(), project(), "AGENTS.md", "mine", malformed);
        EXPECT_EQ(error_of(written),
                  AppError::validation("expectedContentHash '" + malformed +
                                       "' is not a SHA-256 hash of 64 lowercase hex digits"))
            << malformed;
        EXPECT_EQ(device_.read("AGENTS.md"), "as opened") << malformed;
    }
}

TEST_F(ContextServiceTest, WritingClearsAPreviewMark) {
    // The mark is seeded on a row with neither hash nor size, as for a file known to the index but
    // not yet saved here. Saving real text must remove it, or the file would still count as a
    // preview.
    store_resource("AGENTS.md", std::nullopt, std::nullopt, R"({"preview":true})");
    ASSERT_TRUE(succeeded(ContextService::write_project_context_file(db(), project(), "AGENTS.md", "x")));
    EXPECT_EQ(resource("AGENTS.md")->metadata_json, std::nullopt);
}

TEST_F(ContextServiceTest, CloudOnlyWorkspacesAreRefusedBeforeAnyWork) {
    make_cloud_only();
    // The path would be refused on its own account as well, so this message shows that the missing
    // local folder is noticed before the path is examined.
    EXPECT_EQ(error_of(ContextService::write_project_context_file(db(), project(), "../escape.md", "x")),
              AppError::validation("Cannot write context file for cloud-only project without local path"));
    EXPECT_EQ(error_of(ContextService::delete_project_context_file(db(), project(), "AGENTS.md")),
              AppError::validation("Cannot delete file for cloud-only workspace without local folder"));
    EXPECT_EQ(error_of(ContextService::get_project_context_insight(db(), project(), "AGENTS.md")),
              AppError::validation("Cannot get insight for cloud-only project without local files"));
    EXPECT_TRUE(device_.files().empty());

    // A well-formed id that no project has, so the lookup itself fails and not the reading of the
    // id.
    const std::string unknown = "0b7e4f0e-8d9c-4c51-9a43-5d8e6f1a2b3c";
    EXPECT_EQ(error_of(ContextService::write_project_context_file(db(), unknown, "AGENTS.md", "x")),
              AppError(ErrorCode::NotFound, "Project not found with ID '" + unknown + "'"));
}

TEST_F(ContextServiceTest, DeletingQueuesADeleteAndKeepsTheBase) {
    const std::string hash = device_.write("AGENTS.md", "text");
    device_.add_file_state("AGENTS.md", hash, hash);
    store_resource("AGENTS.md", hash, 4);
    // A change is already waiting for the same path. The delete must be added beside it and not
    // replace it, which gives the two rows counted below.
    device_.add_pending("AGENTS.md", ChangeType::Modify, hash);

    ASSERT_TRUE(succeeded(ContextService::delete_project_context_file(db(), project(), "AGENTS.md")));
    EXPECT_FALSE(device_.read("AGENTS.md").has_value());
    EXPECT_EQ(resource("AGENTS.md"), std::nullopt);
    const FileState state = device_.file_state("AGENTS.md").value();
    // Clearing the local hash while keeping the base records that a synchronized file is now gone
    // locally. With the base lost as well, the state could not be told from that of a file that
    // was never synchronized.
    EXPECT_EQ(state.current_local_hash, std::nullopt);
    EXPECT_EQ(state.base_hash, hash);
    const auto queued = device_.pending();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(std::ranges::count(queued, ChangeType::Delete, &PendingChange::change_type), 1);
    for (const PendingChange& row : queued) {
        if (row.change_type == ChangeType::Delete) {
            // A delete has no content, so its row carries no hash, unlike the modify row beside
            // it.
            EXPECT_EQ(row.content_hash, std::nullopt);
        }
    }

    // Missing on disk: refused with every row left as it was.
    EXPECT_EQ(error_code_of(ContextService::delete_project_context_file(db(), project(), "AGENTS.md")),
              ErrorCode::NotFound);
    // The failed delete must not queue another row, so the count stays at two.
    EXPECT_EQ(device_.pending().size(), 2u);

    // Restored and deleted again: a second delete row.
    device_.write("AGENTS.md", "back");
    ASSERT_TRUE(succeeded(ContextService::delete_project_context_file(db(), project(), "AGENTS.md")));
    EXPECT_EQ(device_.pending().size(), 3u);
    EXPECT_EQ(rows("tracked_contexts", "AGENTS.md"), 0);  // never tracked, and delete adds none
}

TEST_F(ContextServiceTest, InsightReadsTheWholeFileAndRelatesTrackedPaths) {
    device_.write(".cursor/rules/api.mdc", "---\nalwaysApply: true\n---\n# API\n");
    // Both tracked paths lie in the same folder, and one is the file being asked about. It must
    // not be listed as related to itself, so one related path is expected.
    track(".cursor/rules/style.mdc", true);
    track(".cursor/rules/api.mdc", true);
    auto insight = ContextService::get_project_context_insight(db(), project(), ".cursor\\rules\\api.mdc");
    ASSERT_TRUE(succeeded(insight));
    EXPECT_EQ(insight->relative_path, ".cursor/rules/api.mdc");
    EXPECT_EQ(insight->related_files, std::vector<std::string>{".cursor/rules/style.mdc"});
    EXPECT_TRUE(insight->is_explicit_config);

    // The two last bytes cannot occur in UTF-8. The insight fails on them and does not substitute
    // characters, so a caller gets no statistics for text that is not in the file.
    device_.write("bad.md", std::string("ok\xff\xfe", 4));
    EXPECT_EQ(error_of(ContextService::get_project_context_insight(db(), project(), "bad.md")),
              AppError(ErrorCode::IoError, "Failed to read context file for insight: stream did not contain valid UTF-8"));
    EXPECT_EQ(error_code_of(ContextService::get_project_context_insight(db(), project(), "missing.md")),
              ErrorCode::IoError);
    // Large files are read whole: the reader's size limit does not apply.
    device_.write("big.md", std::string(3 * 1024 * 1024, 'w'));
    auto big = ContextService::get_project_context_insight(db(), project(), "big.md");
    ASSERT_TRUE(succeeded(big));
    EXPECT_EQ(big->stats.char_count, 3u * 1024 * 1024);
}

TEST_F(ContextServiceTest, RevealsThroughTheLauncher) {
    // Records what would be shown, so the test opens no window and can check the exact addresses.
    testing::RecordingLauncher launcher;
    device_.write("docs/a.md", "a");
    ASSERT_TRUE(succeeded(ContextService::reveal_in_file_manager(folder().native(), "docs\\a.md", launcher)));
    ASSERT_TRUE(succeeded(ContextService::reveal_in_file_manager(folder().native(), std::nullopt, launcher)));
    ASSERT_EQ(launcher.shown.size(), 2u);
    EXPECT_EQ(launcher.shown[0], std::vector<std::string>{"file://" + (folder() / "docs/a.md").native()});
    // With no relative path the folder itself is shown.
    EXPECT_EQ(launcher.shown[1], std::vector<std::string>{"file://" + folder().native()});
    EXPECT_TRUE(launcher.opened.empty());

    EXPECT_EQ(error_of(ContextService::reveal_in_file_manager("/no/such/folder", "a.md", launcher)),
              AppError::validation("Project directory does not exist: /no/such/folder"));
    // The count is unchanged, so the missing folder was refused before the launcher was called.
    EXPECT_EQ(launcher.shown.size(), 2u);
}

TEST_F(ContextServiceTest, DetectsPresetsOnlyInFolders) {
    device_.write("CLAUDE.md", "c");
    auto presets = ContextService::detect_context_presets(folder().native());
    ASSERT_TRUE(succeeded(presets));
    // The folder holds a single context file and five presets come back, so the list is not
    // limited to presets whose files are present.
    EXPECT_EQ(presets->size(), 5u);
    // A missing path and an existing regular file get the same refusal, so testing for existence
    // alone would not be enough.
    for (const std::string& path : std::vector<std::string>{"/no/such/folder", (folder() / "CLAUDE.md").native()}) {
        EXPECT_EQ(error_of(ContextService::detect_context_presets(path)),
                  AppError::validation("Invalid project directory: " + path));
    }
}

TEST(StaleRemoteVersionErrorTest, WritesTheActualRevisionInItsDebugForm) {
    const std::string prefix = "Stale remote version token for 'AGENTS.md': expected '12', but remote is rev=";
    // The quotes around the revision belong to the message and enclose its written form, so a
    // missing revision reads 'None' and revision 13 reads 'Some("13")'.
    EXPECT_EQ(ContextService::stale_remote_version_error("AGENTS.md", "12", std::nullopt),
              AppError(ErrorCode::ConflictError, prefix + "'None'"));
    EXPECT_EQ(ContextService::stale_remote_version_error("AGENTS.md", "12", "13"),
              AppError(ErrorCode::ConflictError, prefix + R"('Some("13")')"));
    // A quote and a line break inside the revision are written as \" and \n, so the message stays
    // on one line and the end of the value remains clear.
    EXPECT_EQ(ContextService::stale_remote_version_error("AGENTS.md", "12", "a\"b\nc").message,
              prefix + R"('Some("a\"b\nc")')");
}

TEST_F(ContextServiceTest, ProjectScanBringsTheIndexInLineWithTheFolder) {
    device_.write("AGENTS.md", "agents");
    device_.write("CLAUDE.md", "claude");
    // The seeded rows cover what a scan has to settle: "AGENTS.md" is on disk but marked as
    // preview and inactive, "CLAUDE.md" is on disk without rows, and "old.md" has rows without a
    // file.
    store_resource("AGENTS.md", std::nullopt, std::nullopt, R"({"preview": true})");
    track("AGENTS.md", false);
    store_resource("old.md", "0000000000000000000000000000000000000000000000000000000000000000", 3);
    track("old.md", true);
    device_.add_file_state("old.md", std::nullopt, std::nullopt);

    auto scanned = ContextService::scan_project_context(db(), project(), std::nullopt);
    ASSERT_TRUE(succeeded(scanned));
    ASSERT_EQ(scanned->resources.size(), 2u);

    std::vector<std::string> indexed;
    for (const ContextResource& row : device_.context_resources()) {
        indexed.push_back(row.relative_path);
        EXPECT_EQ(row.metadata_json, std::nullopt) << row.relative_path;
        EXPECT_TRUE(row.is_active);
    }
    EXPECT_EQ(indexed, (std::vector<std::string>{"AGENTS.md", "CLAUDE.md"}));
    const auto tracking = tracked();
    ASSERT_EQ(tracking.size(), 2u);
    EXPECT_EQ(tracking[0].relative_path, "AGENTS.md");
    EXPECT_TRUE(tracking[0].is_active);
    EXPECT_EQ(tracking[1].relative_path, "CLAUDE.md");
    // Pruning takes the resource and tracked rows of "old.md" but leaves its file state, which
    // untracking would remove too.
    EXPECT_TRUE(device_.file_state("old.md").has_value());

    // A folder without context files prunes every row.
    device_.remove("AGENTS.md");
    device_.remove("CLAUDE.md");
    scanned = ContextService::scan_project_context(db(), project(), std::nullopt);
    ASSERT_TRUE(succeeded(scanned));
    EXPECT_TRUE(scanned->resources.empty());
    EXPECT_TRUE(device_.context_resources().empty());
    EXPECT_TRUE(tracked().empty());
}

TEST_F(ContextServiceTest, AProjectScanEnrolsInShortHoldsEachLeavingEveryFileEnrolledWholeOrNotYet) {
    // Enough files that the enrolment has to be split over several holds of the lock. Done in a
    // single hold, the reader could see counts of 0 or 1,000 and nothing between, and the last
    // check would fail.
    constexpr int kFiles = 1'000;
    for (int i = 0; i < kFiles; ++i) device_.write(".agents/rule-" + std::to_string(i) + ".md", "rule");

    // Another user of the database meanwhile: it gets in between the holds, and
    // always finds each file with both of its rows or with neither.
    std::atomic<bool> done = false;
    // Filled by the reader thread and read here after the join, so it needs no lock of its own.
    // The flag is atomic because both threads use it at the same time.
    std::vector<std::pair<std::int64_t, std::int64_t>> seen;
    std::thread reader([&] {
        while (!done) {
            // Both counts are taken under one hold. With a hold for each, the scan could add files
            // between them and the numbers would differ without any file being half enrolled.
            auto lock = device_.lock_db();
            seen.emplace_back(query_integer(lock.connection(), "SELECT COUNT(*) FROM context_resources"),
                              query_integer(lock.connection(), "SELECT COUNT(*) FROM tracked_contexts"));
        }
    });
    auto scanned = ContextService::scan_project_context(db(), project(), std::nullopt);
    // The reader is stopped and joined before the result is asserted. A failed ASSERT returns from
    // the test, and destroying a thread that has not been joined ends the whole program.
    done = true;
    reader.join();
    ASSERT_TRUE(succeeded(scanned));
    EXPECT_EQ(device_.context_resources().size(), static_cast<std::size_t>(kFiles));
    bool saw_part = false;
    for (const auto& [resources, tracking] : seen) {
        EXPECT_EQ(resources, tracking);
        saw_part = saw_part || (resources > 0 && resources < kFiles);
    }
    EXPECT_TRUE(saw_part);
}

TEST_F(ContextServiceTest, ProjectScanDropsQueuedChangesThatNoLongerStandAndABackupIsNoContext) {
    const std::string agents = device_.write("AGENTS.md", "agents");
    device_.add_file_state("AGENTS.md", agents, agents);
    // The file on disk equals its base, so there is nothing left to send and this modify must go.
    device_.add_pending("AGENTS.md", ChangeType::Modify, hash_bytes_sha256("an edit undone since"));
    device_.write("CLAUDE.md", "back");
    // The file is back on disk, so the queued delete no longer holds and must go too.
    device_.add_pending("CLAUDE.md", ChangeType::Delete, std::nullopt);
    const std::string gemini = device_.write("GEMINI.md", "edited");
    device_.add_file_state("GEMINI.md", hash_bytes_sha256("base"), hash_bytes_sha256("base"));
    // The queued hash is the one on disk and differs from the base, so this change still stands
    // and is the one kept.
    device_.add_pending("GEMINI.md", ChangeType::Modify, gemini);
    device_.write("AGENTS.md.bak.1767225600", "moved aside");

    ContextSelection everything;
    // The widest selection, with the default exclusions off, so the backup file is left out by a
    // rule of the scan itself and not by the patterns.
    everything.include_patterns = {"**/*"};
    everything.include_default_build_exclusions = false;
    auto scanned = ContextService::scan_project_context(db(), project(), everything);
    ASSERT_TRUE(succeeded(scanned));
    std::vector<std::string> found;
    for (const ScannedResource& resource : scanned->resources) found.push_back(resource.relative_path);
    EXPECT_EQ(found, (std::vector<std::string>{"AGENTS.md", "CLAUDE.md", "GEMINI.md"}));
    std::vector<std::string> queued;
    for (const PendingChange& change : device_.pending()) queued.push_back(change.relative_path);
    EXPECT_EQ(queued, std::vector<std::string>{"GEMINI.md"});
}

TEST_F(ContextServiceTest, CloudOnlyScanAnswersTheStoredRowsClassifiedByPath) {
    store_resource("AGENTS.md", hash_bytes_sha256("a"), 10);
    // A row without hash or size has to be answered as well. The scan result has no empty state
    // for these fields, so they become an empty text and 0.
    store_resource("notes.md", std::nullopt, std::nullopt);
    store_resource(".cursor/rules/style.mdc", std::nullopt, 4);
    store_resource(".claude/skills/review/SKILL.md", std::nullopt, 4);
    make_cloud_only();
    auto scanned = ContextService::scan_project_context(db(), project(), std::nullopt);
    ASSERT_TRUE(succeeded(scanned));
    EXPECT_EQ(scanned->project_root, "");
    ASSERT_EQ(scanned->resources.size(), 4u);
    std::map<std::string, ContextResourceType> kinds;
    // The helper stored these rows with the file kind, so the rule and skill kinds expected below
    // can come only from the paths.
    for (const auto& resource : scanned->resources) kinds.emplace(resource.relative_path, resource.resource_type);
    // The kinds a scan of the folder gives, whatever kind the rows were stored with.
    EXPECT_EQ(kinds, (std::map<std::string, ContextResourceType>{
                         {"AGENTS.md", ContextResourceType::file()},
                         {"notes.md", ContextResourceType::file()},
                         {".cursor/rules/style.mdc", ContextResourceType::rule()},
                         {".claude/skills/review/SKILL.md", ContextResourceType::skill()},
                     }));
    const auto notes = std::ranges::find(scanned->resources, "notes.md", &ScannedResource::relative_path);
    EXPECT_EQ(notes->content_hash, "");
    EXPECT_EQ(notes->size_bytes, 0u);
    EXPECT_EQ(scanned->total_files, 4u);
    // The sum is 10 + 0 + 4 + 4, with the missing size counted as 0.
    EXPECT_EQ(scanned->total_bytes, 18u);
    EXPECT_EQ(device_.context_resources().size(), 4u);
    EXPECT_TRUE(tracked().empty());
}

TEST_F(ContextServiceTest, UntrackingForgetsThePathWithoutLookingUpTheProject) {
    device_.write("AGENTS.md", "a");
    store_resource("AGENTS.md", std::nullopt, std::nullopt);
    track("AGENTS.md", true);
    device_.add_file_state("AGENTS.md", std::nullopt, std::nullopt);
    device_.add_pending("AGENTS.md", ChangeType::Create, std::nullopt);

    ASSERT_TRUE(succeeded(ContextService::untrack_context_path(db(), project(), "AGENTS.md")));
    EXPECT_EQ(rows("tracked_contexts", "AGENTS.md"), 0);
    EXPECT_EQ(rows("context_resources", "AGENTS.md"), 0);
    EXPECT_EQ(rows("file_states", "AGENTS.md"), 0);
    // The queued change outlives the untracking, which clears the tracked row, the resource row
    // and the file state. The file on disk is not touched either.
    EXPECT_EQ(rows("pending_changes", "AGENTS.md"), 1);
    EXPECT_TRUE(device_.read("AGENTS.md").has_value());

    const std::string unknown = "0b7e4f0e-8d9c-4c51-9a43-5d8e6f1a2b3c";
    EXPECT_TRUE(succeeded(ContextService::untrack_context_path(db(), unknown, "AGENTS.md")));
    // The same id makes a scan fail, which shows that the project really is unknown and that
    // untracking succeeded without looking it up.
    EXPECT_EQ(error_code_of(ContextService::scan_project_context(db(), unknown, std::nullopt)), ErrorCode::NotFound);

    // Refused before the lock is taken: holding it here would deadlock otherwise.
    auto held = device_.lock_db();
    EXPECT_FALSE(ContextService::untrack_context_path(db(), project(), "../notes.md").has_value());
}

TEST_F(ContextServiceTest, FolderScanNeedsAFolder) {
    device_.write("AGENTS.md", "a");
    auto scanned = ContextService::scan_path_context(folder().native(), std::nullopt);
    ASSERT_TRUE(succeeded(scanned));
    EXPECT_EQ(scanned->resources.size(), 1u);
    const std::string file = (folder() / "AGENTS.md").native();
    EXPECT_EQ(error_of(ContextService::scan_path_context(file, std::nullopt)),
              AppError::validation("Path does not exist or is not a directory: " + file));
}

TEST(ContextServiceWatcherTest, AnInAppSaveQueuesNothingAndAnOutsideEditQueuesAModify) {
    testing::WatcherFixture fixture;
    const fs::path folder = fixture.at("project");
    const std::string id = fixture.add_watched_project(folder);
    testing::write_test_file(folder / "AGENTS.md", "one");
    // The first flush lets the watcher record the new file, so that a file state exists for the
    // update below.
    ASSERT_TRUE(succeeded(fixture.flush_settled()));
    {
        // The block makes the file look synchronized, with its base equal to its local hash and
        // nothing queued. Its end releases the lock, which the save below has to take for itself.
        auto lock = fixture.db().lock();
        testing::exec_sql(lock.connection(), "UPDATE file_states SET base_hash = current_local_hash");
        testing::exec_sql(lock.connection(), "DELETE FROM pending_changes");
    }

    ASSERT_TRUE(succeeded(ContextService::write_project_context_file(fixture.db(), id, "AGENTS.md", "two")));
    // The watcher meets "two" on disk after the save has already recorded that hash, so it finds
    // nothing new to queue. A save that wrote the file without updating the state would be
    // reported here as an outside edit.
    auto saved = fixture.flush_settled();
    ASSERT_TRUE(succeeded(saved));
    EXPECT_TRUE(saved->empty());

    // This write goes past the service, so the recorded hash is still that of "two" and the
    // difference on disk is queued as a modify.
    testing::write_test_file(folder / "AGENTS.md", "three");
    auto edited = fixture.flush_settled();
    ASSERT_TRUE(succeeded(edited));
    ASSERT_EQ(edited->size(), 1u);
    EXPECT_EQ(edited->front().change_type, ChangeType::Modify);
    EXPECT_EQ(edited->front().content_hash, hash_bytes_sha256("three"));
}

}  // namespace
}  // namespace quillset
