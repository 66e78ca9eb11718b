// test-label: container
#include "core/service/diagnostics_service.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/app_version.hpp"
#include "core/service/core_service_container.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"
#include "core/storage/repository/project_repo.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"
#include "testing/temp_database.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

using testing::error_code_of;
using testing::exec_sql;
using testing::query_integer;
using testing::succeeded;
using testing::SyncDevice;
using testing::TempDir;

// Drives a CoreServiceContainer over real SQLite files to check the diagnostics bundle, the
// integrity check, database backups and stored settings. The bundle cases stage rows on a fresh
// device, read the bundle once and compare it with what was staged or with the files on disk. The
// damage test overwrites a table page behind SQLite's back, and the backup tests share a fixture
// that keeps the database in a temporary folder. Several tests depend on whether rows sit in the
// write-ahead log or in the main file, so the order of writes, checkpoints and reopens matters.
const Timestamp kNow = Timestamp::from_unix(1767225600);

// Counts from the system clock and not from kNow, so -60 is already past and 3600 is still ahead
// when the bundle is read moments later.
Timestamp in_seconds(std::int64_t seconds) { return SystemClock::instance().now().plus_seconds(seconds); }

// The stage step runs before the bundle is read and the check step after it. The check also gets
// the device, so expected ids, names and paths come from the live installation instead of being
// written out twice.
struct BundleCase {
    const char* name;
    std::function<void(SyncDevice&)> stage;
    std::function<void(const DiagnosticsBundle&, SyncDevice&)> check;
};

