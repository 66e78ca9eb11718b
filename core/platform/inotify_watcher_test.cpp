// test-label: watcher
#include "core/platform/inotify_watcher.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/inotify_test_support.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::read_test_file;
using testing::write_test_file;

using testing::inotify_limit;
using testing::touch;
using testing::watch_limit_text;

// Threads of this process named "qs-inotify".
int reader_threads() {
    // Each entry in /proc/self/task is one thread of the whole process, so a watcher left over
    // from another test would be counted too.
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string name = read_test_file(task.path() / "comm");
        // The kernel ends comm with a newline, so the literal needs one to match.
        if (name == "qs-inotify\n") ++count;
    }
    return count;
}

class InotifyWatcherTest : public ::testing::Test {
protected:
    // add_root wants a canonical path, and the tests compare reported paths byte for byte. A temp
    // folder reached through a link would otherwise give two spellings of the same path.
    void SetUp() override { root_ = fs::canonical(temp_.path()).native(); }

    // Has to run before any helper that uses watcher_ or receiver_. Tests that need existing
    // folders make them first, so that add_root finds them in its walk rather than through events.
    void start(InotifyCalls calls = system_inotify_calls()) {
        auto [sender, receiver] = make_channel<WatchNotification>();
        receiver_.emplace(std::move(receiver));
        auto watcher = InotifyWatcher::create(std::move(sender), std::move(calls));
        ASSERT_TRUE(watcher.has_value()) << watcher.error().to_string();
        watcher_.emplace(std::move(*watcher));
    }

    std::string at(const std::string& relative) const { return root_ + "/" + relative; }

    void add_root(const std::string& folder) {
        // Succeeds without change when the folder is already there, so this serves both prepared
        // trees and new roots.
        fs::create_directories(folder);
        auto added = watcher_->add_root(folder);
        ASSERT_TRUE(added.has_value()) << added.error().to_string();
    }

