// test-label: files
#include "core/platform/file_writer.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "core/common/posix_file.hpp"
#include "core/logging/log.hpp"
#include "core/logging/log_buffer.hpp"
#include "core/platform/planned_write.hpp"
#include "testing/fake_clock.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using testing::read_test_file;
using testing::write_test_file;

// Directory iteration has no fixed order, so the names are sorted for ElementsAre to compare.
// Hidden names are listed too, which is how a leftover temporary file would show up in the tests
// that call this. Subfolders are named but not entered.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The file writer's WARN lines that mention `needle`, as logged.
std::vector<std::string> warnings_about(const std::string& needle) {
    // A line counts only if it holds both this prefix and the needle, and what is returned starts
    // after the prefix, so whatever the logger puts before it does not matter. The log buffer is
    // shared by the whole process; callers pass full paths below their own temporary folder to
    // pick out their own lines.
    constexpr std::string_view kPrefix = "WARN quillset_core::file_writer: ";
    std::vector<std::string> found;
    for (const std::string& line : snapshot_log_buffer(LogBuffer::kCapacity)) {
        const size_t at = line.find(kPrefix);
        if (at != std::string::npos && line.find(needle) != std::string::npos) {
            found.push_back(line.substr(at + kPrefix.size()));
        }
    }
    return found;
}

// Makes the first `failures` renames or removals fail as if another process held the file.
class FlakyFileOperations final : public FileOperations {
public:
    // The error is in the generic category, whose message text ("Permission denied", "Text file
    // busy") is what the expected error messages end with.
    FlakyFileOperations(int failures, std::errc error) : failures_(failures), error_(std::make_error_code(error)) {}

    std::error_code rename(int from_folder, const std::string& from, int to_folder,
                           const std::string& to) const override {
        // A staged failure returns before the real rename, so the disk is left untouched. The real
        // call is qualified with the base class name; unqualified it would call this override
        // again.
        if (const auto error = next_failure()) return error;
        return FileOperations::rename(from_folder, from, to_folder, to);
    }
    std::error_code remove_file(int folder, const std::string& name) const override {
        if (const auto error = next_failure()) return error;
        return FileOperations::remove_file(folder, name);
    }
    int attempts() const { return attempts_; }

private:
    // Counts each rename and removal, failed or not, in one shared counter. It goes up before the
    // comparison: with failures_ at 2, calls 1 and 2 fail, call 3 goes through and attempts()
    // answers 3. Exchanges are not overridden, so they neither fail nor count.
    std::error_code next_failure() const {
        ++attempts_;
        return attempts_ <= failures_ ? error_ : std::error_code{};
    }
    int failures_;
    std::error_code error_;
    // Mutable because the overridden operations are const and the writers take them by const
    // reference.
    mutable int attempts_ = 0;
};

// Gives each test its own project root and its own record of waits, while logging is set up once
// and shared by the suite.
class FileWriterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Static so that the log folder lasts until the process ends; a plain local would be gone
        // when this function returns, while the tests still log.
        static const testing::TempDir logs;
        ASSERT_TRUE(init_logging(logs / "logs").has_value());
    }
    // The writers answer canonical paths, so the root is resolved here too. Otherwise a temporary
    // folder reached through a link would make the path comparisons fail.
    void SetUp() override { root_ = fs::canonical(temp_.path()); }

    // CLAUDE.md links to AGENTS.md beside it, rules/guide.md to docs/guide.md.
    void link_context_files() {
        // Both links are written relative and resolve from the folder that holds the link, so the
        // one in rules must climb with "../" to reach docs.
        write_test_file(root_ / "AGENTS.md", "agents");
        write_test_file(root_ / "docs/guide.md", "guide");
        fs::create_symlink("AGENTS.md", root_ / "CLAUDE.md");
        // create_symlink makes no parent folders, so rules has to exist before the link is put in
        // it.
        fs::create_directories(root_ / "rules");
        fs::create_symlink("../docs/guide.md", root_ / "rules/guide.md");
    }

    testing::TempDir temp_;
    fs::path root_;
    // Pauses add up over all calls made with it in one test, so a later check sees those of
    // earlier writes as well.
    testing::RecordingSleeper sleeper_;
};

