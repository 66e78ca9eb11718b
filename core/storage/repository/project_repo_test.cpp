// test-label: database
#include "core/storage/repository/project_repo.hpp"

#include <gtest/gtest.h>

#include "testing/fake_clock.hpp"
#include "testing/temp_database.hpp"

namespace quillset {
namespace {

using testing::exec_sql;
using testing::query_text;
using testing::TempDatabase;

// Runs the project repository against a database of its own in each test, since GoogleTest builds
// a fresh fixture object per test and neither rows nor clock moves carry over. Tests build a valid
// project with make, change the fields they care about, write it through the repository and look
// at the result through read_back or raw SQL. The raw SQL matters in both directions: it pins the
// stored text, and it plants values that the repository itself would not write.
class ProjectRepositoryTest : public ::testing::Test {
protected:
    sqlite::Connection& db() { return temp_.connection(); }
    // Each project gets the same canonical identity, so a test that looks projects up by identity
    // has to change it on one of them first.
    Project make(std::string_view local_path) {
        auto project = Project::create("github.com/acme/notes", local_path, std::nullopt, clock_);
        EXPECT_TRUE(project.has_value());
        return *project;
    }
    // A failed read or a missing row is recorded as a test failure that names which of the two it
    // was. The default Project returned then lets the caller's comparison run on instead of
    // dereferencing an empty optional.
    Project read_back(const std::string& id) {
        auto found = ProjectRepository::find_by_id(db(), id);
        EXPECT_TRUE(found.has_value() && found->has_value()) << (found ? "no row" : found.error().to_string());
        return found && *found ? **found : Project{};
    }