    // Takes what arrived until `done` holds for it; false after 10 s without.
    bool receive_until(const std::function<bool(const std::vector<WatchNotification>&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        const auto signal = watcher_->arrivals();
        for (;;) {
            // The count is read before the channel is drained. A notification sent after the drain
            // then pushes the count beyond `seen` and the wait below returns at once; read after
            // the drain, it could already include that notification and the wait would sleep on
            // it.
            const std::uint64_t seen = signal->count();
            while (auto notification = receiver_->try_recv()) received_.push_back(std::move(*notification));
            // `done` sees everything since the last forget(), not just the new arrivals. It is
            // tested before the deadline, so whatever the last drain brought still counts.
            if (done(received_)) return true;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            signal->wait_beyond(seen, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
        }
    }

    // Matches the exact path and takes nothing out of received_, so a notification that came
    // earlier satisfies it at once. Call forget() first when the same path must be reported again.
    bool arrived(const std::string& path) {
        return receive_until([&](const auto& all) {
            return std::find(all.begin(), all.end(), WatchNotification{WatchedPathChanged{path}}) != all.end();
        });
    }

    bool arrived_error(const std::string& message) {
        return receive_until([&](const auto& all) {
            return std::find(all.begin(), all.end(), WatchNotification{WatchError{message}}) != all.end();
        });
    }

    // Events of one inotify instance arrive in order: once a file created in
    // `folder` is reported, everything before it has arrived. Then forgets them.
    void fence(const std::string& folder) {
        // The counter gives each marker a new name, so the record of an earlier fence cannot
        // satisfy this one. `folder` must be watched, or the marker is never reported.
        const std::string marker = fmt::format("{}/fence-{}", folder, fences_++);
        touch(marker);
        // What the fence collected stays in received_ until forget() is called, which lets a test
        // look through it with paths_under() afterwards.
        ASSERT_TRUE(arrived(marker)) << marker;
    }

    void forget() { received_.clear(); }

    std::vector<std::string> paths_under(const std::string& folder) const {
        std::vector<std::string> found;
        for (const auto& notification : received_) {
            const auto* changed = std::get_if<WatchedPathChanged>(&notification);
            // The added slash leaves out the folder itself and siblings that merely share the
            // prefix: for "moved", neither "moved" nor "moved-away/x.md" is below it.
            if (changed != nullptr && changed->path.starts_with(folder + "/")) found.push_back(changed->path);
        }
        return found;
    }

    TempDir temp_;
    std::string root_;
    std::optional<Receiver<WatchNotification>> receiver_;
    std::optional<InotifyWatcher> watcher_;
    std::vector<WatchNotification> received_;
    int fences_ = 0;
};

TEST_F(InotifyWatcherTest, ReportsFileChangesAtTheRootAndDeepBelow) {
    fs::create_directories(at("a/b/c"));
    start();
    add_root(root_);
    for (const std::string& folder : {root_, at("a/b/c")}) {
        SCOPED_TRACE(folder);
        const std::string file = folder + "/AGENTS.md";
        const std::string renamed = folder + "/RENAMED.md";
        write_test_file(file, "created");
        EXPECT_TRUE(arrived(file)) << "create";
        // One write can cause several events for the same path. The fence collects the stragglers
        // and forget() drops them, so the next arrived(file) can only be met by the modification.
        fence(root_);
        forget();
        write_test_file(file, "modified");
        EXPECT_TRUE(arrived(file)) << "modify";
        fence(root_);
        forget();
        fs::rename(file, renamed);
        EXPECT_TRUE(arrived(file)) << "rename, old name";
        EXPECT_TRUE(arrived(renamed)) << "rename, new name";
        fence(root_);
        forget();
        fs::remove(renamed);
        EXPECT_TRUE(arrived(renamed)) << "delete";
        fence(root_);
        forget();
    }
}

TEST_F(InotifyWatcherTest, FollowsFoldersCreatedMovedInAndMovedOut) {
    TempDir outside;
    const std::string elsewhere = fs::canonical(outside.path()).native();
    start();
    add_root(root_);

    // Written before the reader can have watched c.
    fs::create_directories(at("a/b/c"));
    write_test_file(at("a/b/c/CLAUDE.md"), "x");
    EXPECT_TRUE(arrived(at("a/b/c/CLAUDE.md")));

    write_test_file(elsewhere + "/tree/deep/rules/one.md", "x");
    // The rename raises an event for the folder alone, none for the files inside, so one.md can
    // only be reported if the watcher walks the folder that came in. Both temp folders must be on
    // one file system, since rename cannot cross.
    fs::rename(elsewhere + "/tree", at("moved"));
    EXPECT_TRUE(arrived(at("moved/deep/rules/one.md"))) << "a file inside a folder moved in";
    write_test_file(at("moved/deep/rules/two.md"), "x");
    EXPECT_TRUE(arrived(at("moved/deep/rules/two.md"))) << "a file written in it afterwards";

    fs::rename(at("moved"), elsewhere + "/back");
    EXPECT_TRUE(arrived(at("moved")));
    // Once the marker is back, the move out has been handled too, so the writes that follow test
    // the state after it.
    fence(root_);
    forget();
    write_test_file(elsewhere + "/back/deep/rules/three.md", "x");
    write_test_file(elsewhere + "/back/new.md", "x");
    // Absence can only be checked after a later event has arrived: a report of the two writes
    // would have come before this marker.
    fence(root_);
    EXPECT_TRUE(paths_under(at("moved")).empty()) << "writes in a folder moved out";
    // The watches on moved, moved/deep and moved/deep/rules must be gone; had they been kept, the
    // count would be 7.
    EXPECT_EQ(watcher_->watch_count(), 4u) << "root, a, b, c";
}

TEST_F(InotifyWatcherTest, NothingArrivesFromIgnoredFoldersOrThroughLinks) {
    TempDir outside;
    const std::string elsewhere = fs::canonical(outside.path()).native();
    fs::create_directories(at("node_modules/pkg"));
    fs::create_directories(at(".git/objects"));
    fs::create_directories(elsewhere + "/shared");
    fs::create_directory_symlink(elsewhere + "/shared", at("linked"));
    start();
    add_root(root_);
    // Only the root itself is watched: node_modules, .git and the link each get nothing.
    EXPECT_EQ(watcher_->watch_count(), 1u);

    fs::create_directories(at("node_modules/later/deep"));  // created while watched
    for (const char* relative : {"node_modules/pkg/CLAUDE.md", "node_modules/later/deep/CLAUDE.md",
                                 ".git/objects/CLAUDE.md"}) {
        write_test_file(at(relative), "x");
    }
    write_test_file(elsewhere + "/shared/CLAUDE.md", "x");
    fence(root_);
    EXPECT_EQ(paths_under(at("node_modules")), std::vector<std::string>{}) << "only the folder's own creation";
    EXPECT_EQ(paths_under(at(".git")), std::vector<std::string>{});
    EXPECT_EQ(paths_under(at("linked")), std::vector<std::string>{});
}

TEST_F(InotifyWatcherTest, NestedRootsShareWatches) {
    const std::string inner = at("inner");
    fs::create_directories(inner + "/docs");
    start();
    add_root(root_);
    add_root(inner);
    // The root, inner and inner/docs make 3; separate watches for each root would make 5.
    EXPECT_EQ(watcher_->watch_count(), 3u) << "one watch per folder, shared";

    EXPECT_TRUE(watcher_->remove_root(inner));
    EXPECT_FALSE(watcher_->remove_root(inner));
    write_test_file(inner + "/docs/a.md", "x");
    EXPECT_TRUE(arrived(inner + "/docs/a.md")) << "the outer root still watches below the inner";

    add_root(inner);
    EXPECT_TRUE(watcher_->remove_root(root_));
    // The root's own watch goes, while inner and inner/docs stay because the inner root still
    // needs them.
    EXPECT_EQ(watcher_->watch_count(), 2u);
    forget();
    // Written before b.md, so that b.md acts as the fence: if this file were still watched, its
    // report would already be in received_ when b.md arrives.
    write_test_file(at("outer-only.md"), "x");
    write_test_file(inner + "/docs/b.md", "x");
    EXPECT_TRUE(arrived(inner + "/docs/b.md")) << "the inner root keeps working alone";
    EXPECT_EQ(std::count(received_.begin(), received_.end(), WatchNotification{WatchedPathChanged{at("outer-only.md")}}),
              0);
}

TEST_F(InotifyWatcherTest, OverflowReportsTheErrorThenRescansAndWatchesWhatWasMissed) {
    const int queue_limit = std::stoi(inotify_limit("max_queued_events"));
    if (queue_limit > 100'000) GTEST_SKIP() << "max_queued_events too large to overflow quickly";
    fs::create_directories(at("burst"));
    start();
    add_root(root_);

    // Held before the first file is made, so the reader cannot drain the queue while it fills.
    watcher_->hold_reader(true);
    // Runs one past the limit: with a limit of 16384 it makes 16385 files. Each has its own name,
    // so the kernel cannot merge their events into one.
    for (int i = 0; i <= queue_limit; ++i) touch(fmt::format("{}/burst/f{}", root_, i));
    fs::create_directories(at("late/sub"));  // its events are lost
    watcher_->hold_reader(false);

    const std::string overflow = fmt::format(
        "inotify event queue overflowed (fs.inotify.max_queued_events = {}); rescanning watched folders", queue_limit);
    ASSERT_TRUE(receive_until([](const auto& all) {
        return std::find(all.begin(), all.end(), WatchNotification{WatchRescanNeeded{}}) != all.end();
    }));
    const auto error = std::find(received_.begin(), received_.end(), WatchNotification{WatchError{overflow}});
    const auto rescan = std::find(received_.begin(), received_.end(), WatchNotification{WatchRescanNeeded{}});
    // Also proves that the error arrived: without it, find answers end(), which lies after
    // `rescan`, and the comparison fails.
    EXPECT_LT(error, rescan) << "the error comes first";

    // The watches are back in step once the rescan notice is received, so a write made from here
    // on has to be reported as an ordinary change.
    forget();
    write_test_file(at("late/sub/CLAUDE.md"), "x");
    EXPECT_TRUE(arrived(at("late/sub/CLAUDE.md"))) << "the rescan watched the folder created meanwhile";
}

TEST_F(InotifyWatcherTest, CreationFailuresNameTheCause) {
    struct Case {
        int error;
        std::string message;
    };
    const Case cases[] = {
        {EMFILE, fmt::format("inotify instance limit reached (fs.inotify.max_user_instances = {})",
                             inotify_limit("max_user_instances"))},
        {ENOMEM, std::system_category().message(ENOMEM)},
    };
    for (const Case& c : cases) {
        // Only `init` is replaced, and it fails as the system call does, with -1 and errno. EMFILE
        // must give the text with the limit, ENOMEM the system's own.
        InotifyCalls calls = system_inotify_calls();
        calls.init = [&](int) {
            errno = c.error;
            return -1;
        };
        auto [sender, receiver] = make_channel<WatchNotification>();
        auto watcher = InotifyWatcher::create(std::move(sender), calls);
        ASSERT_FALSE(watcher.has_value());
        EXPECT_EQ(watcher.error().message, c.message);
    }
}

TEST_F(InotifyWatcherTest, WatchLimitUndoesThePartlyAddedRootAndReportsLaterFolders) {
    testing::CountingInotifyCalls seam;
    for (const char* folder : {"outer/inner/a/b", "alone/a/b"}) fs::create_directories(at(folder));
    start(seam.calls());
    add_root(at("outer"));
    // Kept as a set rather than a count, so that the comparison after the undo also notices a
    // shared watch that was dropped and added again under another number.
    const std::set<int> before = seam.live();
    ASSERT_EQ(before.size(), 4u);

    // A root nested in another shares its watches: the undo keeps those.
    for (const std::string& failing : {at("outer/inner"), at("alone")}) {
        SCOPED_TRACE(failing);
        // Refusing the deepest folder makes add_root fail partway. For outer/inner the undo must
        // leave all 4 watches, as outer needs them; for alone nothing may remain.
        seam.refuse([&](const std::string& path) { return path == failing + "/a/b"; });
        auto added = watcher_->add_root(failing);
        ASSERT_FALSE(added.has_value());
        EXPECT_EQ(added.error().code, ErrorCode::IoError);
        EXPECT_EQ(added.error().message, watch_limit_text());
        EXPECT_EQ(seam.live(), before);
        EXPECT_EQ(watcher_->watch_count(), before.size());
        EXPECT_FALSE(watcher_->remove_root(failing)) << "not registered";
    }

    // Replaces the earlier refusal. This folder is found by the reader, with no caller to return
    // an error to, so the failure has to come through the channel.
    seam.refuse([&](const std::string& path) { return path.ends_with("/later"); });
    fs::create_directories(at("outer/later"));
    EXPECT_TRUE(arrived_error(fmt::format("Watcher failed to watch path {}: {}", at("outer/later"), watch_limit_text())));
}

TEST_F(InotifyWatcherTest, RootRemovedOrMovedIsAnError) {
    start();
    add_root(at("deleted"));
    add_root(at("moved"));
    add_root(at("outer"));
    // Nested on purpose: when inner is renamed it is lost as a root, yet its folder stays below
    // outer and must be followed under the new name.
    add_root(at("outer/inner"));

    fs::remove_all(at("deleted"));
    fs::rename(at("moved"), at("moved-away"));
    fs::rename(at("outer/inner"), at("outer/renamed"));
    for (const char* root : {"deleted", "moved", "outer/inner"}) {
        EXPECT_TRUE(arrived_error(fmt::format("Watched folder {} was removed or moved", at(root)))) << root;
    }

    // The moved folders' watches went with them: nothing names their old places.
    forget();
    write_test_file(at("moved-away/x.md"), "x");
    write_test_file(at("outer/renamed/y.md"), "x");
    EXPECT_TRUE(arrived(at("outer/renamed/y.md"))) << "still below the outer root, under its new name";
    // The fence goes into outer because root_ is not registered in this test, and a marker placed
    // there would never be reported.
    fence(at("outer"));
    EXPECT_TRUE(paths_under(at("moved")).empty());
    EXPECT_TRUE(paths_under(at("outer/inner")).empty());
}

TEST_F(InotifyWatcherTest, ReaderThreadEndsWithTheWatcher) {
    ASSERT_EQ(reader_threads(), 0);
    start();
    add_root(root_);
    EXPECT_EQ(reader_threads(), 1);
    // Destroying the watcher stops and joins the reader, so the thread has finished its work when
    // this returns.
    watcher_.reset();
    // The joined thread may linger in /proc for a moment while the kernel reaps it.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (reader_threads() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // Checked again after the loop, so that running into the deadline fails the test.
    EXPECT_EQ(reader_threads(), 0);
}

}  // namespace
}  // namespace quillset
