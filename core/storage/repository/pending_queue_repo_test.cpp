// test-label: database
#include "core/storage/repository/pending_queue_repo.hpp"

#include <gtest/gtest.h>

#include "testing/fake_clock.hpp"
#include "testing/temp_database.hpp"

namespace quillset {
namespace {

using testing::exec_sql;
using testing::insert_test_project;
using testing::TempDatabase;

// In the enqueue tests this is mostly the synchronized base, and `kNew` is the content of the
// incoming change.
const std::string kQueuedHash(64, 'a');
const std::string kNew(64, 'b');
const std::string kOther(64, 'c');
// The same letters as `kQueuedHash` in upper case, to show that hashes are compared with letter
// case counting.
const std::string kBaseUpper(64, 'A');

// Gives each test its own database, manual clock and project, so row counts start at zero. Rows
// written through `stored` take their time from `clock_`; calls that pass no clock to the enqueue
// use the system clock instead.
class PendingQueueTest : public ::testing::Test {
protected:
    sqlite::Connection& db() { return temp_.connection(); }
    // Inserts directly and so goes around the merging of `enqueue_pending_change`, which lets a
    // test set up any earlier row. The checks are EXPECT because gtest's ASSERT macros cannot be
    // used in a function that returns a value.
    PendingChange stored(const std::string& path, ChangeType type, std::optional<std::string> hash) {
        auto change = PendingChange::create(project_, path, type, std::move(hash), clock_);
        EXPECT_TRUE(change.has_value());
        EXPECT_TRUE(PendingQueueRepository::insert(db(), *change).has_value());
        return *change;
    }
    // Reads through `list_for_project`, so rows of every status are included, and a leftover or
    // duplicate row would show up.
    std::vector<PendingChange> rows_of(const std::string& path) {
        auto all = PendingQueueRepository::list_for_project(db(), project_);
        EXPECT_TRUE(all.has_value());
        std::vector<PendingChange> rows;
        for (auto& row : *all) {
            if (row.relative_path == path) rows.push_back(row);
        }
        return rows;
    }