TEST_F(FileWriterTest, WritesCreatingFoldersAndKeepsThePermissionsOfAReplacedFile) {
    // The backslash is taken as a separator: "docs\new/a.md" comes back as "docs/new/a.md", and
    // both missing folders are created.
    const auto created = write_file_atomic(root_, "docs\\new/a.md", "hello\n").value();
    EXPECT_EQ(created.relative_path, "docs/new/a.md");
    EXPECT_EQ(created.canonical_path, (root_ / "docs/new/a.md").string());
    EXPECT_EQ(created.content, "hello\n");
    EXPECT_EQ(created.content_hash, hash_bytes_sha256("hello\n"));
    EXPECT_THAT(entries(root_ / "docs/new"), ElementsAre("a.md"));

    write_test_file(root_ / "private.md", "old");
    // Owner read and write only, so a replacement that took ordinary default permissions would be
    // noticed below.
    fs::permissions(root_ / "private.md", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(write_file_atomic(root_, "private.md", "new").has_value());
    EXPECT_EQ(read_test_file(root_ / "private.md"), "new");
    EXPECT_EQ(fs::status(root_ / "private.md").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    fs::create_directories(root_ / "folder");
    EXPECT_EQ(write_file_atomic(root_, "folder", "x").error(),
              AppError::validation("Target path is a directory, not a file: 'folder'"));
    // The refusal comes without a temporary file left inside the folder that was named as the
    // target.
    EXPECT_TRUE(fs::is_empty(root_ / "folder"));
}

TEST_F(FileWriterTest, LockedTargetIsRetriedSixTimesWithDoublingWaits) {
    write_test_file(root_ / "AGENTS.md", "original");
    const std::string target = (root_ / "AGENTS.md").string();
    // 100 failures is far more than the tries a write makes, so the lock never clears.
    const FlakyFileOperations locked(100, std::errc::permission_denied);

    const auto result = write_file_atomic(root_, "AGENTS.md", "replacement", locked, sleeper_);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), AppError(ErrorCode::IoError, "Failed to atomically persist temporary file to '" +
                                                               target + "': Permission denied"));
    // One first try plus kFileLockMaxRetries retries makes six. The waits between them start at
    // kFileLockBaseDelay and double: 25, 50, 100, 200 and 400 ms, 775 ms in all. No wait follows
    // the last failure.
    EXPECT_EQ(locked.attempts(), 6);
    EXPECT_THAT(sleeper_.pauses(), ElementsAre(milliseconds(25), milliseconds(50), milliseconds(100),
                                               milliseconds(200), milliseconds(400)));
    // Warnings are numbered by the retry they announce, so there are five of them; the sixth
    // failure is reported as the returned error instead.
    const std::string prefix = "File lock encountered persisting to '" + target + "' (attempt ";
    EXPECT_THAT(warnings_about(target),
                ElementsAre(prefix + "1/5), retrying in 25ms...", prefix + "2/5), retrying in 50ms...",
                            prefix + "3/5), retrying in 100ms...", prefix + "4/5), retrying in 200ms...",
                            prefix + "5/5), retrying in 400ms..."));
    // The new bytes only ever reached the temporary file, so the target still has its old content,
    // and giving up also removed that temporary file. Its removal is not among the six counted
    // operations.
    EXPECT_EQ(read_test_file(target), "original");
    EXPECT_THAT(entries(root_), ElementsAre("AGENTS.md"));
}

