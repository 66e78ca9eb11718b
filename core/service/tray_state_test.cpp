// test-label: container
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "core/common/json/codec.hpp"
#include "core/service/core_service_container.hpp"
#include "core/service/diagnostics_service.hpp"
#include "core/service/sync/halted_conflicts.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"
#include "core/storage/repository/project_repo.hpp"
#include "core/storage/repository/sync_activity_repo.hpp"
#include "testing/in_memory_provider.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"
#include "testing/temp_database.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

using testing::error_code_of;
using testing::succeeded;
using testing::SyncDevice;
using testing::TempDatabase;
using testing::TempDir;

// Where a project's deadline falls against the case's `now`: unset, 60 seconds before, a day
// after, or exactly on it. Going by the expected values below, only Future can make a project
// count as paused.
enum class Pause { None, Past, Future, Now };
// Conflict: the conflict a halted sync met on AGENTS.md stands and the file's base
// is still the one the halt saw; the history's later success lines settle nothing.
enum class Files { Clean, Conflict, LocalEdit, EditedNeverUploaded, HaltResolved, HaltThenSynced };

// One project as stage() writes it: its pause, queued changes and file state.
struct StagedProject {
    // The defaults describe a project with no deadline, no queued changes and no file state row,
    // so a bare `{}` in the table stages a project that must come out as Synced.
    Pause pause = Pause::None;
    int pending = 0;
    Files files = Files::Clean;
};

// One row of the table: `projects` is what gets staged, and the fields after it are what the
// snapshot must report. `states` needs one entry per project, in the same order, because it is
// compared as a whole vector.
struct TrayCase {
    const char* name;
    std::vector<StagedProject> projects;
    std::vector<TraySyncState> states;
    TraySyncState aggregate;
    std::string label;
    std::uint64_t total_pending;
    std::uint64_t total_conflicts;
    // Checked against the snapshot's own flag and also against the flag of each project entry. A
    // project with a future deadline is therefore expected to report false while another project
    // is unpaused.
    bool all_paused;
};

// Two unequal hashes of 64 characters. A file state holding B over a base of A reads as edited
// since its last sync, and one holding B over B reads as settled.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