    // Must be declared before `project_`, whose initializer already uses the connection; members
    // are initialized in declaration order.
    TempDatabase temp_;
    testing::ManualClock clock_;
    std::string project_ = insert_test_project(temp_.connection());
};

// Runs the merge table of `enqueue_pending_change`: an optional earlier row plus one change must
// give the expected row or none. Both the answer and the table contents are checked, since they
// could differ.
TEST_F(PendingQueueTest, EnqueueFoldsEachChangeIntoThePathsPendingRow) {
    using C = ChangeType;
    using Hash = std::optional<std::string>;
    struct Expected {
        C type;
        Hash hash;
        bool refreshed;  // detected_at moved to the time of the new change
    };
    struct Case {
        const char* name;
        std::optional<C> pending;  // the pending row before, stored with kOther (none for a delete)
        C change;
        Hash hash;
        Hash base;
        std::optional<Expected> result;  // none: no row remains for the path
    };
    // Grouped by the earlier row: none, create, modify, delete. In "delete then re-create with
    // other content", the stored Delete has no hash, the base is all 'a' and the new content all
    // 'b', so the file differs from the base and the row must become Modify with the 'b' hash.
    const std::vector<Case> cases = {
        {"first change back at base", std::nullopt, C::Modify, kQueuedHash, kQueuedHash, std::nullopt},
        {"first create", std::nullopt, C::Create, kNew, std::nullopt, Expected{C::Create, kNew, true}},
        {"first modify", std::nullopt, C::Modify, kNew, kQueuedHash, Expected{C::Modify, kNew, true}},
        {"hash differs from base only in case", std::nullopt, C::Modify, kBaseUpper, kQueuedHash,
         Expected{C::Modify, kBaseUpper, true}},
        {"first delete", std::nullopt, C::Delete, std::nullopt, kQueuedHash, Expected{C::Delete, std::nullopt, true}},
        {"create then modify", C::Create, C::Modify, kNew, kQueuedHash, Expected{C::Create, kNew, true}},
        {"create then edit back to base stays create", C::Create, C::Modify, kQueuedHash, kQueuedHash,
         Expected{C::Create, kQueuedHash, true}},
        {"create then delete of a synced path", C::Create, C::Delete, std::nullopt, kQueuedHash,
         Expected{C::Delete, std::nullopt, true}},
        {"create then delete of a new path", C::Create, C::Delete, std::nullopt, std::nullopt, std::nullopt},
        {"modify back to base", C::Modify, C::Modify, kQueuedHash, kQueuedHash, std::nullopt},
        {"modify then create", C::Modify, C::Create, kNew, kQueuedHash, Expected{C::Modify, kNew, true}},
        {"modify then delete", C::Modify, C::Delete, std::nullopt, kQueuedHash, Expected{C::Delete, std::nullopt, true}},
        {"delete then re-create at base", C::Delete, C::Create, kQueuedHash, kQueuedHash, std::nullopt},
        {"delete then re-create with other content", C::Delete, C::Create, kNew, kQueuedHash,
         Expected{C::Modify, kNew, true}},
        {"delete then re-create without base", C::Delete, C::Modify, kNew, std::nullopt,
         Expected{C::Create, kNew, true}},
        {"delete twice", C::Delete, C::Delete, std::nullopt, kQueuedHash, Expected{C::Delete, std::nullopt, false}},
    };

    // The earlier row is written at `first` and the change arrives at `later`, 90 seconds on, so
    // `detected_at` shows whether the row was rewritten. Only "delete twice" expects it to stay at
    // `first`.
    const Timestamp first = clock_.now();
    const Timestamp later = first.plus_seconds(90);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A path of its own for each case keeps rows left by earlier cases out of the result, as
        // they all share one database.
        const std::string path = "case-" + std::to_string(++n) + ".md";
        clock_.set(first);
        std::optional<PendingChange> before;
        // `kOther` appears in no case as new content or base, so a row that wrongly kept its old
        // hash would be noticed. A delete is stored without a hash.
        if (c.pending) before = stored(path, *c.pending, *c.pending == C::Delete ? Hash() : Hash(kOther));
        clock_.set(later);

        auto result = enqueue_pending_change(db(), project_, path, c.change, c.hash, c.base, clock_);
        ASSERT_TRUE(result.has_value()) << result.error().to_string();
        const auto rows = rows_of(path);
        // The path must have no row at all, and the loop moves on because the checks below need
        // one.
        if (!c.result) {
            EXPECT_FALSE(result->has_value());
            EXPECT_TRUE(rows.empty());
            continue;
        }
        // ASSERT, because the lines below dereference the answer and index the first row.
        ASSERT_TRUE(result->has_value());
        ASSERT_EQ(rows.size(), 1U);
        EXPECT_EQ(rows[0], **result) << "the answer is the row as stored";
        EXPECT_EQ(rows[0].change_type, c.result->type);
        EXPECT_EQ(rows[0].content_hash, c.result->hash);
        EXPECT_EQ(rows[0].detected_at, c.result->refreshed ? later : first);
        EXPECT_EQ(rows[0].status, PendingStatus::Pending);
        EXPECT_EQ(rows[0].retry_count, 0U);
        // The same id shows that the row was updated in place and not deleted and inserted anew.
        if (before) {
            EXPECT_EQ(rows[0].id, before->id);
        }
    }
}

// Follows one path through the queue: the count goes from 0 to 1 on an edit and back to 0 when the
// base content returns.
TEST_F(PendingQueueTest, EditingBackToTheSyncedContentEmptiesTheQueue) {
    ASSERT_EQ(PendingQueueRepository::count_pending(db(), project_), Result<std::int64_t>(0));
    ASSERT_TRUE(enqueue_pending_change(db(), project_, "a.md", ChangeType::Modify, kNew, kQueuedHash)->has_value());
    EXPECT_EQ(PendingQueueRepository::count_pending(db(), project_), Result<std::int64_t>(1));
    EXPECT_FALSE(enqueue_pending_change(db(), project_, "a.md", ChangeType::Modify, kQueuedHash, kQueuedHash)->has_value());
    EXPECT_EQ(PendingQueueRepository::count_pending(db(), project_), Result<std::int64_t>(0));
}

TEST_F(PendingQueueTest, RowsInOtherStatusesAreInvisibleToTheEnqueue) {
    const PendingChange failed = stored("a.md", ChangeType::Modify, kOther);
    // Set by SQL, as the repository has no method that changes a status.
    exec_sql(db(), "UPDATE pending_changes SET status = 'failed' WHERE id = ?1", failed.id);
    auto queued = enqueue_pending_change(db(), project_, "a.md", ChangeType::Modify, kNew, kQueuedHash);
    ASSERT_TRUE(queued.has_value() && queued->has_value());
    EXPECT_NE((*queued)->id, failed.id);
    // The failed row and the new one both remain, but only the new one is counted as pending
    // below.
    EXPECT_EQ(rows_of("a.md").size(), 2U);
    EXPECT_EQ(PendingQueueRepository::count_pending(db(), std::nullopt), Result<std::int64_t>(1));
}

TEST_F(PendingQueueTest, StrictColumnsFailTheReadAndKindsFallBack) {
    const PendingChange change = stored("a.md", ChangeType::Create, kNew);
    exec_sql(db(), "UPDATE pending_changes SET change_type = 'rename', status = 'queued', detected_at = 'soon'");
    // An unreadable time is replaced by the time of reading, taken from the system clock and not
    // from `clock_`. The check is "not earlier than" because both readings may be equal.
    const Timestamp before = SystemClock::instance().now();
    auto read = PendingQueueRepository::list_for_project(db(), project_);
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    ASSERT_EQ(read->size(), 1U);
    EXPECT_EQ(read->front().change_type, ChangeType::Modify);
    EXPECT_EQ(read->front().status, PendingStatus::Pending);
    EXPECT_GE(read->front().detected_at, before);
    // Stored texts with other spelling still read as their kind.
    exec_sql(db(), "UPDATE pending_changes SET change_type = ' DELETE ', status = 'Processing'");
    read = PendingQueueRepository::list_for_project(db(), project_);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->front().change_type, ChangeType::Delete);
    EXPECT_EQ(read->front().status, PendingStatus::Processing);