TEST(DiagnosticsBundleTest, InstallationsReportTheirStateAndTheNewestRows) {
    const std::vector<BundleCase> cases = {
        {"one idle project",
         [](SyncDevice&) {},
         [](const DiagnosticsBundle& bundle, SyncDevice& device) {
             ASSERT_EQ(bundle.projects.size(), 1U);
             const ProjectDiagnostics& project = bundle.projects[0];
             EXPECT_EQ(project.id, device.project_id());
             EXPECT_EQ(project.sync_policy, "Manual");
             EXPECT_TRUE(project.sync_enabled);
             EXPECT_FALSE(project.is_paused);
             EXPECT_TRUE(bundle.pending_changes.empty());
             EXPECT_TRUE(bundle.recent_activities.empty());
             EXPECT_TRUE(bundle.provider.has_active_connection);
             EXPECT_EQ(bundle.provider.provider_type, "icloud_drive");
             // The whole map is compared, so a missing key fails as well as a wrong number. A row
             // count that failed would leave its key out, which makes the zeros here proof that
             // the tables were really counted.
             const std::map<std::string, std::int64_t> counts = {{"projects", 1},     {"tracked_contexts", 0},
                                                                 {"file_states", 0},  {"pending_queue", 0},
                                                                 {"sync_activities", 0}};
             EXPECT_EQ(bundle.database.table_counts, counts);
             EXPECT_TRUE(bundle.database.integrity_ok);
             EXPECT_EQ(bundle.database.integrity_message, "ok");
             // A lower bound, so that later migrations can raise the level without breaking this
             // case.
             EXPECT_GE(bundle.database.schema_version, 8U);
             // The database file and its write-ahead log, where recent writes wait for a checkpoint.
             const std::filesystem::path db = device.container().config().db_path;
             const auto wal = std::filesystem::path(db.string() + "-wal");
             // With an empty log the sum below would equal the main file's size alone, and the
             // case could not tell whether the log is counted.
             ASSERT_GT(std::filesystem::file_size(wal), 0U);
             EXPECT_EQ(bundle.database.file_size_bytes, std::filesystem::file_size(db) + std::filesystem::file_size(wal));
             EXPECT_EQ(bundle.system.app_version, app_version());
             EXPECT_EQ(bundle.system.os_type, "linux");
             EXPECT_FALSE(bundle.system.platform_arch.empty());
             EXPECT_EQ(bundle.system.os_version, "");
             EXPECT_EQ(bundle.system.device_id, "unknown");  // the test container records no device
             EXPECT_EQ(bundle.watcher.state, WatcherState::Stopped);
         }},
        {"paused until a past time",
         [](SyncDevice& device) {
             Project project = device.project();
             project.paused_until = in_seconds(-60);
             project.sync_policy = SyncPolicy::interval(300);
             device.update_project(project);
         },
         [](const DiagnosticsBundle& bundle, SyncDevice&) {
             EXPECT_FALSE(bundle.projects.at(0).is_paused);
             EXPECT_TRUE(bundle.projects.at(0).sync_enabled);
             EXPECT_EQ(bundle.projects.at(0).sync_policy, "Interval { seconds: 300 }");
         }},
        {"paused until a future time",
         [](SyncDevice& device) {
             Project project = device.project();
             project.paused_until = in_seconds(3600);
             // The stored flag is set to true on purpose: the false expected in the bundle then
             // has to come from the pause, not from the flag staged here.
             project.sync_enabled = true;
             device.update_project(project);
         },
         [](const DiagnosticsBundle& bundle, SyncDevice&) {
             EXPECT_TRUE(bundle.projects.at(0).is_paused);
             EXPECT_FALSE(bundle.projects.at(0).sync_enabled);
         }},
        {"150 queued changes, one of an unregistered project",
         [](SyncDevice& device) {
             // 149 rows here and one below make 150, more than the 100 the bundle lists, so both
             // the cut and the full counts can be checked.
             for (int i = 0; i < 149; ++i) {
                 device.add_pending("notes/" + std::to_string(i) + ".md", ChangeType::Create, std::nullopt);
             }
             auto lock = device.lock_db();
             // The row below names a project that is not registered, which foreign key enforcement
             // would refuse. The setting belongs to one connection and SQLite ignores the change
             // inside a transaction, so it must be made on this connection, outside one.
             exec_sql(lock.connection(), "PRAGMA foreign_keys = OFF");
             // The detection time in the year 9999 puts this row ahead of the 149 others in a
             // newest-first list, so the check finds it at the front.
             exec_sql(lock.connection(),
                      "INSERT INTO pending_changes (id, project_id, relative_path, change_type, content_hash, "
                      "detected_at, retry_count, status) VALUES ('5f0c4a2e-1f7d-4b8a-9c3e-2a6b7d8e9f01', "
                      "'1b2c3d4e-5f60-4a7b-8c9d-0e1f2a3b4c5d', 'AGENTS.md', 'delete', NULL, "
                      "'9999-01-01T00:00:00+00:00', 2, 'failed')");
             // Turning enforcement back on does not recheck rows already stored, so the orphan
             // stays in the table.
             exec_sql(lock.connection(), "PRAGMA foreign_keys = ON");
         },
         [](const DiagnosticsBundle& bundle, SyncDevice& device) {
             ASSERT_EQ(bundle.pending_changes.size(), 100U);
             const PendingChangeSummary& newest = bundle.pending_changes.front();
             EXPECT_EQ(newest.project_name, "Unknown");
             EXPECT_EQ(newest.change_type, "Delete");
             EXPECT_EQ(newest.status, "failed");
             EXPECT_EQ(newest.retry_count, 2U);
             EXPECT_EQ(bundle.pending_changes.back().project_name, device.project().display_name());
             EXPECT_EQ(bundle.pending_changes.back().change_type, "Create");
             // Counted over the project's whole queue, not over the 100 listed rows, and without
             // the orphan; the table count below includes it and gives 150.
             EXPECT_EQ(bundle.projects.at(0).pending_change_count, 149U);
             EXPECT_EQ(bundle.database.table_counts.at("pending_queue"), 150);
         }},
        {"80 activities",
         [](SyncDevice& device) {
             for (int i = 0; i < 80; ++i) {
                 auto recorded = device.container().record_sync_activity(device.project_id(),
                                                                         SyncActivityStatus::Success,
                                                                         "run " + std::to_string(i));
                 ASSERT_TRUE(succeeded(recorded));
             }
         },
         [](const DiagnosticsBundle& bundle, SyncDevice&) {
             // The list stops at the 50 newest activities while the table count still reports all
             // 80.
             ASSERT_EQ(bundle.recent_activities.size(), 50U);
             EXPECT_EQ(bundle.database.table_counts.at("sync_activities"), 80);
         }},
    };
    for (const BundleCase& bundle_case : cases) {
        SCOPED_TRACE(bundle_case.name);
        // Each case gets its own device, so rows staged by one case cannot change the counts of
        // the next.
        SyncDevice device;
        bundle_case.stage(device);
        auto bundle = device.container().get_diagnostics_bundle();
        ASSERT_TRUE(succeeded(bundle));
        bundle_case.check(*bundle, device);
    }
}

