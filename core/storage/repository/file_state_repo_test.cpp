// test-label: database
#include "core/storage/repository/file_state_repo.hpp"

#include <gtest/gtest.h>

#include "testing/fake_clock.hpp"
#include "testing/temp_database.hpp"

namespace quillset {
namespace {

using testing::exec_sql;
using testing::insert_test_project;
using testing::TempDatabase;

// Two different texts of the form a hash must have, so a swap of the local and base columns shows
// up in a comparison.
const std::string kLocal(64, 'a');
const std::string kBase(64, 'b');

// Each test gets its own temporary database, hand-driven clock and project row.
class FileStateRepositoryTest : public ::testing::Test {
protected:
    sqlite::Connection& db() { return temp_.connection(); }
    // Builds a record without storing it. Every optional column is filled, so a later write that
    // should clear one has something to clear.
    FileState make(std::string_view path) {
        auto state = FileState::create(project_, path, kLocal, kBase, "rev-1", clock_.now(), clock_);
        EXPECT_TRUE(state.has_value());
        state->provider_metadata_json = R"({"remoteEtag":"e1"})";
        return *state;
    }
    // A failed read is recorded as a test failure, whereas a missing row just gives an empty
    // optional that the test can check.
    std::optional<FileState> find(std::string_view path) {
        auto found = FileStateRepository::find(db(), project_, path);
        EXPECT_TRUE(found.has_value()) << found.error().to_string();
        return found ? *found : std::nullopt;
    }

    TempDatabase temp_;
    testing::ManualClock clock_;
    // Members are initialized in declaration order, so this has to stay below temp_, whose
    // connection it uses.
    std::string project_ = insert_test_project(temp_.connection());
};

TEST_F(FileStateRepositoryTest, UpsertIsKeyedOnThePathAndReplacesEveryColumnButTheId) {
    const FileState first = make("docs/AGENTS.md");
    ASSERT_TRUE(FileStateRepository::upsert(db(), first).has_value());
    EXPECT_EQ(find("docs/AGENTS.md"), first);

    // The second record is made at a later time, so a row that kept the first one's updated_at
    // would not match.
    clock_.advance(std::chrono::minutes(5));
    // It has the same path but no remote version, sync time or metadata, so the write has to put
    // NULL over stored values.
    auto second = FileState::create(project_, "docs/AGENTS.md", kBase, kBase, std::nullopt, std::nullopt, clock_);
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(FileStateRepository::upsert(db(), *second).has_value());

    FileState expected = *second;
    expected.id = first.id;  // the stored row keeps its id
    EXPECT_EQ(find("docs/AGENTS.md"), expected);  // timestamp and metadata cleared too
    // The second write must have updated the row; an extra row would make this 2.
    EXPECT_EQ(FileStateRepository::list_for_project(db(), project_)->size(), 1U);

    // Another path reusing a stored id collides on the primary key.
    FileState reused = make("other.md");
    // The path is new, so the upsert's conflict clause does not apply and the insert runs into the
    // id of the first row.
    reused.id = first.id;
    auto collided = FileStateRepository::upsert(db(), reused);
    ASSERT_FALSE(collided.has_value());
    EXPECT_EQ(collided.error().code, ErrorCode::DatabaseError);

    FileState invalid = make("x.md");
    invalid.base_hash = "not-a-hash";
    // The code tells a record refused by validation from one refused by the database, and the
    // lookup after it confirms that nothing was stored.
    EXPECT_EQ(FileStateRepository::upsert(db(), invalid).error().code, ErrorCode::ValidationError);
    EXPECT_FALSE(find("x.md").has_value());
}

TEST_F(FileStateRepositoryTest, PathsMatchByteForByteAndListInByteOrder) {
    // The insertion order differs from the expected one, so the list cannot pass by returning rows
    // as they were added. Byte order puts capitals first: A is 65, R is 82, a is 97 and b is 98.
    // Ignoring case would place README.md last.
    for (const char* path : {"b.md", "README.md", "a.md", "A.md"}) {
        ASSERT_TRUE(FileStateRepository::upsert(db(), make(path)).has_value());
    }
    auto listed = FileStateRepository::list_for_project(db(), project_);
    ASSERT_TRUE(listed.has_value());
    std::vector<std::string> paths;
    for (const auto& state : *listed) paths.push_back(state.relative_path);
    EXPECT_EQ(paths, (std::vector<std::string>{"A.md", "README.md", "a.md", "b.md"}));

    EXPECT_EQ(FileStateRepository::remove(db(), project_, "a.md"), Result<bool>(true));
    // Removing a path that is already gone succeeds with false; it is not an error.
    EXPECT_EQ(FileStateRepository::remove(db(), project_, "a.md"), Result<bool>(false));
    // Removing a.md must leave A.md alone, which a match that ignores case would not.
    EXPECT_TRUE(find("A.md").has_value());
    // A second project sees none of the rows left in the first.
    EXPECT_EQ(FileStateRepository::list_for_project(db(), insert_test_project(db()))->size(), 0U);
}

TEST_F(FileStateRepositoryTest, DamagedColumnsReadAsTheirFallbacksOrFailTheRead) {
    ASSERT_TRUE(FileStateRepository::upsert(db(), make("a.md")).has_value());
    // The table holds a single row, so the updates need no WHERE clause.
    exec_sql(db(), "UPDATE file_states SET last_sync_timestamp = 'never', updated_at = 'now-ish', "
                   "provider_metadata_json = 12");
    // The fallback for an unreadable updated_at comes from the system clock and not from the
    // test's manual one, so the lower bound is taken from the system clock before the read.
    const Timestamp before = SystemClock::instance().now();
    auto state = find("a.md");
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->last_sync_timestamp, std::nullopt);
    EXPECT_GE(state->updated_at, before);
    EXPECT_EQ(state->provider_metadata_json, "12");  // TEXT affinity keeps the number as text
    // A blob is not converted by TEXT affinity, so this value reads as absent, yet the row is
    // still found.
    exec_sql(db(), "UPDATE file_states SET provider_metadata_json = x'7b7d'");
    EXPECT_EQ(find("a.md")->provider_metadata_json, std::nullopt);