TEST_F(FileWriterTest, LockThatClearsLetsTheWriteThroughAndOtherErrorsEndAtOnce) {
    // A busy error counts as a lock. The first two renames fail and the third succeeds: three
    // attempts, two warnings, two pauses.
    const FlakyFileOperations briefly_locked(2, std::errc::device_or_resource_busy);
    ASSERT_TRUE(write_file_atomic(root_, "a.md", "text", briefly_locked, sleeper_).has_value());
    EXPECT_EQ(read_test_file(root_ / "a.md"), "text");
    EXPECT_EQ(briefly_locked.attempts(), 3);
    EXPECT_EQ(warnings_about((root_ / "a.md").string()).size(), 2u);

    // A rename across devices will not succeed by waiting, so it is not treated as a lock: one
    // attempt, no warning, no pause.
    const FlakyFileOperations cross_device(1, std::errc::cross_device_link);
    const auto result = write_file_atomic(root_, "b.md", "text", cross_device, sleeper_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Failed to atomically persist temporary file to '" +
                                          (root_ / "b.md").string() + "': Invalid cross-device link");
    EXPECT_EQ(cross_device.attempts(), 1);
    EXPECT_TRUE(warnings_about((root_ / "b.md").string()).empty());
    // Still the two pauses of the first write; the failed write of b.md added none.
    EXPECT_EQ(sleeper_.pauses().size(), 2u);
    EXPECT_THAT(entries(root_), ElementsAre("a.md"));
}

TEST_F(FileWriterTest, BytesTheTextReaderRefusesAreStillWritten) {
    // In UTF-8 the byte E9 opens a three-byte sequence, and here the string ends right after it,
    // so the text is invalid. The write has already happened when the read back fails, which is
    // why an error and a changed file go together.
    const std::string latin1 = "caf\xE9";
    const auto refused = write_file_atomic(root_, "latin1.md", latin1);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, ErrorCode::UnsupportedFormat);
    EXPECT_EQ(read_test_file(root_ / "latin1.md"), latin1);

    // The sync paths take bytes as they are and answer what was written.
    const std::string binary("\x89PNG\0\x01", 6);
    // The six bytes include a zero in the middle, hence the explicit length above. The size and
    // hash checked below would differ if the content were cut at that zero.
    const auto written = write_project_file_bytes(root_, "img/logo.png", binary).value();
    EXPECT_EQ(written.path, root_ / "img/logo.png");
    EXPECT_EQ(written.relative_path, "img/logo.png");
    EXPECT_EQ(written.content_hash, hash_bytes_sha256(binary));
    EXPECT_EQ(written.size_bytes, binary.size());
    EXPECT_EQ(read_test_file(root_ / "img/logo.png"), binary);

    // One byte over the reader's limit is not an error: the call succeeds, but the result is
    // flagged and carries no content.
    const auto oversized = write_file_atomic(root_, "big.md", std::string(kContextFileReadLimit + 1, 'a')).value();
    EXPECT_TRUE(oversized.is_oversized);
    EXPECT_EQ(oversized.content, "");
}

TEST_F(FileWriterTest, SymlinksLeavingTheProjectAreRefusedAndNothingIsWrittenOutside) {
    const testing::TempDir outside;
    write_test_file(outside / "secret.md", "secret");
    fs::create_directory_symlink(outside.path(), root_ / "link");
    fs::create_symlink(outside / "secret.md", root_ / "secret-link.md");

    // Three ways out of the project: a new file in a linked folder, a new folder below a linked
    // folder, and a link to an existing outside file.
    for (std::string_view path : {"link/new.md", "link/deep/new.md", "secret-link.md"}) {
        const auto result = write_file_atomic(root_, path, "overwritten");
        ASSERT_FALSE(result.has_value()) << path;
        EXPECT_EQ(result.error().code, ErrorCode::SecurityViolation) << path;
    }
    // Deleting is refused here as well, though a link whose target lies inside the project can be
    // deleted.
    EXPECT_EQ(delete_file_safe(root_, "secret-link.md").error().code, ErrorCode::SecurityViolation);
    // The list also shows that the refused "link/deep/new.md" did not create the folder "deep"
    // outside.
    EXPECT_THAT(entries(outside.path()), ElementsAre("secret.md"));
    EXPECT_EQ(read_test_file(outside / "secret.md"), "secret");
}