TEST(DiagnosticsBundleTest, AnEmptyInstallationHasEmptyListsAndNoProvider) {
    TempDir dir;
    auto config = AppConfig::load(dir.path());
    ASSERT_TRUE(succeeded(config));
    auto container = CoreServiceContainer::create(*config);
    ASSERT_TRUE(succeeded(container));
    auto bundle = container->get_diagnostics_bundle();
    ASSERT_TRUE(succeeded(bundle));
    EXPECT_TRUE(bundle->projects.empty());
    EXPECT_FALSE(bundle->provider.has_active_connection);
    EXPECT_FALSE(bundle->provider.is_connected);
    EXPECT_EQ(bundle->provider.provider_type, std::nullopt);
    EXPECT_EQ(bundle->system.device_id, config->device_id);
    // The five tables exist before any project does, so each has a count even though there are no
    // projects to list.
    EXPECT_EQ(bundle->database.table_counts.size(), 5U);

    auto text = container->export_diagnostics_json();
    ASSERT_TRUE(succeeded(text));
    EXPECT_TRUE(text->starts_with("{\n  \"generatedAt\"")) << text->substr(0, 40);

    auto status = container->get_database_status();
    ASSERT_TRUE(succeeded(status));
    EXPECT_EQ(status->schema_version, bundle->database.schema_version);
    EXPECT_EQ(status->db_path, config->db_path.string());
}