// Writes one project with its queue, file state and sync history straight through the
// repositories. Failures are thrown instead of asserted, because a fatal gtest assertion would
// only leave this helper and let the test carry on with half-staged data. `index` makes the path
// unique and sets the creation time.
void stage(sqlite::Connection& connection, const StagedProject& staged, int index, Timestamp now) {
    auto project = Project::create(std::nullopt, "/projects/p" + std::to_string(index), std::nullopt);
    if (!project) throw std::runtime_error("project");
    // Project 0 is created at now minus 100 seconds and project 1 at now minus 99, so the order
    // does not depend on how quickly the inserts follow each other.
    project->created_at = now.plus_seconds(index - 100);  // creation order is list order
    switch (staged.pause) {
        case Pause::None: break;
        case Pause::Past: project->paused_until = now.plus_seconds(-60); break;
        case Pause::Future: project->paused_until = now.plus_seconds(86'400); break;
        case Pause::Now: project->paused_until = now; break;
    }
    if (!ProjectRepository::insert(connection, *project)) throw std::runtime_error("insert");
    // Each change gets its own path, f0.md, f1.md and so on, so a count of 3 means three different
    // files. None of them is AGENTS.md, which keeps the queue independent of the file state
    // written below.
    for (int i = 0; i < staged.pending; ++i) {
        auto change = PendingChange::create(project->id, "f" + std::to_string(i) + ".md", ChangeType::Modify, kHashA);
        if (!change || !PendingQueueRepository::insert(connection, *change)) throw std::runtime_error("pending");
    }
    if (staged.files == Files::Clean) return;
    // Synced with base A, then edited here to B (or, resolved, based on B).
    const bool never_uploaded = staged.files == Files::EditedNeverUploaded;
    // HaltResolved is the one kind whose base has moved to B. The conflict recorded further down
    // still names A as its base, and that mismatch is what marks it as resolved.
    const std::string base = staged.files == Files::HaltResolved ? kHashB : kHashA;
    // EditedNeverUploaded has the same hashes as LocalEdit. The two differ only in the missing
    // "v1".
    auto state = FileState::create(project->id, "AGENTS.md", kHashB, base,
                                   never_uploaded ? std::nullopt : std::optional<std::string>("v1"), std::nullopt);
    if (!state || !FileStateRepository::upsert(connection, *state)) throw std::runtime_error("state");
    // These two kinds stop with a local hash that differs from the base but with no halt on
    // record, which must not be enough to count as a conflict.
    if (staged.files == Files::LocalEdit || never_uploaded) return;
    // Adds one history line. The creation time is overwritten so that the lines have a fixed
    // order, a larger `seconds_ago` being older.
    const auto record = [&](SyncActivityStatus status, std::optional<std::string> details, int seconds_ago) {
        auto activity = SyncActivity::create(project->id, status, "Sync halted", std::move(details));
        if (!activity) throw std::runtime_error("activity");
        activity->created_at = now.plus_seconds(-seconds_ago);
        if (!SyncActivityRepository::insert(connection, *activity)) throw std::runtime_error("activity insert");
    };
    // Base A, local B and remote c all differ, so both sides moved away from the common base.
    SyncConflict conflict{.relative_path = "AGENTS.md", .base_hash = kHashA, .local_hash = kHashB,
                          .remote_hash = std::string(64, 'c'), .reason = ConflictKind::DivergentModifications,
                          .message = "changed on both sides"};
    // The history runs success, conflict, failure, success, at 30, 20, 10 and 5 seconds ago.
    // Because the newest line is a success, code that judged a project by its latest activity
    // would miss the conflict that still stands.
    record(SyncActivityStatus::Success, std::nullopt, 30);
    record(SyncActivityStatus::Conflict, json::write_compact(std::vector<SyncConflict>{conflict}).value(), 20);
    record(SyncActivityStatus::Failed, std::nullopt, 10);
    record(SyncActivityStatus::Success, std::nullopt, 5);
    // A completed sync settled the halt; a copy's success line, say, did not.
    if (staged.files == Files::HaltThenSynced) return;
    // Conflict and HaltResolved both get here and differ only in the file's base. The time given
    // is that of the conflict line, 20 seconds ago, so the success line at 5 seconds is later than
    // the halt and must still not clear it.
    if (!halted_conflicts::stand(connection, project->id, {conflict}, now.plus_seconds(-20))) {
        throw std::runtime_error("stand");
    }
}

// Stages each case in a database of its own, takes one snapshot through the container and compares
// states, totals, label and flags.
TEST(TrayMenuStateTest, SnapshotStatesTotalsAndLabels) {
    using enum TraySyncState;
    // Together the rows fix the precedence of the aggregate: Conflict, then Paused if all projects
    // are paused, then Pending, then Synced. The label counts only what won, while the totals keep
    // both counts. With 3 queued changes and a conflict in one project and 2 changes in another,
    // the label reads "1 conflict detected" and the pending total is 3 + 2 = 5.
    const std::vector<TrayCase> cases = {
        {"no projects", {}, {}, Synced, "No projects tracked", 0, 0, false},
        {"all synced", {{}, {Pause::Past}}, {Synced, Synced}, Synced, "\u25CF All Synced", 0, 0, false},
        {"one paused, one not",
         {{Pause::Future}, {}},
         {Synced, Synced},
         Synced,
         "\u25CF All Synced",
         0,
         0,
         false},
        {"all paused with changes queued",
         {{Pause::Future, 2}, {Pause::Future, 1}},
         {Paused, Paused},
         Paused,
         "\u23F8 Sync Paused",
         3,
         0,
         true},
        {"a deadline of now is no pause", {{Pause::Now}}, {Synced}, Synced, "\u25CF All Synced", 0, 0, false},
        {"conflict beats paused",
         {{Pause::Future, 0, Files::Conflict}},
         {Conflict},
         Conflict,
         "! 1 conflict detected",
         0,
         1,
         true},
        {"one conflict beside pending",
         {{Pause::None, 3, Files::Conflict}, {Pause::None, 2}},
         {Conflict, Pending},
         Conflict,
         "! 1 conflict detected",
         5,
         1,
         false},
        {"two conflicts",
         {{Pause::None, 0, Files::Conflict}, {Pause::None, 0, Files::Conflict}},
         {Conflict, Conflict},
         Conflict,
         "! 2 conflicts detected",
         0,
         2,
         false},
        {"one pending change", {{Pause::None, 1}, {}}, {Pending, Synced}, Pending, "\u2191 1 pending change", 1, 0,
         false},
        {"two pending changes", {{Pause::None, 1}, {Pause::None, 1}}, {Pending, Pending}, Pending,
         "\u2191 2 pending changes", 2, 0, false},
        {"an edit of a synced file is pending, never a conflict",
         {{Pause::None, 1, Files::LocalEdit}},
         {Pending},
         Pending,
         "\u2191 1 pending change",
         1,
         0,
         false},
        {"a halt's conflict resolved since, or followed by a completed sync, is over",
         {{Pause::None, 0, Files::HaltResolved}, {Pause::None, 1, Files::HaltThenSynced}},
         {Synced, Pending},
         Pending,
         "\u2191 1 pending change",
         1,
         0,
         false},
        {"an edit never uploaded is no conflict",
         {{Pause::None, 0, Files::EditedNeverUploaded}},
         {Synced},
         Synced,
         "\u25CF All Synced",
         0,
         0,
         false},
    };
    for (const TrayCase& tray : cases) {
        SCOPED_TRACE(tray.name);
        // Created inside the loop so that no rows carry over into the next case's totals.
        TempDatabase database;
        // Read once and shared by all projects of the case, so their times are comparable. The
        // snapshot is taken later, by which time a Pause::Now deadline has been reached.
        const Timestamp now = SystemClock::instance().now();
        for (std::size_t i = 0; i < tray.projects.size(); ++i) {
            stage(database.connection(), tray.projects[i], static_cast<int>(i), now);
        }
        TempDir data;
        auto config = AppConfig::load(data.path());
        ASSERT_TRUE(succeeded(config));
        // The container opens its own handle on the same database path, so it sees the staged
        // projects only as stored rows.
        CoreServiceContainer container(*config,
                                       std::make_shared<DatabaseHandle>(testing::open_test_database(database.path())));
        auto state = container.get_tray_menu_state();
        ASSERT_TRUE(succeeded(state));
        std::vector<TraySyncState> states;
        for (const TrayProjectEntry& entry : state->projects) {
            states.push_back(entry.state);
            EXPECT_EQ(entry.is_paused, tray.all_paused);
            // Holds even for the cases whose history contains success lines, so those lines alone
            // must not show up as a last sync time.
            EXPECT_EQ(entry.last_sync_at, std::nullopt);
        }
        EXPECT_EQ(states, tray.states);
        EXPECT_EQ(state->aggregate_state, tray.aggregate);
        EXPECT_EQ(state->status_label, tray.label);
        EXPECT_EQ(state->total_pending_changes, tray.total_pending);
        EXPECT_EQ(state->total_conflicts, tray.total_conflicts);
        EXPECT_EQ(state->is_paused, tray.all_paused);
        EXPECT_FALSE(state->is_offline);
        EXPECT_EQ(state->project_count, tray.projects.size());
    }
}

// Three projects are synced by one action, and the middle one has no folder on disk. The test
// shows that its failure neither stops the third project nor changes the reply.
TEST(TrayActionTest, SyncNowRunsEveryProjectInCreationOrderAndReportsTriggeredEvenWhenOneFails) {
    auto store = std::make_shared<testing::InMemoryStore>();
    SyncDevice device(testing::in_memory_device(store));
    device.write("AGENTS.md", "first");
    const std::string first = device.project_id();
    std::string missing, third;
    {
        const Timestamp created = device.project().created_at;
        // Held only to the end of this block, so the database is free again when the action below
        // runs.
        auto lock = device.lock_db();
        // Inserts a project for this device and returns its id. The offset in seconds places it
        // after the device's own project in creation order.
        auto add = [&](const std::filesystem::path& folder, std::string_view identity, int seconds) {
            auto project = Project::create(identity, folder.string(), device.connection()->id);
            if (!project) throw std::runtime_error("project");
            project->created_at = created.plus_seconds(seconds);
            if (!ProjectRepository::insert(lock.connection(), *project)) throw std::runtime_error("insert");
            return project->id;
        };
        // This folder is never created, which is what makes the second project's sync fail.
        missing = add(device.folder().parent_path() / "gone", "github.com/acme/gone", 1);
        std::filesystem::create_directories(device.folder().parent_path() / "third");
        testing::write_test_file(device.folder().parent_path() / "third" / "AGENTS.md", "third");
        third = add(device.folder().parent_path() / "third", "github.com/acme/third", 2);
    }

    // No project id is passed, which makes the action cover all projects.
    auto result = device.container().execute_tray_action("sync_now", std::nullopt, std::nullopt);
    ASSERT_TRUE(succeeded(result));
    EXPECT_TRUE(result->success);
    EXPECT_EQ(result->message, "Sync triggered");
    EXPECT_EQ(result->data, std::nullopt);

    // Newest first: the third project ran last, after the first.
    std::vector<std::string> succeeded_projects;
    auto activities = SyncActivityRepository::list_recent(device.lock_db().connection(), 10);
    ASSERT_TRUE(succeeded(activities));
    for (const SyncActivity& activity : *activities) {
        if (activity.status == SyncActivityStatus::Success) succeeded_projects.push_back(activity.project_id.value());
    }
    // The project without a folder has no success line, so only two ids remain. Listed newest
    // first, third before first proves that the first project ran earlier.
    EXPECT_EQ(succeeded_projects, (std::vector<std::string>{third, first}));
    EXPECT_TRUE(testing::remote_manifest(store, device.key()).has_value());
}

// Covers how the reply tells outcomes apart: an unknown action is an ordinary result with
// `success` false, while an unknown project id is an error.
TEST(TrayActionTest, PauseResumeAndUnknownActions) {
    SyncDevice device;
    const CoreServiceContainer& container = device.container();

    auto paused = container.execute_tray_action("pause_sync", std::nullopt, 900);
    ASSERT_TRUE(succeeded(paused));
    EXPECT_EQ(paused->message, "Sync paused");
    ASSERT_TRUE(device.project().paused_until.has_value());
    // The duration of 900 must give a bounded deadline, not the largest timestamp there is.
    EXPECT_LT(*device.project().paused_until, Timestamp::max_value());

    // The pause was given without a project id and the resume names the project, so both forms are
    // shown to reach the same row.
    auto resumed = container.execute_tray_action("resume_sync", device.project_id(), std::nullopt);
    ASSERT_TRUE(succeeded(resumed));
    EXPECT_EQ(resumed->message, "Sync resumed");
    EXPECT_EQ(device.project().paused_until, std::nullopt);

    // Differs from a valid action only in its capital S, so action names are matched by case and
    // echoed back unchanged.
    auto unknown = container.execute_tray_action("Sync_now", std::nullopt, std::nullopt);
    ASSERT_TRUE(succeeded(unknown));
    EXPECT_FALSE(unknown->success);
    EXPECT_EQ(unknown->message, "Unknown tray action 'Sync_now'");
    EXPECT_EQ(unknown->action, "Sync_now");

    EXPECT_EQ(error_code_of(container.execute_tray_action("sync_now", "nope", std::nullopt)), ErrorCode::NotFound);
}

}  // namespace
}  // namespace quillset