TEST_F(FileWriterTest, SyncWritesReplaceALinkWhileTheEditorWritesThroughIt) {
    link_context_files();

    // A download for one path never changes the file another path links to.
    for (const auto& [path, linked] : {std::pair{"CLAUDE.md", "AGENTS.md"}, std::pair{"rules/guide.md", "docs/guide.md"}}) {
        const auto written = write_project_file_bytes(root_, path, "from the cloud").value();
        EXPECT_EQ(written.path, root_ / path);
        // The last name of the path is now a plain file, while the file the link pointed to keeps
        // its own bytes.
        EXPECT_FALSE(fs::is_symlink(root_ / path)) << path;
        EXPECT_EQ(read_test_file(root_ / path), "from the cloud");
        EXPECT_NE(read_test_file(root_ / linked), "from the cloud") << linked;
    }

    // The loop above turned this link into a plain file, so it is removed and linked again before
    // the editor's write is tried on it.
    fs::remove(root_ / "CLAUDE.md");
    fs::create_symlink("AGENTS.md", root_ / "CLAUDE.md");
    ASSERT_TRUE(write_file_atomic(root_, "CLAUDE.md", "edited").has_value());
    EXPECT_TRUE(fs::is_symlink(root_ / "CLAUDE.md"));
    EXPECT_EQ(read_test_file(root_ / "AGENTS.md"), "edited");

    // A folder link inside the project is followed whether its target is written relative or absolute.
    fs::create_directory_symlink(root_ / "docs", root_ / "absolute");
    // Unlike a link at the last name, a link in the folder part of a path is followed by the sync
    // write, as long as it stays inside the project.
    fs::create_directory_symlink("docs", root_ / "relative");
    for (const std::string link : {"absolute", "relative"}) {
        // The content is the link's own name, so the second pass cannot be satisfied by what the
        // first one wrote. The delete goes through the same link and removes the real file in
        // docs.
        ASSERT_TRUE(write_project_file_bytes(root_, link + "/deep/new.md", link).has_value()) << link;
        EXPECT_EQ(read_test_file(root_ / "docs/deep/new.md"), link);
        ASSERT_TRUE(delete_file_safe(root_, link + "/deep/new.md").has_value()) << link;
        EXPECT_FALSE(fs::exists(root_ / "docs/deep/new.md")) << link;
    }
}

TEST_F(FileWriterTest, DeleteRemovesOnlyPlainFilesAndRetriesWhileLocked) {
    // The errors for a missing file and for a folder quote the path as the caller gave it; the
    // failure to delete below quotes the absolute path.
    EXPECT_EQ(delete_file_safe(root_, "missing.md").error(),
              AppError(ErrorCode::NotFound, "Context file to delete not found: 'missing.md'"));
    fs::create_directories(root_ / "docs");
    EXPECT_EQ(delete_file_safe(root_, "docs").error(),
              AppError::validation("Target path is a directory; safe file delete only deletes files: 'docs'"));
    EXPECT_TRUE(fs::is_directory(root_ / "docs"));

    write_test_file(root_ / "docs/a.md", "a");
    const std::string path = (root_ / "docs/a.md").string();
    // Text file busy is the third error these tests expect to be waited out. Deleting follows the
    // same schedule as writing: six tries with five warnings between them.
    const FlakyFileOperations locked(100, std::errc::text_file_busy);
    EXPECT_EQ(delete_file_safe(root_, "docs/a.md", locked, sleeper_).error(),
              AppError(ErrorCode::IoError, "Failed to delete file '" + path + "' from disk: Text file busy"));
    EXPECT_EQ(locked.attempts(), 6);
    const auto warnings = warnings_about(path);
    // An assertion rather than an expectation, because front() on an empty list is undefined.
    ASSERT_EQ(warnings.size(), 5u);
    EXPECT_EQ(warnings.front(), "File lock encountered deleting '" + path + "' (attempt 1/5), retrying in 25ms...");
    EXPECT_TRUE(fs::exists(path));

    ASSERT_TRUE(delete_file_safe(root_, "docs/a.md").has_value());
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileWriterTest, DeletingALinkRemovesTheLinkAndKeepsTheFileItPointsTo) {
    link_context_files();

    ASSERT_TRUE(delete_file_safe(root_, "CLAUDE.md").has_value());
    ASSERT_TRUE(delete_file_safe(root_, "rules/guide.md").has_value());
    EXPECT_THAT(entries(root_), ElementsAre("AGENTS.md", "docs", "rules"));
    // Only the link goes; the folder that held it stays, even when that leaves it empty.
    EXPECT_TRUE(fs::is_empty(root_ / "rules"));
    EXPECT_EQ(read_test_file(root_ / "AGENTS.md"), "agents");
    EXPECT_EQ(read_test_file(root_ / "docs/guide.md"), "guide");
}