    TempDatabase temp_;
    // Starts at 2026-01-01T00:00:00 UTC plus a quarter of a second, so that stored times must
    // carry a fraction (.250) to survive the round trip.
    testing::ManualClock clock_{Timestamp::from_unix(1'767'225'600, 250'000'000)};
};

// Sets the optional fields on insert and clears several of them on update, so both the value and
// the NULL path of those columns are written and read back.
TEST_F(ProjectRepositoryTest, InsertUpdateAndReadBackEveryField) {
    Project project = make("/home/u/notes");
    project.name = "Notes";
    project.storage_connection_id = "11111111-2222-4333-8444-555555555555";
    project.sync_policy = SyncPolicy::interval(3600);
    project.sync_enabled = false;
    project.paused_until = Timestamp::max_value();
    project.remote_ingest_policy = RemoteIngestPolicy::AppPreviewOnly;
    ASSERT_TRUE(ProjectRepository::insert(db(), project).has_value());
    EXPECT_EQ(read_back(project.id), project);
    // A round trip alone would pass with any format that reads back, so this pins the texts in the
    // table: an interval in seconds, a fraction of three digits, and no fraction where it is zero.
    EXPECT_EQ(query_text(db(), "SELECT sync_policy || ' ' || created_at || ' ' || paused_until FROM projects"),
              "interval:3600s 2026-01-01T00:00:00.250+00:00 9999-12-31T23:59:59+00:00");

    Project changed = project;
    // Moved 100 seconds back so that an update which did write created_at would show up in the
    // comparison with expected below.
    changed.created_at = project.created_at.plus_seconds(-100);  // never rewritten
    changed.updated_at = project.updated_at.plus_seconds(60);
    changed.local_path.reset();
    changed.name.reset();
    changed.paused_until.reset();
    // An interval of zero stays an interval, stored as interval:0s, and does not turn into the
    // manual policy.
    changed.sync_policy = SyncPolicy::interval(0);
    EXPECT_EQ(ProjectRepository::update(db(), changed), Result<bool>(true));
    Project expected = changed;
    expected.created_at = project.created_at;
    EXPECT_EQ(read_back(project.id), expected);
    EXPECT_EQ(query_text(db(), "SELECT sync_policy FROM projects"), "interval:0s");

    // This project was never inserted, so the update matches no row and answers false, which is a
    // normal result and not an error.
    Project unknown = make("/elsewhere");
    EXPECT_EQ(ProjectRepository::update(db(), unknown), Result<bool>(false));
    // Insert is no upsert: a second insert of a stored project fails with a database error instead
    // of overwriting the row.
    auto duplicate = ProjectRepository::insert(db(), project);
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_EQ(duplicate.error().code, ErrorCode::DatabaseError);
}

// Validation has to come before the SQL in both writers. The project is not stored, so an update
// that reached the table would answer false as a success; getting an error instead shows that the
// check ran first.
TEST_F(ProjectRepositoryTest, InvalidProjectsAreRefusedBeforeAnyWrite) {
    Project blank_folder = make("/p");
    blank_folder.local_path = "   ";
    auto refused = ProjectRepository::insert(db(), blank_folder);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), AppError::validation("Project local_path cannot be empty string"));
    EXPECT_FALSE(ProjectRepository::update(db(), blank_folder).has_value());
    EXPECT_EQ(ProjectRepository::list(db())->size(), 0U);
}

TEST_F(ProjectRepositoryTest, LookupsMatchExactlyAndListIsOldestFirst) {
    EXPECT_EQ(ProjectRepository::list(db())->size(), 0U);
    Project older = make("/home/u/Notes");
    clock_.advance(std::chrono::seconds(5));
    Project newer = make("/home/u/tools");
    newer.canonical_identity = "github.com/acme/tools";
    // The newer project goes in first, so a list in insertion order would put it at the front and
    // fail the check on the first element.
    ASSERT_TRUE(ProjectRepository::insert(db(), newer).has_value());
    ASSERT_TRUE(ProjectRepository::insert(db(), older).has_value());

    auto listed = ProjectRepository::list(db());
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 2U);
    EXPECT_EQ(listed->at(0).id, older.id);
    EXPECT_EQ(ProjectRepository::find_by_local_path(db(), "/home/u/Notes")->value().id, older.id);
    // Differs from the stored path only in the case of one letter, and finds nothing. No match is
    // a successful result holding an empty optional, which is why the outer result is dereferenced
    // here.
    EXPECT_FALSE(ProjectRepository::find_by_local_path(db(), "/home/u/notes")->has_value());
    EXPECT_EQ(ProjectRepository::find_by_canonical_identity(db(), "github.com/acme/tools")->value().id, newer.id);
    EXPECT_FALSE(ProjectRepository::find_by_id(db(), "missing")->has_value());
}

TEST_F(ProjectRepositoryTest, TolerantColumnsFallBackToTheirDefaults) {
    Project project = make("/p");
    ASSERT_TRUE(ProjectRepository::insert(db(), project).has_value());
    // One way to damage the stored row, and the check of what the reader makes of it. The check is
    // a plain function pointer, so its lambdas cannot capture; the time taken before the read is
    // passed in instead.
    struct Case {
        const char* damage;
        void (*check)(const Project&, Timestamp before);
    };
    // Covers texts the parsers refuse, values of the wrong storage class, and odd values that
    // still count: 'Immediate ' matches despite its capital and trailing space, and 7 reads as
    // true because it is not zero. The created_at case stands last because update never rewrites
    // that column, so its damage would stay in the row for later cases.
    const std::vector<Case> cases = {
        {"UPDATE projects SET sync_policy = 'weekly'",
         [](const Project& p, Timestamp) { EXPECT_EQ(p.sync_policy, SyncPolicy::manual()); }},
        {"UPDATE projects SET sync_policy = 'Immediate '",
         [](const Project& p, Timestamp) { EXPECT_EQ(p.sync_policy, SyncPolicy::immediate()); }},
        {"UPDATE projects SET remote_ingest_policy = 'sometimes'",
         [](const Project& p, Timestamp) { EXPECT_EQ(p.remote_ingest_policy, RemoteIngestPolicy::PromptAlways); }},
        {"UPDATE projects SET remote_ingest_policy = x'00'",
         [](const Project& p, Timestamp) { EXPECT_EQ(p.remote_ingest_policy, RemoteIngestPolicy::PromptAlways); }},
        {"UPDATE projects SET name = x'4e'", [](const Project& p, Timestamp) { EXPECT_EQ(p.name, std::nullopt); }},
        {"UPDATE projects SET paused_until = 'tomorrow'",
         [](const Project& p, Timestamp) { EXPECT_EQ(p.paused_until, std::nullopt); }},
        {"UPDATE projects SET paused_until = '2026-02-01T10:00:00+02:00'",
         [](const Project& p, Timestamp) {
             // 10:00 at an offset of +02:00 is 08:00 UTC, so the two texts name the same instant.
             EXPECT_EQ(p.paused_until, Timestamp::parse_rfc3339("2026-02-01T08:00:00Z"));
         }},
        {"UPDATE projects SET sync_enabled = 0", [](const Project& p, Timestamp) { EXPECT_FALSE(p.sync_enabled); }},
        {"UPDATE projects SET sync_enabled = 7", [](const Project& p, Timestamp) { EXPECT_TRUE(p.sync_enabled); }},
        {"UPDATE projects SET sync_enabled = 'off'", [](const Project& p, Timestamp) { EXPECT_TRUE(p.sync_enabled); }},
        {"UPDATE projects SET created_at = 'long ago'",
         [](const Project& p, Timestamp before) { EXPECT_GE(p.created_at, before); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        ASSERT_TRUE(ProjectRepository::update(db(), project).has_value());  // back to a sound row
        exec_sql(db(), c.damage);
        // Taken before the read, so a created_at that fell back to the current time cannot be
        // earlier than this.
        const Timestamp before = SystemClock::instance().now();
        c.check(read_back(project.id), before);
    }
}

// Counterpart of the tolerant cases: an unknown sync_policy text falls back to manual, but a blob
// in the same column fails the row, and one such row fails the whole list.
TEST_F(ProjectRepositoryTest, StrictColumnsOfTheWrongClassFailEveryRead) {
    Project project = make("/p");
    ASSERT_TRUE(ProjectRepository::insert(db(), project).has_value());
    // TEXT affinity turns numbers into text, so only a blob is of the wrong class here.
    for (const char* damage : {"UPDATE projects SET canonical_identity = x'41'", "UPDATE projects SET sync_policy = x'41'",
                               "UPDATE projects SET updated_at = x'41'", "UPDATE projects SET id = x'41'"}) {
        SCOPED_TRACE(damage);
        exec_sql(db(), damage);
        auto listed = ProjectRepository::list(db());
        ASSERT_FALSE(listed.has_value());
        EXPECT_EQ(listed.error().code, ErrorCode::DatabaseError);
        EXPECT_EQ(listed.error().message, "SQLite operation failed");
        // The path column is undamaged, so the row is still found and the failure comes from
        // mapping it. A row that was not found would give a successful empty result.
        EXPECT_FALSE(ProjectRepository::find_by_local_path(db(), "/p").has_value());
        // Deleted and inserted anew rather than updated, because the last case damages the id and
        // an update could no longer find the row by it.
        exec_sql(db(), "DELETE FROM projects");
        ASSERT_TRUE(ProjectRepository::insert(db(), project).has_value());
    }
}

}  // namespace
}  // namespace quillset
