// test-label: watcher
#include "core/service/file_watcher.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "core/service/watcher_services.hpp"
#include "testing/result_assertions.hpp"
#include "testing/temp_database.hpp"
#include "testing/temp_dir.hpp"
#include "testing/watcher_fixture.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using testing::query_integer;
using testing::read_test_file;
using testing::succeeded;
using testing::write_test_file;

using testing::inotify_limit;
using testing::touch;
using testing::watch_limit_text;

// The part of a pending change the tests compare; ids, hashes and times vary or are checked
// separately.
struct Seen {
    std::string path;
    ChangeType type;
    bool operator==(const Seen&) const = default;
};

// Sorted by path, so expected lists must be written in byte order: ".gemini/new.md" comes before
// "CLAUDE.md" because a dot sorts before letters.
std::vector<Seen> seen(const std::vector<PendingChange>& changes) {
    std::vector<Seen> out;
    for (const PendingChange& change : changes) out.push_back({change.relative_path, change.change_type});
    std::sort(out.begin(), out.end(), [](const Seen& a, const Seen& b) { return a.path < b.path; });
    return out;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Seen. The change type prints as its number.
void PrintTo(const Seen& value, std::ostream* out) {
    *out << value.path << " " << static_cast<int>(value.type);
}

class FileWatcherTest : public ::testing::Test {
protected:
    // A failed flush is recorded as a test failure and answers an empty list, so a test expecting
    // no changes cannot pass by way of an error.
    std::vector<Seen> settle() {
        auto changes = fixture_.flush_settled();
        EXPECT_TRUE(succeeded(changes));
        return changes ? seen(*changes) : std::vector<Seen>{};
    }

    std::int64_t rows(std::string_view sql) {
        auto lock = fixture_.db().lock();
        return query_integer(lock.connection(), sql);
    }

    // Everything a flush could write, as one text.
    std::string database_picture() {
        auto lock = fixture_.db().lock();
        std::string picture;
        // Ids and timestamps are included so that even a rewrite with equal content changes the
        // picture. The ifnull calls matter: in SQL, joining with NULL gives NULL, and group_concat
        // skips NULLs, so a row without a hash would otherwise vanish from the text.
        for (const char* sql : {
                 "SELECT group_concat(id || relative_path || change_type || ifnull(content_hash, '') || detected_at) "
                 "FROM pending_changes",
                 "SELECT group_concat(relative_path || ifnull(current_local_hash, '') || updated_at) FROM file_states",
                 "SELECT group_concat(relative_path || updated_at) FROM context_resources",
                 "SELECT group_concat(relative_path) FROM tracked_contexts",
             }) {
            // group_concat over an empty table gives NULL; the dash keeps a line for that query.
            picture += testing::query_text(lock.connection(), sql).value_or("-") + "\n";
        }
        return picture;
    }

    // What a sync leaves: the local content is the base, nothing queued.
    void mark_synced() {
        auto lock = fixture_.db().lock();
        // With a base hash set, the tests expect the next edit to count as Modify and a removal as
        // Delete, rather than as something new.
        testing::exec_sql(lock.connection(), "UPDATE file_states SET base_hash = current_local_hash");
        testing::exec_sql(lock.connection(), "DELETE FROM pending_changes");
    }

    // Falls back to a default report after recording the failure, so the caller's checks can still
    // run.
    WatcherHealth health() {
        auto health = watcher_health(fixture_.db(), fixture_.slot());
        EXPECT_TRUE(succeeded(health));
        return health.value_or(WatcherHealth{});
    }

    // GoogleTest builds a new test object for each test, so every test starts with its own
    // fixture.
    testing::WatcherFixture fixture_;
};

// Follows one file through create, modify and delete, then checks that a flush with nothing to do
// writes nothing.
TEST_F(FileWatcherTest, FlushQueuesEachChangedTrackedFileOnce) {
    const fs::path project = fixture_.at("project");
    const std::string id = fixture_.add_watched_project(project);

    write_test_file(project / "AGENTS.md", "one");
    EXPECT_EQ(settle(), (std::vector<Seen>{{"AGENTS.md", ChangeType::Create}}));
    mark_synced();

    // Ten saves share one key in the queue, so one Modify is expected, carrying the hash of the
    // final content, "save 9".
    for (int save = 0; save < 10; ++save) write_test_file(project / "AGENTS.md", fmt::format("save {}", save));
    // Never recorded: editor temporaries (also in a tracked folder), a name the
    // normalizer refuses, and the root itself.
    for (const char* name : {".claude/.#notes.md", ".claude/notes.md~", ".claude/4913", ".claude/.notes.md.swp",
                             "AGENTS.md~", ".claude/..."}) {
        write_test_file(project / name, "x");
    }
    // A change to the root itself has no path below the root, so no project owns it and nothing is
    // recorded.
    fs::permissions(project, fs::perms::owner_all | fs::perms::group_read, fs::perm_options::replace);
    auto changes = fixture_.flush_settled();
    ASSERT_TRUE(succeeded(changes));
    // An assertion rather than an expectation, because the next line reads the first element and
    // must not run on an empty list.
    ASSERT_EQ(seen(*changes), (std::vector<Seen>{{"AGENTS.md", ChangeType::Modify}}));
    EXPECT_EQ(changes->front().content_hash, hash_bytes_sha256("save 9"));
    // One row, for AGENTS.md, shows that the refused names left no file state behind either.
    EXPECT_EQ(rows(fmt::format("SELECT COUNT(*) FROM file_states WHERE project_id = '{}'", id)), 1);

    fs::remove(project / "AGENTS.md");
    EXPECT_EQ(settle(), (std::vector<Seen>{{"AGENTS.md", ChangeType::Delete}}));

    // Taken after the deletion has been evaluated, so any difference later comes from the quiet
    // flush alone.
    const std::string before = database_picture();
    auto quiet = flush_watcher(fixture_.db(), fixture_.slot());
    ASSERT_TRUE(succeeded(quiet));
    EXPECT_TRUE(quiet->empty());
    EXPECT_EQ(database_picture(), before);
}

// The held reader stands for one a busy machine has not scheduled yet: a save
// made before the flush is only in the kernel's queue.
TEST_F(FileWatcherTest, AFlushTakesASaveTheReaderHasNotReadYet) {
    const fs::path project = fixture_.at("project");
    fixture_.add_watched_project(project);
    // From here the save below can reach the flush only through the drain's own read of the
    // kernel's queue.
    fixture_.watcher().hold_reader(true);
    write_test_file(project / "CLAUDE.md", "saved a moment before quitting");
    auto changes = flush_watcher(fixture_.db(), fixture_.slot());
    // Let go before the assertion, so a failed flush does not end the test with the reader still
    // held.
    fixture_.watcher().hold_reader(false);
    ASSERT_TRUE(succeeded(changes));
    EXPECT_EQ(seen(*changes), (std::vector<Seen>{{"CLAUDE.md", ChangeType::Create}}));
    EXPECT_TRUE(settle().empty()) << "the reader, let go, finds nothing left to report";
}

// Covers two ownership rules: a file below two roots belongs to the inner project, and a vanished
// folder stands for the files known below it.
TEST_F(FileWatcherTest, NestedProjectsAndFoldersMovedAway) {
    const fs::path outer = fixture_.at("outer");
    const fs::path inner = outer / "packages" / "inner";
    // The outer project is registered first, so the result cannot depend on registration order
    // favouring the inner one.
    const std::string outer_id = fixture_.add_watched_project(outer);
    const std::string inner_id = fixture_.add_watched_project(inner);

    write_test_file(inner / "AGENTS.md", "inner");
    write_test_file(outer / ".claude" / "rules" / "a.md", "a");
    auto changes = fixture_.flush_settled();
    ASSERT_TRUE(succeeded(changes));
    // Exactly two: the inner file must not also appear for the outer project as
    // "packages/inner/AGENTS.md".
    ASSERT_EQ(changes->size(), 2u);
    for (const PendingChange& change : *changes) {
        // The relative path tells the projects apart here, since "AGENTS.md" is relative to the
        // inner root and the other file lies in the outer one.
        EXPECT_EQ(change.project_id, change.relative_path == "AGENTS.md" ? inner_id : outer_id) << change.relative_path;
    }

    mark_synced();
    // A tracked folder moved out of the project is reported alone; its files are deletions.
    fs::rename(outer / ".claude", fixture_.at("elsewhere"));
    EXPECT_EQ(settle(), (std::vector<Seen>{{".claude/rules/a.md", ChangeType::Delete}}));
}

// Fills the kernel's queue on purpose, so that the last changes can be found only by the rescan.
TEST_F(FileWatcherTest, OverflowRescansEveryWatchedProject) {
    const int queue_limit = std::stoi(inotify_limit("max_queued_events"));
    // The test creates one file more than the limit, which would take too long on a machine with a
    // very large queue.
    if (queue_limit > 100'000) GTEST_SKIP() << "max_queued_events too large to overflow quickly";
    const fs::path project = fixture_.at("project");
    fixture_.add_watched_project(project);
    fs::create_directories(project / "burst");
    write_test_file(project / "CLAUDE.md", "synced");
    // Gives CLAUDE.md a file state; without one, the rescan would have no record of the file once
    // it is deleted.
    ASSERT_EQ(settle().size(), 1u);
    mark_synced();

    fixture_.watcher().hold_reader(true);
    // Runs to the limit inclusive: with a limit of 16384 it creates 16385 files, each giving at
    // least one event, so the queue is full before the two changes below.
    for (int i = 0; i <= queue_limit; ++i) touch(project / "burst" / fmt::format("f{}", i));
    write_test_file(project / ".gemini" / "new.md", "missed");
    fs::remove(project / "CLAUDE.md");
    fixture_.watcher().hold_reader(false);

    // The new file is found by walking the folder, the deleted one through its file state. The
    // burst files are walked too but are not tracked, so they do not appear.
    EXPECT_EQ(settle(), (std::vector<Seen>{{".gemini/new.md", ChangeType::Create}, {"CLAUDE.md", ChangeType::Delete}}));
    const std::string overflow = fmt::format(
        "inotify event queue overflowed (fs.inotify.max_queued_events = {}); rescanning watched folders", queue_limit);
    WatcherHealth degraded = health();
    EXPECT_EQ(degraded.state, WatcherState::Degraded);
    EXPECT_EQ(degraded.last_error, overflow);
    EXPECT_TRUE(degraded.last_event_at.has_value());

    fs::create_directories(fixture_.at("another"));
    {
        // This call goes straight to the watcher, so the test takes the slot's lock itself.
        std::lock_guard lock(fixture_.slot().mutex);
        ASSERT_TRUE(succeeded(fixture_.watcher().watch_project("another", fixture_.at("another").native())));
    }
    WatcherHealth recovered = health();
    // Registering an unrelated project is enough to return to Active.
    EXPECT_EQ(recovered.state, WatcherState::Active);
    EXPECT_EQ(recovered.last_error, overflow) << "the last error stays";
}

// Compares the live watches with the idle set after each step, so a leaked or wrongly released
// watch shows up as a different set or count.
TEST_F(FileWatcherTest, RegistrationsRefusedReleasedAndMoved) {
    const fs::path first = fixture_.at("first");
    const fs::path second = fixture_.at("second");
    const fs::path refused = fixture_.at("refused");
    // The folder counts matter below: "first" makes three watches (itself, a and b), "second"
    // makes two (itself and c).
    for (const fs::path& folder : {first / "a" / "b", second / "c", refused / "d"}) fs::create_directories(folder);
    write_test_file(fixture_.at("a-file"), "x");
    FileWatcher& watcher = fixture_.watcher();
    // The baseline with no project registered; full release means returning to exactly this set.
    const std::set<int> idle = fixture_.seam().live();

    // A file is no folder: refused, state unchanged.
    auto not_folder = watcher.watch_project("p", fixture_.at("a-file").native());
    ASSERT_FALSE(not_folder.has_value());
    EXPECT_EQ(not_folder.error().code, ErrorCode::ValidationError);
    EXPECT_EQ(not_folder.error().message, "Cannot watch non-existent project directory: " + fixture_.at("a-file").native());
    EXPECT_EQ(health().state, WatcherState::Active);

    // The watch limit: the error names the root and the limit; no entry is kept.
    fixture_.seam().refuse([&](const std::string& path) { return path == (refused / "d").native(); });
    auto limited = watcher.watch_project("r", refused.native());
    ASSERT_FALSE(limited.has_value());
    EXPECT_EQ(limited.error().code, ErrorCode::IoError);
    const std::string text = fmt::format("Watcher failed to watch path {}: {}", refused.native(), watch_limit_text());
    EXPECT_EQ(limited.error().message, text);
    WatcherHealth after = health();
    EXPECT_EQ(after.state, WatcherState::Error);
    EXPECT_EQ(after.last_error, text);
    EXPECT_EQ(after.watched_projects_count, 0u);
    EXPECT_EQ(fixture_.seam().live(), idle);
    // Nothing was registered for the id, so there is nothing to unwatch.
    EXPECT_FALSE(watcher.unwatch_project("r"));

    // The same id moved to another folder lets go of every watch of the old one;
    // the same folder again keeps its watches.
    ASSERT_TRUE(succeeded(watcher.watch_project("p", first.native())));
    EXPECT_EQ(fixture_.seam().live().size(), idle.size() + 3);
    // The trailing slash disappears in the canonical form, so this is the same root and the count
    // stays at three.
    ASSERT_TRUE(succeeded(watcher.watch_project("p", first.native() + "/")));
    EXPECT_EQ(fixture_.seam().live().size(), idle.size() + 3);
    ASSERT_TRUE(succeeded(watcher.watch_project("p", second.native())));
    // The three old watches are gone and two new ones are in place; had the old root been kept,
    // there would be five.
    EXPECT_EQ(fixture_.seam().live().size(), idle.size() + 2);
    // The id keeps a single entry when it moves.
    EXPECT_EQ(health().watched_projects_count, 1u);

    EXPECT_TRUE(watcher.unwatch_project("p"));
    EXPECT_FALSE(watcher.unwatch_project("p"));
    EXPECT_EQ(fixture_.seam().live(), idle);
}

// One change is made before the project is unregistered and one after it; neither may be reported.
TEST_F(FileWatcherTest, ChangesUnderAnUnwatchedFolderAreDropped) {
    const fs::path project = fixture_.at("project");
    const std::string id = fixture_.add_watched_project(project);
    // Not flushed while the project is registered, so its notification is judged against the
    // registrations at the next drain, where no root owns the path any more.
    write_test_file(project / "AGENTS.md", "before");
    {
        std::lock_guard lock(fixture_.slot().mutex);
        EXPECT_TRUE(fixture_.watcher().unwatch_project(id));
    }
    write_test_file(project / "CLAUDE.md", "after");
    EXPECT_EQ(settle(), std::vector<Seen>{});
}

TEST_F(FileWatcherTest, OneFailingPathLeavesTheOthersQueued) {
    const fs::path project = fixture_.at("project");
    fixture_.add_watched_project(project);
    {
        auto lock = fixture_.db().lock();
        // Makes the database refuse the file state of AGENTS.md alone, so one evaluation fails
        // while the others can succeed.
        testing::exec_sql(lock.connection(),
                          "CREATE TRIGGER refuse_agents BEFORE INSERT ON file_states "
                          "WHEN NEW.relative_path = 'AGENTS.md' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    // AGENTS.md sorts before CLAUDE.md in the queue, so the failure comes first; a flush that
    // stopped there would never reach the second file.
    write_test_file(project / "AGENTS.md", "first in order");
    write_test_file(project / "CLAUDE.md", "evaluated all the same");

    auto flushed = fixture_.flush_settled();
    // The flush answers the error instead of the list, so the second file's result has to be read
    // from the database below.
    ASSERT_FALSE(flushed.has_value());
    EXPECT_EQ(flushed.error().code, ErrorCode::DatabaseError);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM pending_changes WHERE relative_path = 'CLAUDE.md'"), 1);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM file_states WHERE relative_path = 'CLAUDE.md'"), 1);
}

}  // namespace
}  // namespace quillset