// "d/d/…/xxx/AGENTS.md", `length` bytes long: folders of one letter and a last one of about 100.
std::string deep_path(std::size_t length) {
    // Ten bytes. For a length of 3100 the loop stops at 2,990 bytes, which is 1,495 times "d/",
    // and the last folder gets the remaining 3100 - 2990 - 10 = 100 letters. Once the loop has
    // run, that name has 100 or 101 letters, within the usual limit of 255 for one name. The
    // length must be at least 10, or the subtraction below wraps around.
    constexpr std::string_view kFile = "/AGENTS.md";
    std::string path;
    while (path.size() + 2 + 100 + kFile.size() <= length) path += "d/";
    return path + std::string(length - path.size() - kFile.size(), 'x') + std::string(kFile);
}

TEST_F(FileWriterTest, DeepFoldersAreCreatedAndPathsTheSystemCannotHoldAreRefusedBeforeAnyFolder) {
    // Deeper than the standard library's own folder walk goes.
    const std::string deep = deep_path(3100);  // 1,495 folders
    ASSERT_TRUE(write_file_atomic(root_, deep, "deep\n").has_value());
    EXPECT_EQ(read_test_file(root_ / deep), "deep\n");
    // The plain write has to cope with the same depth, with every folder still missing.
    ASSERT_TRUE(atomic_write_bytes(root_ / "plain" / deep, "{}").has_value());
    EXPECT_EQ(read_test_file(root_ / "plain" / deep), "{}");

    // The bytes a path below the root may take: the whole path stays under PATH_MAX.
    const std::size_t room = PATH_MAX - 1 - root_.native().size() - 1;
    // Room leaves one byte for the closing zero and one for the slash after the root. With
    // PATH_MAX at 4096 and a root of 20 bytes it is 4074. One byte more is too long in itself; two
    // bytes fewer gives a path of 4093 bytes, which fits.
    for (const std::size_t length : {room + 1, room - 2}) {
        // The second fits, but the temporary file beside it would not.
        const std::string path = "e/" + deep_path(length - 2);
        SCOPED_TRACE(length);
        const auto refused = write_file_atomic(root_, path, "x");
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code, ErrorCode::ValidationError);
        EXPECT_THAT(refused.error().message, ::testing::StartsWith("Path is too long: "));
        // "e" is the first folder of the path, so its absence shows that the length was checked
        // before anything was created.
        EXPECT_FALSE(fs::exists(root_ / "e"));
    }
}

TEST_F(FileWriterTest, PlainAtomicWriteCreatesFoldersAndLeavesNoTemporaryFile) {
    const fs::path target = root_ / "projects/key/manifest.json";
    ASSERT_TRUE(atomic_write_bytes(target, "{}").has_value());
    // The folders and the file exist by now, so this write covers replacing where the first
    // covered creating.
    ASSERT_TRUE(atomic_write_bytes(target, "{\"v\":2}").has_value());
    EXPECT_EQ(read_test_file(target), "{\"v\":2}");
    EXPECT_THAT(entries(target.parent_path()), ElementsAre("manifest.json"));

    write_test_file(root_ / "blocked/child/file", "x");  // a non-empty folder cannot be replaced by a file
    const auto renamed = atomic_write_bytes(root_ / "blocked", "x");
    ASSERT_FALSE(renamed.has_value());
    EXPECT_THAT(renamed.error().message,
                ::testing::StartsWith("Failed to atomically persist file to '" + (root_ / "blocked").string() + "': "));
    // After the failed rename the temporary file is gone from the folder beside the target, and
    // "blocked" is still there.
    EXPECT_THAT(entries(root_), ElementsAre("blocked", "projects"));

    write_test_file(root_ / "plain-file", "x");
    // A plain file stands where a folder is needed, so the write ends while creating folders, and
    // the message names the folder, not the target file.
    const auto folder = atomic_write_bytes(root_ / "plain-file/sub/x.json", "x");
    ASSERT_FALSE(folder.has_value());
    EXPECT_THAT(folder.error().message,
                ::testing::StartsWith("Failed to create directory '" + (root_ / "plain-file/sub").string() + "': "));
}

