// test-label: database
#include "core/storage/db.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <thread>
#include <vector>

#include "core/common/time.hpp"
#include "testing/temp_database.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using testing::exec_sql;
using testing::migrate_first;
using testing::open_test_database;
using testing::query_integer;
using testing::query_text;
using testing::TempDatabase;

constexpr const char* kProject = "6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f";
constexpr const char* kConnection = "11111111-2222-4333-8444-555555555555";
constexpr const char* kCreated = "2025-03-01T10:00:00+00:00";
const std::uint32_t kLatest = MIGRATIONS.back().version;

// How many migrations a database at `version` runs: versions may skip a number.
std::uint32_t migrations_after(std::uint32_t version) {
    return static_cast<std::uint32_t>(
        std::ranges::count_if(MIGRATIONS, [&](const Migration& migration) { return migration.version > version; }));
}

std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool has_column(sqlite::Connection& db, std::string_view table, std::string_view column) {
    return query_integer(db, "SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2", table, column) == 1;
}

// One row in every table that refers to a project, as a version-1 schema allows.
void insert_project_with_children(sqlite::Connection& db) {
    exec_sql(db,
             "INSERT INTO projects (id, canonical_identity, local_path, storage_connection_id, sync_policy, "
             "created_at, updated_at) VALUES (?1, 'github.com/acme/notes', '/home/u/notes', ?2, 'interval:300s', ?3, ?3)",
             kProject, kConnection, kCreated);
    exec_sql(db, "INSERT INTO tracked_contexts (id, project_id, relative_path, created_at) VALUES ('t1', ?1, 'AGENTS.md', ?2)",
             kProject, kCreated);
    exec_sql(db, "INSERT INTO file_states (id, project_id, relative_path, updated_at) VALUES ('f1', ?1, 'AGENTS.md', ?2)",
             kProject, kCreated);
    exec_sql(db,
             "INSERT INTO pending_changes (id, project_id, relative_path, change_type, detected_at, status) "
             "VALUES ('p1', ?1, 'AGENTS.md', 'modify', ?2, 'pending')",
             kProject, kCreated);
    exec_sql(db, "INSERT INTO sync_activities (id, project_id, status, summary, created_at) VALUES ('a1', ?1, 'success', 'ok', ?2)",
             kProject, kCreated);
}

std::int64_t child_rows(sqlite::Connection& db) {
    return query_integer(db,
                         "SELECT (SELECT COUNT(*) FROM tracked_contexts WHERE project_id = ?1)"
                         " + (SELECT COUNT(*) FROM file_states WHERE project_id = ?1)"
                         " + (SELECT COUNT(*) FROM pending_changes WHERE project_id = ?1)"
                         " + (SELECT COUNT(*) FROM sync_activities WHERE project_id = ?1)",
                         kProject);
}

