// test-label: database
#include <gtest/gtest.h>

#include "core/storage/repository/context_resource_repo.hpp"
#include "core/storage/repository/tracked_context_repo.hpp"
#include "testing/fake_clock.hpp"
#include "testing/temp_database.hpp"

namespace quillset {
namespace {

using testing::exec_sql;
using testing::insert_test_project;
using testing::TempDatabase;

// Exercises the tracked-context and context-resource repositories on one temporary database with
// one project. tracked() and resource() build records through the domain factories with a manual
// clock, so times move only when a test advances it. Tests then change fields of a finished
// record, or damage stored rows with raw SQL, to reach states the factories are not asked for.
// What is read back is compared with an expected record put together from the earlier ones.
class ContextRepositoriesTest : public ::testing::Test {
protected:
    sqlite::Connection& db() { return temp_.connection(); }
    TrackedContext tracked(std::string_view path) {
        auto context = TrackedContext::create(project_, path, clock_);
        // EXPECT is used because a failing ASSERT returns without a value, which does not compile
        // in a helper that returns one.
        EXPECT_TRUE(context.has_value());
        return *context;
    }
    ContextResource resource(std::string_view path, ContextResourceType type) {
        // Hash, size and metadata are all filled in, so a later upsert without them can show that
        // old values are cleared.
        auto made = ContextResource::create(project_, path, std::move(type), "hash", 42, R"({"k":1})", clock_);
        EXPECT_TRUE(made.has_value());
        return *made;
    }