    // The damage adds up, so the second statement first sets base_hash to NULL, which is allowed,
    // and leaves the sync time as the only cause of failure. That time fell back to none when it
    // was unreadable text; as a blob it fails the read.
    for (const char* damage : {"UPDATE file_states SET base_hash = x'00'", "UPDATE file_states SET base_hash = NULL, "
                                                                           "last_sync_timestamp = x'00'"}) {
        SCOPED_TRACE(damage);
        exec_sql(db(), damage);
        auto failed = FileStateRepository::list_for_project(db(), project_);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().code, ErrorCode::DatabaseError);
    }
}

// The planning read sees what the full reads see: it fails on the same rows
// with the same error, and keeps a fingerprint only where one is whole.
TEST_F(FileStateRepositoryTest, ThePlanningReadAgreesWithTheFullReads) {
    // Four kinds of row result: a.md gets a whole fingerprint, b.md a damaged one, c.md none, and
    // d.md has none and lacks every optional column.
    for (const char* path : {"a.md", "b.md", "c.md"}) ASSERT_TRUE(FileStateRepository::upsert(db(), make(path)));
    ASSERT_TRUE(FileStateRepository::upsert(
        db(), *FileState::create(project_, "d.md", std::nullopt, std::nullopt, std::nullopt, std::nullopt, clock_)));
    // The numbers all differ, so mixed-up columns would show. The hash equals the rows' local
    // hash, which takes the planning read through its reuse of a text already kept.
    const FileFingerprint fingerprint{{10, 20, 30, 40, 50}, 60, kLocal, true};
    ASSERT_TRUE(FileStateRepository::record_fingerprints(db(), project_, {{"a.md", fingerprint}, {"b.md", fingerprint}}));
    // This text cannot become an integer, so one of the seven numbers is missing and the
    // fingerprint must vanish from both reads.
    exec_sql(db(), "UPDATE file_states SET fingerprint_inode = 'x' WHERE relative_path = 'b.md'");

    auto read = FileStateRepository::list_for_planning(db(), project_);
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    const auto full = FileStateRepository::list_for_project(db(), project_);
    const auto fingerprints = FileStateRepository::list_fingerprints(db(), project_);
    ASSERT_TRUE(full && fingerprints);
    // The sizes have to agree before the loop indexes both lists with the same number.
    ASSERT_EQ(read->states().size(), full->size());
    for (std::size_t i = 0; i < full->size(); ++i) {
        const auto& state = read->states()[i];
        const FileState& expected = (*full)[i];
        SCOPED_TRACE(expected.relative_path);
        EXPECT_EQ(state.relative_path, expected.relative_path);
        EXPECT_EQ(state.current_local_hash, expected.current_local_hash);
        EXPECT_EQ(state.base_hash, expected.base_hash);
        EXPECT_EQ(state.remote_version_id, expected.remote_version_id);
        const auto found = fingerprints->find(expected.relative_path);
        // Asserting here ends the test on a mismatch, before the map iterator is dereferenced
        // below.
        ASSERT_EQ(state.fingerprint.has_value(), found != fingerprints->end());
        if (state.fingerprint) {
            EXPECT_EQ(state.fingerprint->identity, found->second.identity);
            EXPECT_EQ(state.fingerprint->hashed_at_ns, found->second.hashed_at_ns);
            EXPECT_EQ(state.fingerprint->content_hash, found->second.content_hash);
            EXPECT_EQ(state.fingerprint->is_binary, found->second.is_binary);
        }
    }
    // The loop would also pass if both reads lost every fingerprint; this makes sure that a.md,
    // first in path order, has kept its own.
    EXPECT_TRUE(read->states()[0].fingerprint.has_value());

    // Each statement puts a blob in one column. The id and both times are not part of the planning
    // result, so these cases show that it checks them all the same.
    for (const char* damage : {"UPDATE file_states SET id = x'00' WHERE relative_path = 'c.md'",
                               "UPDATE file_states SET relative_path = x'ff' WHERE relative_path = 'c.md'",
                               "UPDATE file_states SET remote_version_id = x'00' WHERE relative_path = 'c.md'",
                               "UPDATE file_states SET last_sync_timestamp = x'00' WHERE relative_path = 'c.md'",
                               "UPDATE file_states SET updated_at = x'00' WHERE relative_path = 'c.md'"}) {
        SCOPED_TRACE(damage);
        // The savepoint confines each damage to its own round. ROLLBACK TO undoes the change but
        // leaves the savepoint open, so RELEASE is needed to close it.
        exec_sql(db(), "SAVEPOINT damage");
        exec_sql(db(), damage);
        const auto refused = FileStateRepository::list_for_project(db(), project_);
        const auto planning = FileStateRepository::list_for_planning(db(), project_);
        ASSERT_FALSE(refused.has_value());
        ASSERT_FALSE(planning.has_value());
        // Whole errors are compared, not just their codes, so both reads must report the same
        // thing.
        EXPECT_EQ(planning.error(), refused.error());
        exec_sql(db(), "ROLLBACK TO damage");
        exec_sql(db(), "RELEASE damage");
    }
}

}  // namespace
}  // namespace quillset