TEST(DiagnosticsBundleTest, ADamagedDatabaseFailsTheQuickCheck) {
    testing::TempDatabase database;
    exec_sql(database.connection(), "CREATE TABLE filler (id INTEGER PRIMARY KEY, body TEXT)");
    // 200 rows of 100 characters come to 20,000 bytes, which at a page size of 4096 needs at least
    // five pages, so the table's root page then leads to further pages.
    for (int i = 0; i < 200; ++i) {
        exec_sql(database.connection(), "INSERT INTO filler (body) VALUES (?1)", std::string(100, 'x'));
    }
    // The root page and page size must be read while the file is still whole, because they locate
    // the bytes to overwrite.
    const std::int64_t root = query_integer(database.connection(), "SELECT rootpage FROM sqlite_schema WHERE name = 'filler'");
    const std::int64_t page_size = query_integer(database.connection(), "PRAGMA page_size");
    // Moves every logged page into the main file and empties the log. A copy of the root page left
    // in the log would be read in place of the overwritten one and hide the damage.
    exec_sql(database.connection(), "PRAGMA wal_checkpoint(TRUNCATE)");
    database.reopen();  // closes the connection: the file alone holds the rows
    {
        // Opening for both reading and writing keeps the existing contents; output mode alone
        // would truncate the database. The block closes the stream, and so flushes it, before the
        // file is reopened.
        std::fstream file(database.path(), std::ios::in | std::ios::out | std::ios::binary);
        // SQLite numbers pages from 1, so root page 3 with 4096-byte pages would start at byte
        // 8192.
        file.seekp((root - 1) * page_size);
        const std::string garbage(static_cast<std::size_t>(page_size), '\xFF');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    database.reopen();
    TempDir data;
    auto config = AppConfig::load(data.path());
    ASSERT_TRUE(succeeded(config));
    config->db_path = database.path();
    CoreServiceContainer container(*config,
                                   std::make_shared<DatabaseHandle>(testing::open_test_database(database.path())));
    auto integrity = container.check_database_integrity();
    // Damage is reported in a successful result with integrity_ok false, not as an error.
    ASSERT_TRUE(succeeded(integrity));
    EXPECT_FALSE(integrity->integrity_ok);
    EXPECT_NE(integrity->integrity_message, "ok");
    EXPECT_FALSE(integrity->integrity_message.empty());
}

class DatabaseBackupTest : public ::testing::Test {
protected:
    DatabaseBackupTest() {
        auto config = AppConfig::load(dir_.path());
        // Throws because GoogleTest's ASSERT macros return from the function they are in and
        // cannot be used in a constructor.
        if (!config) throw std::runtime_error(config.error().to_string());
        config_ = *config;
        auto container = CoreServiceContainer::create(*config);
        if (!container) throw std::runtime_error(container.error().to_string());
        container_.emplace(std::move(*container));
    }

    // Declared first and therefore destroyed last, after the container that uses the database
    // inside the folder.
    TempDir dir_;
    AppConfig config_;
    std::optional<CoreServiceContainer> container_;
};

TEST_F(DatabaseBackupTest, TheCopyHoldsRowsThatWereOnlyInTheWriteAheadLog) {
    auto project = Project::create(std::nullopt, "/projects/a", std::nullopt);
    ASSERT_TRUE(succeeded(project));
    {
        auto lock = container_->db().lock();
        ASSERT_TRUE(succeeded(ProjectRepository::insert(lock.connection(), *project)));
    }
    std::filesystem::path wal = config_.db_path;
    wal += "-wal";
    ASSERT_GT(std::filesystem::file_size(wal), 0U);

    const std::filesystem::path destination = dir_ / "copy.db";
    // VACUUM INTO refuses a destination that already has content, so this old file shows that the
    // finished copy replaces it.
    testing::write_test_file(destination, "an older backup");
    auto written = container_->create_database_backup(destination.string());
    ASSERT_TRUE(succeeded(written));
    EXPECT_EQ(*written, destination.string());
    Database copy = testing::open_test_database(destination);
    EXPECT_EQ(query_integer(copy.connection(), "SELECT COUNT(*) FROM projects WHERE id = ?1", project->id), 1);
}

TEST_F(DatabaseBackupTest, RefusesTheLiveFilesAndMissingFoldersAndNamesDefaultCopiesByTime) {
    // A copy renamed over a companion file would put a whole database where SQLite expects its own
    // log or index.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        SCOPED_TRACE(suffix);
        EXPECT_EQ(error_code_of(container_->create_database_backup(config_.db_path.string() + suffix)),
                  ErrorCode::ValidationError);
    }
    const std::filesystem::path missing = dir_ / "nowhere";
    auto refused = container_->create_database_backup((missing / "copy.db").string());
    ASSERT_EQ(error_code_of(refused), ErrorCode::IoError);
    EXPECT_TRUE(refused.error().message.starts_with("Failed to create database backup: ")) << refused.error().message;
    EXPECT_FALSE(std::filesystem::exists(missing));

    EXPECT_EQ(default_backup_path("/data/quillset.db", Timestamp::parse_rfc3339("2025-01-31T23:59:58Z").value()),
              "/data/quillset.bak.20250131_235958");
    // A leading dot does not start an extension, so the stem is the whole name .quillset, whereas
    // quillset.db above loses its .db.
    EXPECT_EQ(default_backup_path("/data/.quillset", Timestamp::parse_rfc3339("2025-01-31T23:59:58Z").value()),
              "/data/.quillset.bak.20250131_235958");
    // With no destination the name depends on the current time, so only the file's existence and
    // its folder are checked.
    auto named = container_->create_database_backup(std::nullopt);
    ASSERT_TRUE(succeeded(named));
    EXPECT_TRUE(std::filesystem::exists(*named));
    EXPECT_EQ(std::filesystem::path(*named).parent_path(), config_.db_path.parent_path());
}

TEST(SettingsTest, SettingsAndOnboardingVersionAreStoredAsGiven) {
    SyncDevice device;
    const CoreServiceContainer& container = device.container();
    UserSettings settings = UserSettings::default_value();
    settings.auto_start_on_login = true;
    // A fixed time makes the comparison of whole settings fail if storing them put in a time of
    // its own.
    settings.updated_at = kNow;
    auto stored = container.update_user_settings(settings);
    ASSERT_TRUE(succeeded(stored));
    EXPECT_EQ(*stored, settings);
    EXPECT_EQ(container.get_user_settings().value(), settings);

    ASSERT_TRUE(succeeded(container.set_onboarding_version(3)));
    EXPECT_EQ(container.get_onboarding_version().value(), 3U);
}

}  // namespace
}  // namespace quillset