TEST(DatabaseMigrationTest, NewFileReachesTheLatestVersionWithoutBackup) {
    testing::TempDir dir;
    Database db = open_test_database(dir / "quillset.db");
    EXPECT_EQ(db.schema_version(), Result<std::uint32_t>(0U));
    EXPECT_EQ(db.migrate(), Result<std::uint32_t>(migrations_after(0)));
    EXPECT_EQ(db.schema_version(), Result<std::uint32_t>(kLatest));
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"quillset.db", "quillset.db-shm", "quillset.db-wal"}));

    auto rows = db.connection().prepare("SELECT version, name, applied_at FROM _schema_migrations ORDER BY version");
    ASSERT_TRUE(rows.has_value());
    auto applied = rows->query_all([](const sqlite::Row& row) -> Result<std::pair<std::int64_t, std::string>> {
        auto when = row.text(2);
        if (!when || !Timestamp::parse_rfc3339(*when) || !when->ends_with("+00:00")) return fail(AppError::validation("time"));
        return std::pair{*row.integer(0), *row.text(1)};
    });
    ASSERT_TRUE(applied.has_value());
    ASSERT_EQ(applied->size(), MIGRATIONS.size());
    for (std::size_t i = 0; i < MIGRATIONS.size(); ++i) {
        EXPECT_EQ((*applied)[i].first, MIGRATIONS[i].version);
        EXPECT_EQ((*applied)[i].second, MIGRATIONS[i].name);
    }

    // Up to date: nothing runs and no backup appears.
    EXPECT_EQ(db.migrate(), Result<std::uint32_t>(0U));
    EXPECT_EQ(files_in(dir.path()).size(), 3U);
    EXPECT_EQ(query_integer(db.connection(), "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(query_text(db.connection(), "PRAGMA journal_mode"), "wal");
}

TEST(DatabaseMigrationTest, VersionOneDatabaseKeepsItsRowsThroughEveryMigration) {
    TempDatabase temp(1);
    insert_project_with_children(temp.connection());
    // Before the rebuild a project needs a folder.
    EXPECT_FALSE(temp.connection()
                     .execute("INSERT INTO projects (id, local_path, created_at, updated_at) VALUES ('cloud', NULL, ?1, ?1)",
                              kCreated)
                     .has_value());

    EXPECT_EQ(temp.database().migrate(), Result<std::uint32_t>(migrations_after(1)));

    auto& db = temp.connection();
    EXPECT_EQ(query_text(db, "SELECT canonical_identity || '|' || local_path || '|' || storage_connection_id || '|' || "
                             "sync_policy || '|' || created_at || '|' || updated_at FROM projects WHERE id = ?1",
                         kProject),
              fmt::format("github.com/acme/notes|/home/u/notes|{}|interval:300s|{}|{}", kConnection, kCreated, kCreated));
    EXPECT_EQ(query_integer(db, "SELECT COUNT(*) FROM projects WHERE id = ?1 AND name IS NULL AND paused_until IS NULL "
                                "AND sync_enabled = 1 AND remote_ingest_policy = 'prompt_always'",
                            kProject),
              1);
    EXPECT_EQ(child_rows(db), 4);
    EXPECT_TRUE(exec_sql(db, "INSERT INTO projects (id, local_path, created_at, updated_at) VALUES ('cloud', NULL, ?1, ?1)",
                         kCreated));

    // The backup holds the database as it was before migrating.
    const fs::path backup = temp.dir() / "quillset.db.pre-migration-v1.bak";
    ASSERT_TRUE(fs::exists(backup));
    Database copy = open_test_database(backup);
    EXPECT_EQ(copy.schema_version(), Result<std::uint32_t>(1U));
    EXPECT_EQ(query_integer(copy.connection(), "SELECT COUNT(*) FROM projects"), 1);
}

TEST(DatabaseMigrationTest, VersionThreeDatabaseMigratesAfterReplacingAnOlderBackup) {
    TempDatabase temp(3);
    insert_project_with_children(temp.connection());
    exec_sql(temp.connection(), "UPDATE projects SET paused_until = ?1, sync_enabled = 0", kCreated);
    exec_sql(temp.connection(),
             "INSERT INTO context_resources (id, project_id, relative_path, created_at, updated_at) "
             "VALUES ('r1', ?1, 'AGENTS.md', ?2, ?2)",
             kProject, kCreated);
    const fs::path backup = temp.dir() / "quillset.db.pre-migration-v3.bak";
    testing::write_test_file(backup, "an older backup of the same name");

    EXPECT_EQ(temp.database().migrate(), Result<std::uint32_t>(migrations_after(3)));
    EXPECT_EQ(temp.database().schema_version(), Result<std::uint32_t>(kLatest));

    auto& db = temp.connection();
    EXPECT_EQ(child_rows(db), 4);
    EXPECT_EQ(query_integer(db, "SELECT COUNT(*) FROM context_resources WHERE project_id = ?1", kProject), 1);
    EXPECT_EQ(query_text(db, "SELECT paused_until FROM projects"), kCreated);
    EXPECT_EQ(query_integer(db, "SELECT sync_enabled FROM projects"), 0);
    EXPECT_EQ(query_integer(db, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(query_integer(db, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);

    Database copy = open_test_database(backup);
    EXPECT_EQ(copy.schema_version(), Result<std::uint32_t>(3U));
    EXPECT_EQ(query_integer(copy.connection(), "SELECT COUNT(*) FROM context_resources"), 1);
}

TEST(DatabaseMigrationTest, AFailedBackupDoesNotStopTheMigration) {
    TempDatabase temp(3);
    // A folder where the backup file should go makes VACUUM INTO fail.
    fs::create_directory(temp.dir() / "quillset.db.pre-migration-v3.bak");
    EXPECT_EQ(temp.database().migrate(), Result<std::uint32_t>(migrations_after(3)));
    EXPECT_TRUE(fs::is_directory(temp.dir() / "quillset.db.pre-migration-v3.bak"));
}

TEST(DatabaseOpenTest, AFileThatCannotBeOpenedIsADatabaseError) {
    testing::TempDir dir;
    auto opened = Database::open(dir / "missing-folder" / "quillset.db", SystemClock::instance());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code, ErrorCode::DatabaseError);
    // The driver's text names neither the file nor why; the details do.
    EXPECT_EQ(opened.error().details, "unable to open database file '" + (dir / "missing-folder" / "quillset.db").string() +
                                          "': No such file or directory");

    testing::write_test_file(dir / "not-a-database.db", std::string(4096, 'x'));
    auto garbage = Database::open(dir / "not-a-database.db", SystemClock::instance());
    ASSERT_FALSE(garbage.has_value());
    EXPECT_EQ(garbage.error().code, ErrorCode::DatabaseError);
}

TEST(DatabaseMigrationTest, MigrationSevenTurnsApplyToLocalIntoPromptAlways) {
    TempDatabase temp(6);
    auto& db = temp.connection();
    for (const char* policy : {"apply_to_local", "app_preview_only"}) {
        exec_sql(db,
                 "INSERT INTO projects (id, local_path, remote_ingest_policy, created_at, updated_at) "
                 "VALUES (?1, ?1, ?1, ?2, ?2)",
                 policy, kCreated);
    }
    EXPECT_EQ(temp.database().migrate(), Result<std::uint32_t>(migrations_after(6)));
    EXPECT_EQ(query_text(db, "SELECT remote_ingest_policy FROM projects WHERE id = 'apply_to_local'"), "prompt_always");
    EXPECT_EQ(query_text(db, "SELECT remote_ingest_policy FROM projects WHERE id = 'app_preview_only'"),
              "app_preview_only");
}

TEST(DatabaseMigrationTest, FailingMigrationRollsBackAndLeavesForeignKeysOn) {
    struct Case {
        std::uint32_t failing_version;
        const char* added_column;  // added by the failing migration before its error
    };
    for (const Case& c : {Case{6, "remote_ingest_policy"}, Case{4, "name"}}) {
        SCOPED_TRACE(c.failing_version);
        std::vector<Migration> migrations(MIGRATIONS.begin(), MIGRATIONS.end());
        const std::string broken = std::string(migrations[c.failing_version - 1].sql) + ";INSERT INTO no_such_table VALUES (1);";
        migrations[c.failing_version - 1].sql = broken;

        TempDatabase temp(0);
        auto migrated = temp.database().migrate(migrations);
        ASSERT_FALSE(migrated.has_value());
        EXPECT_EQ(migrated.error().code, ErrorCode::DatabaseError);
        EXPECT_EQ(migrated.error().details, "no such table: no_such_table");

        auto& db = temp.connection();
        EXPECT_EQ(temp.database().schema_version(), Result<std::uint32_t>(c.failing_version - 1));
        EXPECT_FALSE(has_column(db, "projects", c.added_column));
        EXPECT_FALSE(db.in_transaction());
        EXPECT_EQ(query_integer(db, "PRAGMA foreign_keys"), 1);

        // The next start tries the same migration again, after a backup named for the committed version.
        EXPECT_EQ(temp.database().migrate(), Result<std::uint32_t>(migrations_after(c.failing_version - 1)));
        EXPECT_TRUE(fs::exists(temp.dir() / fmt::format("quillset.db.pre-migration-v{}.bak", c.failing_version - 1)));
    }
}

TEST(DatabaseMigrationTest, NewerOrMissingVersionsAreHandled) {
    TempDatabase temp;
    auto& db = temp.connection();
    exec_sql(db, "INSERT INTO _schema_migrations (version, name, applied_at) VALUES (?1, 'future', ?2)", kLatest + 1,
             kCreated);
    EXPECT_EQ(temp.database().migrate(), Result<std::uint32_t>(0U));
    EXPECT_EQ(temp.database().schema_version(), Result<std::uint32_t>(kLatest + 1));
    EXPECT_EQ(files_in(temp.dir().path()).size(), 3U);

    exec_sql(db, "DELETE FROM _schema_migrations");
    EXPECT_EQ(temp.database().schema_version(), Result<std::uint32_t>(0U));
    exec_sql(db, "DROP TABLE _schema_migrations");
    EXPECT_EQ(temp.database().schema_version(), Result<std::uint32_t>(0U));

    exec_sql(db, "CREATE TABLE _schema_migrations (version INTEGER PRIMARY KEY, name TEXT, applied_at TEXT)");
    exec_sql(db, "INSERT INTO _schema_migrations VALUES (4294967296, 'too big', '')");
    auto too_big = temp.database().schema_version();
    ASSERT_FALSE(too_big.has_value());
    EXPECT_EQ(too_big.error().code, ErrorCode::DatabaseError);
}

TEST(DatabaseSchemaTest, DeletingAProjectCascadesAndSetsActivitiesToNull) {
    TempDatabase temp(3);  // children stored before the projects table is rebuilt
    insert_project_with_children(temp.connection());
    ASSERT_TRUE(temp.database().migrate().has_value());
    auto& db = temp.connection();
    exec_sql(db,
             "INSERT INTO context_resources (id, project_id, relative_path, created_at, updated_at) VALUES ('r1', ?1, 'a', ?2, ?2)",
             kProject, kCreated);
    exec_sql(db,
             "INSERT INTO reconciliation_decisions (id, project_id, relative_path, decision_type, created_at, updated_at) "
             "VALUES ('d1', ?1, 'a', 'keep_local_only', ?2, ?2)",
             kProject, kCreated);

    exec_sql(db, "DELETE FROM projects WHERE id = ?1", kProject);

    EXPECT_EQ(query_integer(db, "SELECT (SELECT COUNT(*) FROM tracked_contexts) + (SELECT COUNT(*) FROM file_states)"
                                " + (SELECT COUNT(*) FROM pending_changes) + (SELECT COUNT(*) FROM context_resources)"
                                " + (SELECT COUNT(*) FROM reconciliation_decisions)"),
              0);
    EXPECT_EQ(query_integer(db, "SELECT COUNT(*) FROM sync_activities WHERE id = 'a1' AND project_id IS NULL"), 1);
    // A child row naming no project is refused.
    EXPECT_FALSE(db.execute("INSERT INTO file_states (id, project_id, relative_path, updated_at) VALUES ('f2', 'none', 'a', ?1)",
                            kCreated)
                     .has_value());
}

TEST(DatabaseSchemaTest, UniquenessConstraintsAreExactlyThoseOfTheSchema) {
    TempDatabase temp;
    auto& db = temp.connection();
    exec_sql(db, "INSERT INTO projects (id, local_path, created_at, updated_at) VALUES (?1, '/p', ?2, ?2)", kProject, kCreated);
    const std::vector<std::string> unique_pairs = {
        "INSERT INTO file_states (id, project_id, relative_path, updated_at) VALUES (?1, ?2, 'a', ?3)",
        "INSERT INTO context_resources (id, project_id, relative_path, created_at, updated_at) VALUES (?1, ?2, 'a', ?3, ?3)",
        "INSERT INTO reconciliation_decisions (id, project_id, relative_path, decision_type, created_at, updated_at) "
        "VALUES (?1, ?2, 'a', 'keep_local_only', ?3, ?3)",
        "INSERT INTO tracked_contexts (id, project_id, relative_path, created_at) VALUES (?1, ?2, 'a', ?3)",
    };
    for (const auto& sql : unique_pairs) {
        EXPECT_TRUE(db.execute(sql, "first", kProject, kCreated).has_value()) << sql;
        auto second = db.execute(sql, "second", kProject, kCreated);
        ASSERT_FALSE(second.has_value()) << sql;
        EXPECT_NE(second.error().details->find("UNIQUE constraint failed"), std::string::npos);
    }
    const char* shortcut = "INSERT INTO shortcut_settings (id, action_id, key_combination, created_at, updated_at) "
                           "VALUES (?1, 'sync.now', 'Alt+S', ?2, ?2)";
    EXPECT_TRUE(db.execute(shortcut, "s1", kCreated).has_value());
    EXPECT_FALSE(db.execute(shortcut, "s2", kCreated).has_value());

    // The queue allows several rows per path.
    for (const char* id : {"1", "2"}) {
        exec_sql(db,
                 "INSERT INTO pending_changes (id, project_id, relative_path, change_type, detected_at, status) "
                 "VALUES (?1, ?2, 'a', 'create', ?3, 'pending')",
                 id, kProject, kCreated);
    }
    EXPECT_EQ(query_integer(db, "SELECT COUNT(*) FROM pending_changes"), 2);
}

TEST(DatabaseBackupTest, BackupReplacesAnOldFileCreatesFoldersAndIncludesTheLog) {
    TempDatabase temp;
    exec_sql(temp.connection(), "INSERT INTO app_metadata (key, value) VALUES ('onboarding_version', '2')");

    const fs::path existing = temp.dir() / "copy.db";
    testing::write_test_file(existing, "stale");
    const fs::path nested = temp.dir() / "a" / "b" / "copy.db";
    for (const fs::path& target : {existing, nested}) {
        auto written = temp.database().backup_to(target);
        ASSERT_TRUE(written.has_value()) << written.error().to_string();
        EXPECT_EQ(*written, target);
        Database copy = open_test_database(target);
        EXPECT_EQ(query_text(copy.connection(), "SELECT value FROM app_metadata"), "2");
        EXPECT_EQ(copy.schema_version(), Result<std::uint32_t>(kLatest));
    }
}

TEST(DatabaseBackupTest, RefusedDestinationsLeaveNothingBehind) {
    TempDatabase temp;
    exec_sql(temp.connection(), "INSERT INTO app_metadata (key, value) VALUES ('k', 'v')");

    const fs::path bad_name = temp.dir() / std::string("backup-\xff\xfe.db");
    auto refused = temp.database().backup_to(bad_name);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), AppError(ErrorCode::ValidationError, "Invalid destination path encoding for backup"));
    EXPECT_FALSE(fs::exists(bad_name));

    for (const char* live : {"quillset.db", "quillset.db-wal"}) {
        auto own_file = temp.database().backup_to(temp.dir() / "." / live);
        ASSERT_FALSE(own_file.has_value()) << live;
        EXPECT_EQ(own_file.error().code, ErrorCode::ValidationError);
    }
    EXPECT_EQ(query_text(temp.connection(), "SELECT value FROM app_metadata WHERE key = 'k'"), "v");
}

TEST(DatabaseMaintenanceTest, RowCountsAndFileStateDeletion) {
    TempDatabase temp;
    auto& db = temp.connection();
    exec_sql(db, "INSERT INTO projects (id, local_path, created_at, updated_at) VALUES (?1, '/p', ?2, ?2)", kProject, kCreated);
    int n = 0;
    for (const char* status : {"pending", "processing", "failed"}) {
        exec_sql(db,
                 "INSERT INTO pending_changes (id, project_id, relative_path, change_type, detected_at, status) "
                 "VALUES (?1, ?2, 'a', 'create', ?3, ?4)",
                 std::to_string(++n), kProject, kCreated, status);
    }
    EXPECT_EQ(count_table_rows(db, CountedTable::PendingChanges), Result<std::int64_t>(3));
    EXPECT_EQ(count_table_rows(db, CountedTable::Projects), Result<std::int64_t>(1));
    EXPECT_EQ(count_table_rows(db, CountedTable::SyncActivities), Result<std::int64_t>(0));
    EXPECT_EQ(counted_table_name(CountedTable::PendingChanges), "pending_changes");

    EXPECT_EQ(delete_file_states_for_project(db, kProject), Result<std::uint64_t>(0U));
    exec_sql(db, "INSERT INTO file_states (id, project_id, relative_path, updated_at) VALUES ('f1', ?1, 'a', ?2), "
                 "('f2', ?1, 'b', ?2)",
             kProject, kCreated);
    EXPECT_EQ(delete_file_states_for_project(db, kProject), Result<std::uint64_t>(2U));
    EXPECT_EQ(count_table_rows(db, CountedTable::FileStates), Result<std::int64_t>(0));
}

TEST(DatabaseHandleTest, SerialisesUseOfTheOneConnection) {
    testing::TempDir dir;
    Database database = open_test_database(dir / "quillset.db");
    ASSERT_TRUE(database.migrate().has_value());
    DatabaseHandle handle(std::move(database));
    {
        auto lock = handle.lock();
        exec_sql(lock.connection(), "INSERT INTO app_metadata (key, value) VALUES ('n', '0')");
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&handle] {
            for (int i = 0; i < 50; ++i) {
                auto lock = handle.lock();
                exec_sql(lock.connection(), "UPDATE app_metadata SET value = CAST(value AS INTEGER) + 1 WHERE key = 'n'");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    auto lock = handle.lock();
    EXPECT_EQ(query_text(lock.connection(), "SELECT value FROM app_metadata WHERE key = 'n'"), "200");
}

}  // namespace
}  // namespace quillset