    // The damage builds up on the one stored row. The third statement therefore sets the retry
    // count back to 0, so that the path, now a blob instead of text, is the only thing left to
    // fail the read.
    for (const char* damage : {"UPDATE pending_changes SET retry_count = -1",
                               "UPDATE pending_changes SET retry_count = 'x'",
                               "UPDATE pending_changes SET retry_count = 0, relative_path = x'37'"}) {
        SCOPED_TRACE(damage);
        exec_sql(db(), damage);
        auto failed = PendingQueueRepository::list_recent(db(), std::nullopt);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().code, ErrorCode::DatabaseError);
    }
    // Deleting goes by id and never maps the row, so a row that cannot be read can still be
    // removed.
    EXPECT_EQ(PendingQueueRepository::delete_by_id(db(), change.id), Result<bool>(true));
}

TEST_F(PendingQueueTest, ListsLimitsDeletesAndRetryCounts) {
    const std::string other_project = insert_test_project(db());
    // 105 rows exceed the default limit of 100. Moving the clock one second per row gives each its
    // own time, so the order is definite.
    for (int i = 0; i < 105; ++i) {
        clock_.advance(std::chrono::seconds(1));
        stored("f" + std::to_string(i) + ".md", ChangeType::Create, std::nullopt);
    }
    clock_.advance(std::chrono::seconds(1));
    // Added last and in another project, so it must come first in `list_recent`, which spans
    // projects.
    auto other = PendingChange::create(other_project, "x.md", ChangeType::Delete, std::nullopt, clock_);
    ASSERT_TRUE(PendingQueueRepository::insert(db(), *other).has_value());

    auto recent = PendingQueueRepository::list_recent(db(), std::nullopt);
    ASSERT_TRUE(recent.has_value());
    ASSERT_EQ(recent->size(), 100U);
    EXPECT_EQ(recent->front().relative_path, "x.md");  // newest first
    EXPECT_EQ(PendingQueueRepository::list_pending(db(), project_, 0)->size(), 0U);
    auto oldest = PendingQueueRepository::list_pending(db(), project_, 2);
    ASSERT_TRUE(oldest.has_value());
    ASSERT_EQ(oldest->size(), 2U);
    EXPECT_EQ(oldest->at(0).relative_path, "f0.md");
    // 105 rows of the first project plus one of the other.
    EXPECT_EQ(PendingQueueRepository::list_pending(db(), std::nullopt, 1000)->size(), 106U);

    // Each call reports the one row it changed, while the stored count adds up to 2.
    EXPECT_EQ(PendingQueueRepository::increment_retry_count(db(), other_project), Result<std::uint32_t>(1U));
    EXPECT_EQ(PendingQueueRepository::increment_retry_count(db(), other_project), Result<std::uint32_t>(1U));
    EXPECT_EQ(PendingQueueRepository::find_pending_for_path(db(), other_project, "x.md")->value().retry_count, 2U);
    EXPECT_EQ(PendingQueueRepository::increment_retry_count(db(), "no-such-project"), Result<std::uint32_t>(0U));

    EXPECT_EQ(PendingQueueRepository::delete_for_path(db(), project_, "f1.md"), Result<bool>(true));
    // Paths match with letter case counting, so "f0.md" survives. With only "f1.md" gone, 105 - 1
    // = 104 rows are left for the project delete.
    EXPECT_EQ(PendingQueueRepository::delete_for_path(db(), project_, "F0.md"), Result<bool>(false));
    EXPECT_EQ(PendingQueueRepository::delete_for_project(db(), project_), Result<std::uint32_t>(104U));
    EXPECT_EQ(PendingQueueRepository::count_pending(db(), std::nullopt), Result<std::int64_t>(1));

    // The copy keeps the id of a row already stored. An error other than DatabaseError shows that
    // validation refused it before the statement ran.
    PendingChange invalid = *other;
    invalid.relative_path = "../outside";
    auto refused = PendingQueueRepository::insert(db(), invalid);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().code, ErrorCode::DatabaseError);
}

TEST(PendingChangeTextsTest, ParsersTrimFoldAndNameTheRefusedText) {
    EXPECT_EQ(parse_change_type("  Create "), Result<ChangeType>(ChangeType::Create));
    EXPECT_EQ(parse_pending_status("FAILED"), Result<PendingStatus>(PendingStatus::Failed));
    // Comparing whole errors checks the kind as well as the message, which quotes the trimmed,
    // lower-cased text.
    EXPECT_EQ(parse_change_type(" Rename ").error(), AppError::validation("Invalid change type: 'rename'"));
    EXPECT_EQ(parse_pending_status("done").error(), AppError::validation("Invalid pending status: 'done'"));
}

}  // namespace
}  // namespace quillset