// Another process keeps swapping a folder of the project for a link to a
// folder outside it while every kind of writer and removal runs.
void put_file(int folder, const char* name, std::string_view bytes) {
    // Opened relative to a folder descriptor, not by path, so the file lands in that very folder
    // whatever name it has at the moment. An existing file is emptied first.
    const UniqueFd fd(::openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // A failed assertion leaves only this helper; callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop as well.
    ASSERT_TRUE(fd.valid());
    ASSERT_FALSE(write_all(fd.get(), bytes));
}

// Exchanges the folder "sw" with the link "swl" beside it flat out, except
// while paused: then the folder is back at "sw" and stays there.
class FolderSwapper {
public:
    // The thread starts running during construction and uses the other members at once, which is
    // why thread_ is declared last, after everything it reads.
    explicit FolderSwapper(fs::path root) : root_(std::move(root)), thread_([this] { run(); }) {}
    FolderSwapper(const FolderSwapper&) = delete;
    FolderSwapper& operator=(const FolderSwapper&) = delete;
    ~FolderSwapper() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
            // run() looks at stop_ only in its pause branch, so stopping asks for a pause too. It
            // also means the folder is back at "sw" when the thread ends.
            pause_wanted_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void pause() {
        std::unique_lock lock(mutex_);
        pause_wanted_ = true;
        // Returns only once the thread has confirmed the pause. Right after a resume(), paused_
        // may still be true from the previous pause; that is fine, since the thread checks
        // pause_wanted_ again under the lock before it moves on and simply stays paused.
        changed_.wait(lock, [&] { return paused_; });
    }

    void resume() {
        {
            const std::lock_guard lock(mutex_);
            pause_wanted_ = false;
        }
        changed_.notify_all();
    }

private:
    // The exchange is one atomic step, so both names exist at every moment: a writer meets either
    // the folder or the link at "sw", never a gap.
    void swap() const {
        ::renameat2(AT_FDCWD, (root_ / "sw").c_str(), AT_FDCWD, (root_ / "swl").c_str(), RENAME_EXCHANGE);
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // The folder is put back with the mutex held, and paused_ is set only afterwards, so
            // whoever sees it true can rely on "sw" being the folder.
            if (pause_wanted_) {
                while (fs::is_symlink(root_ / "sw")) swap();
                paused_ = true;
                changed_.notify_all();
                if (stop_) return;
                // When woken by the destructor, pause_wanted_ is still true, so the next turn of
                // the loop enters this branch again and returns at the stop_ check.
                changed_.wait(lock, [&] { return !pause_wanted_ || stop_; });
                paused_ = false;
                continue;
            }
            // The lock is dropped for the swap so that pause(), resume() and the destructor can
            // get in between two swaps.
            lock.unlock();
            swap();
            lock.lock();
        }
    }

    const fs::path root_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool pause_wanted_ = false;
    bool paused_ = false;
    bool stop_ = false;
    std::thread thread_;
};