    TempDatabase temp_;
    testing::ManualClock clock_;
    // Members are initialised in the order they are declared, so temp_ must stay above this line:
    // the project is inserted through its connection.
    std::string project_ = insert_test_project(temp_.connection());
};

TEST_F(ContextRepositoriesTest, SetActiveInsertsAMissingPathThenFlipsItsOneRow) {
    TrackedContext inactive = tracked(".cursor/rules");
    // The flag is turned off before the first call, which shows that an insert through set_active
    // stores the record's own flag and does not force it on.
    inactive.is_active = false;
    ASSERT_TRUE(TrackedContextRepository::set_active(db(), inactive).has_value());
    auto listed = TrackedContextRepository::list_for_project(db(), project_);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(*listed, std::vector<TrackedContext>{inactive});

    // A path has one row: a second is refused; set_active flips the row and keeps its id and time.
    clock_.advance(std::chrono::minutes(1));
    EXPECT_EQ(TrackedContextRepository::insert(db(), tracked(".cursor/rules")).error().code, ErrorCode::DatabaseError);
    ASSERT_TRUE(TrackedContextRepository::set_active(db(), tracked(".cursor/rules")).has_value());
    listed = TrackedContextRepository::list_for_project(db(), project_);
    // The expected row is the first record with only the flag changed. The record passed in was
    // made a minute later, so a replaced created_at would break the comparison.
    TrackedContext active = inactive;
    active.is_active = true;
    EXPECT_EQ(*listed, std::vector<TrackedContext>{active});

    // Case matters: this is another path.
    ASSERT_TRUE(TrackedContextRepository::remove(db(), project_, ".cursor/Rules").has_value());
    // Removing a path that has no row succeeds and deletes nothing, so the count is still 1.
    EXPECT_EQ(TrackedContextRepository::list_for_project(db(), project_)->size(), 1U);
    ASSERT_TRUE(TrackedContextRepository::remove(db(), project_, ".cursor/rules").has_value());
    EXPECT_EQ(TrackedContextRepository::list_for_project(db(), project_)->size(), 0U);

    TrackedContext traversal = tracked("a.md");
    // The path is changed after create() has accepted "a.md", so it is set_active itself that has
    // to refuse it, and the empty list below shows that no row was written.
    traversal.relative_path = "../x";
    EXPECT_FALSE(TrackedContextRepository::set_active(db(), traversal).has_value());
    EXPECT_EQ(TrackedContextRepository::list_for_project(db(), project_)->size(), 0U);
}

TEST_F(ContextRepositoriesTest, TrackedContextFlagIsStrictAndTimeTolerant) {
    ASSERT_TRUE(TrackedContextRepository::insert(db(), tracked("a.md")).has_value());
    // A flag of 2 reads as true because it is not zero, and a time that cannot be parsed reads as
    // the current time, hence the lower bound taken next.
    exec_sql(db(), "UPDATE tracked_contexts SET is_active = 2, created_at = 'today'");
    const Timestamp before = SystemClock::instance().now();
    auto listed = TrackedContextRepository::list_for_project(db(), project_);
    ASSERT_TRUE(listed.has_value());
    EXPECT_TRUE(listed->front().is_active);
    EXPECT_GE(listed->front().created_at, before);
    // Text in the flag column is not tolerated: the read reports an error and does not guess true
    // or false.
    exec_sql(db(), "UPDATE tracked_contexts SET is_active = 'yes'");
    EXPECT_EQ(TrackedContextRepository::list_for_project(db(), project_).error().code, ErrorCode::DatabaseError);
}

TEST_F(ContextRepositoriesTest, ResourceUpsertKeepsIdentityAndReplacesTheRest) {
    const ContextResource first = resource("AGENTS.md", ContextResourceType::rule());
    ASSERT_TRUE(ContextResourceRepository::upsert(db(), first).has_value());
    EXPECT_EQ(ContextResourceRepository::find(db(), project_, "AGENTS.md")->value(), first);

    clock_.advance(std::chrono::minutes(1));
    // The hash, size and metadata are absent here but present in the first record. The stored row
    // must lose them, which a merge of old and new values would not do.
    auto second = ContextResource::create(project_, "AGENTS.md", ContextResourceType::file(), std::nullopt,
                                          std::nullopt, std::nullopt, clock_);
    ASSERT_TRUE(second.has_value());
    second->is_active = false;
    ASSERT_TRUE(ContextResourceRepository::upsert(db(), *second).has_value());
    ContextResource expected = *second;
    // Only the id and created_at come from the first record. updated_at stays that of the second,
    // one minute later.
    expected.id = first.id;
    expected.created_at = first.created_at;
    EXPECT_EQ(ContextResourceRepository::find(db(), project_, "AGENTS.md")->value(), expected);

    // "agents.md" and "AGENTS.md" differ only in case and are separate keys, so this adds a second
    // row instead of updating the first.
    ASSERT_TRUE(ContextResourceRepository::upsert(db(), resource("agents.md", ContextResourceType::file())).has_value());
    EXPECT_EQ(ContextResourceRepository::list_for_project(db(), project_)->size(), 2U);
    EXPECT_EQ(ContextResourceRepository::remove(db(), project_, "agents.md"), Result<bool>(true));
    EXPECT_EQ(ContextResourceRepository::remove(db(), project_, "agents.md"), Result<bool>(false));
    EXPECT_FALSE(ContextResourceRepository::find(db(), project_, "agents.md")->has_value());
}

TEST_F(ContextRepositoriesTest, StoredResourceKindsReadBackThroughTheParser) {
    struct Case {
        ContextResourceType written;
        ContextResourceType read;
    };
    // After one write and read, a custom kind comes back trimmed and in lower case, and a custom
    // "prompt" becomes the built-in kind of that name. An empty kind falls back to a plain file.
    const std::vector<Case> cases = {
        {ContextResourceType::custom("  Agents "), ContextResourceType::custom("agents")},
        {ContextResourceType::custom("prompt"), ContextResourceType::prompt()},
        {ContextResourceType::custom(""), ContextResourceType::file()},
        {ContextResourceType::session(), ContextResourceType::session()},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A path of its own, such as "kind-1.md" for the first case, gives each case a new row, so
        // no result depends on an earlier upsert.
        const std::string path = "kind-" + std::to_string(++n) + ".md";
        SCOPED_TRACE(path);
        ASSERT_TRUE(ContextResourceRepository::upsert(db(), resource(path, c.written)).has_value());
        EXPECT_EQ(ContextResourceRepository::find(db(), project_, path)->value().resource_type, c.read);
    }
}

TEST_F(ContextRepositoriesTest, ResourceStrictColumnsFailTheWholeList) {
    ASSERT_TRUE(ContextResourceRepository::upsert(db(), resource("a.md", ContextResourceType::file())).has_value());
    ASSERT_TRUE(ContextResourceRepository::upsert(db(), resource("b.md", ContextResourceType::file())).has_value());
    // Both damaged values are of the tolerated sort, so the list still succeeds. Rows come back by
    // path, which makes "a.md" the front one.
    exec_sql(db(), "UPDATE context_resources SET is_active = 2, updated_at = 'x' WHERE relative_path = 'a.md'");
    auto listed = ContextResourceRepository::list_for_project(db(), project_);
    ASSERT_TRUE(listed.has_value());
    EXPECT_TRUE(listed->front().is_active);

    // The second statement also sets the size back to 1. That repairs the damage done by the
    // first, so the blob in the metadata is the only cause of the second failure.
    for (const char* damage : {"UPDATE context_resources SET size_bytes = 'big' WHERE relative_path = 'b.md'",
                               "UPDATE context_resources SET size_bytes = 1, metadata_json = x'00' "
                               "WHERE relative_path = 'b.md'"}) {
        SCOPED_TRACE(damage);
        exec_sql(db(), damage);
        // "a.md" can still be read, but one bad row fails the list: there is no partial result.
        EXPECT_EQ(ContextResourceRepository::list_for_project(db(), project_).error().code, ErrorCode::DatabaseError);
    }
}

}  // namespace
}  // namespace quillset