TEST(ProjectEntryRace, AFolderSwappedForALinkOutsideNeverTakesAWriteOrARemovalOutOfTheProject) {
    constexpr int kRounds = 1000;
    // Every tenth round runs with the swaps paused and the folder in place, where each kind must do its work.
    constexpr int kPausedEvery = 10;
    const testing::TempDir project;
    const testing::TempDir outside;
    const fs::path root = fs::canonical(project.path());
    fs::create_directories(root / "sw");
    fs::create_directory_symlink(outside.path(), root / "swl");
    // The real folder, wherever the swaps have put it.
    const UniqueFd real(::open((root / "sw").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(real.valid());
    // Outside, files that a planned write or removal that went astray would find as planned.
    const std::string before = "before";
    // The planned operations are given the hash of what the file should hold now, and each round
    // starts from these bytes.
    const std::string before_hash = hash_bytes_sha256(before);
    const std::map<std::string, std::string> outside_files{{"planned.md", before}, {"victim.md", before}};
    // Takes the whole folder, names and contents, so a file added, changed or removed outside all
    // make the comparison with outside_files fail.
    const auto outside_now = [&] {
        std::map<std::string, std::string> files;
        for (const std::string& name : entries(outside.path())) files[name] = read_test_file(outside / name);
        return files;
    };
    for (const auto& [name, bytes] : outside_files) write_test_file(outside / name, bytes);

    struct Kind {
        std::string name;
        const char* file;  // in "sw", holding `before` at the start of each round
        bool removes;
        // In rounds with the swaps running a refusal is a proper answer, so the result matters
        // only in the paused ones.
        std::function<bool(const std::string& bytes)> run;  // whether it answered success
    };
    const std::vector<Kind> kinds{
        {"sync write", "synced.md", false,
         [&](const std::string& bytes) { return write_project_file_bytes(root, "sw/synced.md", bytes).has_value(); }},
        {"planned sync write", "planned.md", false,
         [&](const std::string& bytes) {
             // Two levels: the call can fail, or it can answer without having written. Only an
             // actual write counts as success.
             auto written = write_file_as_planned(root, "sw/planned.md", bytes, before_hash);
             return written && written->written.has_value();
         }},
        {"editor write", "edited.md", false,
         [&](const std::string& bytes) { return write_file_atomic(root, "sw/edited.md", bytes).has_value(); }},
        {"safe delete", "victim.md", true,
         [&](const std::string&) { return delete_file_safe(root, "sw/victim.md").has_value(); }},
        {"planned removal", "victim.md", true,
         [&](const std::string&) {
             // Likewise, an answer of false means that nothing was removed and counts as no
             // success.
             auto removed = remove_file_as_planned(root, "sw/victim.md", before_hash);
             return removed && *removed;
         }},
    };

    // Declared after the temporary folders, so it is destroyed first and its thread has ended
    // before they are.
    FolderSwapper swapper(root);
    for (const Kind& kind : kinds) {
        int escaped = 0;
        int failed_in_place = 0;
        for (int round = 0; round < kRounds; ++round) {
            // Rounds 0, 10, 20 up to 990 are paused, 100 for each kind.
            const bool paused = round % kPausedEvery == 0;
            const std::string bytes = "bytes of round " + std::to_string(round);
            // Written through the descriptor, so the file is restored inside the project even
            // while the swaps run, and before any pause.
            ASSERT_NO_FATAL_FAILURE(put_file(real.get(), kind.file, before));
            if (paused) swapper.pause();
            const bool success = kind.run(bytes);
            if (paused) {
                const fs::path target = root / "sw" / kind.file;
                // Looking at the target by path is reliable only while paused; otherwise "sw"
                // could be the link. The bytes carry the round number, so content from an earlier
                // round cannot pass for this one.
                const bool done = kind.removes ? !fs::exists(target) : testing::read_file(target) == bytes;
                failed_in_place += success && done ? 0 : 1;
                swapper.resume();
            }
            // Checked after every round, paused or not. The outside files are then put back, so
            // that one escape is counted once and not again in each later round.
            if (outside_now() != outside_files) {
                ++escaped;
                for (const std::string& name : entries(outside.path())) fs::remove(outside / name);
                for (const auto& [name, bytes_outside] : outside_files) write_test_file(outside / name, bytes_outside);
            }
        }
        EXPECT_EQ(escaped, 0) << kind.name;
        EXPECT_EQ(failed_in_place, 0) << kind.name << ", of " << kRounds / kPausedEvery << " rounds with the folder in place";
    }
    // Leaves the real folder at "sw" for the listing below, which would otherwise show the outside
    // folder half of the time. No resume is needed, as the destructor also works from a pause.
    swapper.pause();

    // Nothing a failed write began is left in the project either.
    for (const std::string& name : entries(root / "sw")) {
        EXPECT_FALSE(name.starts_with(".tmp") || name.starts_with(".quillset-")) << name;
    }
}

}  // namespace
}  // namespace quillset
