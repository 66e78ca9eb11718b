// test-label: projects
#include "core/service/project_service.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/platform/git_repository.hpp"
#include "core/service/watcher_services.hpp"
#include "core/storage/repository/project_repo.hpp"
#include "core/storage/repository/storage_connection_repo.hpp"
#include "testing/fake_clock.hpp"
#include "testing/inotify_test_support.hpp"
#include "testing/result_assertions.hpp"
#include "testing/temp_database.hpp"
#include "testing/watcher_fixture.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::query_integer;
using testing::succeeded;
using testing::write_test_file;

constexpr std::string_view kGivenConnection = "0b6c1c9e-3f51-4d0a-9a51-5c2f6f1de001";
constexpr std::string_view kOwnConnection = "0b6c1c9e-3f51-4d0a-9a51-5c2f6f1de002";

void make_repo(const fs::path& folder, std::optional<std::string_view> origin = std::nullopt) {
    write_test_file(folder / ".git/HEAD", "ref: refs/heads/main\n");
    if (origin) write_test_file(folder / ".git/config", "[remote \"origin\"]\n\turl = " + std::string(*origin) + "\n");
}

std::string identity_of(const fs::path& folder) {
    auto info = read_git_repository_info(folder);
    if (!info || !*info || !(*info)->normalized_remote) throw std::runtime_error("no identity");
    return *(*info)->normalized_remote;
}

class ProjectServiceTest : public ::testing::Test {
protected:
    DatabaseHandle& db() { return fixture_.db(); }
    WatcherSlot& slot() { return fixture_.slot(); }

    std::int64_t count(std::string_view sql) {
        auto lock = db().lock();
        return query_integer(lock.connection(), sql);
    }

    Project registered(const fs::path& folder, std::optional<std::string_view> connection = std::nullopt,
                       std::optional<SyncPolicy> policy = std::nullopt) {
        auto project = service_.register_project(db(), slot(), folder.native(), connection, policy);
        if (!project) throw std::runtime_error(project.error().to_string());
        return *project;
    }

    Project workspace(std::optional<std::string_view> identity, std::optional<std::string_view> connection = {}) {
        Project project = Project::new_remote_workspace("cloud", identity, connection, clock_);
        auto lock = db().lock();
        EXPECT_TRUE(succeeded(ProjectRepository::insert(lock.connection(), project)));
        return project;
    }

    // The projects whose changes the next flush queued.
    std::vector<std::string> changed_projects() {
        auto changes = fixture_.flush_settled();
        EXPECT_TRUE(succeeded(changes));
        std::vector<std::string> ids;
        for (const PendingChange& change : changes.value_or(std::vector<PendingChange>{})) ids.push_back(change.project_id);
        return ids;
    }

    testing::WatcherFixture fixture_;
    testing::ManualClock clock_;
    ProjectService service_{clock_};
};

TEST_F(ProjectServiceTest, RegisterStoresTheCanonicalFolderOnce) {
    const fs::path folder = fixture_.at("plain");
    fs::create_directories(folder);
    auto first_connection = StorageConnection::create(ProviderType::GitHub, "older", std::nullopt, clock_);
    clock_.advance(1s);
    auto newest_connection = StorageConnection::create(ProviderType::Dropbox, "newer", std::nullopt, clock_);
    {
        auto lock = db().lock();
        for (const auto& connection : {first_connection, newest_connection}) {
            ASSERT_TRUE(succeeded(StorageConnectionRepository::insert(lock.connection(), connection)));
        }
    }

    auto project = service_.register_project(db(), slot(), "  " + folder.native() + " \t", std::nullopt, std::nullopt);
    ASSERT_TRUE(succeeded(project));
    EXPECT_EQ(project->local_path, folder.native());
    EXPECT_EQ(project->storage_connection_id, newest_connection.id);
    EXPECT_EQ(project->canonical_identity, std::nullopt);

    fs::create_directory_symlink(folder, fixture_.at("link"));
    const std::string relative = fs::relative(folder, fs::current_path()).native();
    for (const std::string& again : {folder.native() + "/", relative, fixture_.at("link").native()}) {
        SCOPED_TRACE(again);
        auto twice = service_.register_project(db(), slot(), again, std::nullopt, std::nullopt);
        ASSERT_FALSE(twice.has_value());
        EXPECT_EQ(twice.error(), AppError::conflict(fmt::format(
                                     "A project is already registered at local path '{}' (ID: {})", folder.native(),
                                     project->id)));
    }

    // Folders without a repository or without a remote never share an identity.
    const fs::path no_remote = fixture_.at("no-remote");
    make_repo(no_remote);
    EXPECT_TRUE(succeeded(service_.register_project(db(), slot(), no_remote.native(), kGivenConnection, SyncPolicy::immediate())));
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE canonical_identity IS NULL"), 2);
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM projects WHERE storage_connection_id = '{}' AND sync_policy = "
                                "'immediate'",
                                kGivenConnection)),
              1);

    // The folder is watched at once.
    write_test_file(folder / "AGENTS.md", "x");
    EXPECT_EQ(changed_projects(), std::vector<std::string>{project->id});
}

TEST_F(ProjectServiceTest, FolderChecksAndTheirWords) {
    write_test_file(fixture_.at("file"), "x");
    const std::string missing = fixture_.at("missing").native();
    const std::string file = fixture_.at("file").native();
    const Project cloud = workspace(std::nullopt);
    struct Case {
        std::string path;
        std::string register_message, relink_message, bind_message;
    };
    const Case cases[] = {
        {"  ", "Project local_path cannot be empty", "New project local_path cannot be empty",
         "Local folder path cannot be empty"},
        {missing, "Project path does not exist: " + missing, "New project path does not exist: " + missing,
         "Local folder path does not exist: " + missing},
        {file, "Project path is not a directory: " + file, "New project path is not a directory: " + file,
         "Local folder path is not a directory: " + file},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(testing::error_of(service_.register_project(db(), slot(), c.path, std::nullopt, std::nullopt)),
                  AppError::validation(c.register_message));
        EXPECT_EQ(testing::error_of(service_.relink_project(db(), slot(), cloud.id, c.path)),
                  AppError::validation(c.relink_message));
        EXPECT_EQ(testing::error_of(service_.bind_local_folder(db(), slot(), cloud.id, c.path)),
                  AppError::validation(c.bind_message));
    }

    // A folder whose name is not UTF-8 could not be stored as the text naming it.
    const fs::path odd = fixture_.at("caf\xE9");
    fs::create_directories(odd);
    const std::string shown = fixture_.root().native() + "/caf\uFFFD";
    EXPECT_EQ(testing::error_of(service_.register_project(db(), slot(), odd.native(), std::nullopt, std::nullopt)),
              AppError::validation("Project path is not valid UTF-8: " + shown));
    EXPECT_EQ(testing::error_of(service_.relink_project(db(), slot(), cloud.id, odd.native())),
              AppError::validation("New project path is not valid UTF-8: " + shown));
    EXPECT_EQ(testing::error_of(service_.bind_local_folder(db(), slot(), cloud.id, odd.native())),
              AppError::validation("Local folder path is not valid UTF-8: " + shown));
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE local_path IS NOT NULL"), 0);
}

TEST_F(ProjectServiceTest, RegisterBindsTheCloudWorkspaceOfTheSameIdentity) {
    const fs::path folder = fixture_.at("widgets");
    make_repo(folder, "git@github.com:acme/widgets.git");
    const std::string identity = identity_of(folder);
    const Project cloud = workspace(identity);

    clock_.advance(1min);
    auto bound = service_.register_project(db(), slot(), folder.native(), kGivenConnection, SyncPolicy::interval(300));
    ASSERT_TRUE(succeeded(bound));
    EXPECT_EQ(bound->id, cloud.id);
    EXPECT_EQ(bound->local_path, folder.native());
    EXPECT_EQ(bound->sync_policy, SyncPolicy::interval(300));
    EXPECT_EQ(bound->storage_connection_id, std::string(kGivenConnection)) << "the workspace had none";
    EXPECT_EQ(bound->updated_at, clock_.now());
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 1);

    // A second folder of the same repository.
    const fs::path clone = fixture_.at("widgets-clone");
    make_repo(clone, "https://github.com/acme/widgets");
    EXPECT_EQ(testing::error_of(service_.register_project(db(), slot(), clone.native(), std::nullopt, std::nullopt)),
              AppError::conflict(fmt::format("A project with canonical identity '{}' is already registered at '{}' "
                                             "(ID: {})",
                                             identity, folder.native(), cloud.id)));

    // A workspace with a connection keeps it.
    const fs::path other = fixture_.at("gadgets");
    make_repo(other, "git@github.com:acme/gadgets.git");
    const Project connected = workspace(identity_of(other), kOwnConnection);
    auto kept = service_.register_project(db(), slot(), other.native(), kGivenConnection, std::nullopt);
    ASSERT_TRUE(succeeded(kept));
    EXPECT_EQ(kept->id, connected.id);
    EXPECT_EQ(kept->storage_connection_id, std::string(kOwnConnection));
    EXPECT_EQ(kept->sync_policy, SyncPolicy::manual());
}

TEST_F(ProjectServiceTest, RelinkMovesTheProjectAndItsWatching) {
    const fs::path old_folder = fixture_.at("old");
    fs::create_directories(old_folder);
    const Project project = registered(old_folder);

    clock_.advance(1min);
    auto same = service_.relink_project(db(), slot(), project.id, old_folder.native());
    ASSERT_TRUE(succeeded(same));
    EXPECT_EQ(same->updated_at, clock_.now());

    const fs::path repo = fixture_.at("repo");
    make_repo(repo, "git@github.com:acme/repo.git");
    auto moved = service_.relink_project(db(), slot(), project.id, repo.native());
    ASSERT_TRUE(succeeded(moved));
    EXPECT_EQ(moved->canonical_identity, identity_of(repo)) << "adopted";

    write_test_file(old_folder / "AGENTS.md", "old");
    write_test_file(repo / "AGENTS.md", "new");
    auto changes = fixture_.flush_settled();
    ASSERT_TRUE(succeeded(changes));
    ASSERT_EQ(changes->size(), 1u);
    EXPECT_EQ(changes->front().project_id, project.id);
    {
        auto lock = db().lock();
        EXPECT_EQ(testing::query_text(lock.connection(), "SELECT local_path FROM projects WHERE id = ?1", project.id),
                  repo.native());
    }

    const fs::path other = fixture_.at("other");
    make_repo(other, "git@github.com:acme/other.git");
    EXPECT_EQ(testing::error_of(service_.relink_project(db(), slot(), project.id, other.native())),
              AppError::conflict(fmt::format("Cannot relink project: canonical identity mismatch ('{}' vs '{}')",
                                             identity_of(repo), identity_of(other))));
    const Project neighbour = registered(old_folder);
    EXPECT_EQ(testing::error_of(service_.relink_project(db(), slot(), project.id, old_folder.native())),
              AppError::conflict(fmt::format("Another project is already registered at local path '{}' (ID: {})",
                                             old_folder.native(), neighbour.id)));
    EXPECT_EQ(testing::error_code_of(service_.relink_project(db(), slot(), "missing", repo.native())),
              ErrorCode::NotFound);
}

TEST_F(ProjectServiceTest, BindGivesAFolderAndMovesTheWatching) {
    const fs::path first = fixture_.at("first");
    fs::create_directories(first);
    const Project with_folder = registered(first);
    const Project cloud = workspace(std::nullopt);

    EXPECT_EQ(testing::error_of(service_.bind_local_folder(db(), slot(), cloud.id, first.native())),
              AppError::conflict(fmt::format("Another workspace is already bound to local path '{}' (ID: {})",
                                             first.native(), with_folder.id)));
    EXPECT_EQ(testing::error_of(service_.bind_local_folder(db(), slot(), "missing", first.native())),
              AppError(ErrorCode::NotFound, "Project not found with ID 'missing'"));

    const fs::path repo = fixture_.at("repo");
    make_repo(repo, "git@github.com:acme/repo.git");
    const Project mismatched = workspace("github.com/acme/elsewhere");
    EXPECT_EQ(testing::error_of(service_.bind_local_folder(db(), slot(), mismatched.id, repo.native())),
              AppError::conflict(fmt::format("Cannot bind local folder: canonical identity mismatch. Workspace is "
                                             "'github.com/acme/elsewhere' but folder is '{}'",
                                             identity_of(repo))));

    // Bound to another folder, the project's changes come from there only.
    auto bound = service_.bind_local_folder(db(), slot(), with_folder.id, repo.native());
    ASSERT_TRUE(succeeded(bound));
    EXPECT_EQ(bound->canonical_identity, identity_of(repo));
    write_test_file(first / "AGENTS.md", "old");
    write_test_file(repo / "CLAUDE.md", "new");
    auto changes = fixture_.flush_settled();
    ASSERT_TRUE(succeeded(changes));
    ASSERT_EQ(changes->size(), 1u);
    EXPECT_EQ(changes->front().relative_path, "CLAUDE.md");
}

TEST_F(ProjectServiceTest, RemoveDeletesTheProjectsRowsAndStopsWatching) {
    EXPECT_EQ(testing::error_of(service_.remove_project(db(), slot(), "missing")),
              AppError(ErrorCode::NotFound, "Project not found with ID 'missing'"));

    const fs::path folder = fixture_.at("gone");
    fs::create_directories(folder);
    const Project project = registered(folder);
    write_test_file(folder / "AGENTS.md", "x");
    ASSERT_EQ(changed_projects().size(), 1u);
    {
        auto lock = db().lock();
        testing::exec_sql(lock.connection(),
                          "INSERT INTO reconciliation_decisions (id, project_id, relative_path, decision_type, "
                          "created_at, updated_at) VALUES ('d', ?1, 'AGENTS.md', 'keep_local', 't', 't')",
                          project.id);
        testing::exec_sql(lock.connection(),
                          "INSERT INTO sync_activities (id, project_id, status, summary, created_at) "
                          "VALUES ('a', ?1, 'success', 'done', 't')",
                          project.id);
    }

    ASSERT_TRUE(succeeded(service_.remove_project(db(), slot(), project.id)));
    for (const char* table :
         {"file_states", "pending_changes", "tracked_contexts", "context_resources", "reconciliation_decisions"}) {
        EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {} WHERE project_id = '{}'", table, project.id)), 0) << table;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_activities WHERE id = 'a' AND project_id IS NULL"), 1);
    EXPECT_TRUE(fs::exists(folder / "AGENTS.md"));

    write_test_file(folder / "CLAUDE.md", "after");
    EXPECT_TRUE(changed_projects().empty());
}

TEST_F(ProjectServiceTest, ScanProjectsByDepth) {
    // Repositories one to six levels below the root: scan/repo1, scan/n1/repo2, ...
    fs::path level = fixture_.at("scan");
    for (int depth = 1; depth <= 6; ++depth) {
        make_repo(level / fmt::format("repo{}", depth));
        level /= fmt::format("n{}", depth);
    }
    registered(fixture_.at("scan/repo1"));
    struct Case {
        std::optional<unsigned> depth;
        std::size_t found;
    };
    for (const Case& c : {Case{std::nullopt, 3}, Case{0, 1}, Case{9, 5}}) {
        SCOPED_TRACE(c.depth.value_or(99));
        auto probes = service_.scan_projects(db(), "  " + fixture_.at("scan").native(), c.depth);
        ASSERT_TRUE(succeeded(probes));
        EXPECT_EQ(probes->size(), c.found);
        EXPECT_EQ(std::count_if(probes->begin(), probes->end(), [](const auto& p) { return p.is_registered; }), 1);
    }
    EXPECT_EQ(testing::error_of(service_.scan_projects(db(), " ", std::nullopt)),
              AppError::validation("Scan root_path cannot be empty"));
    EXPECT_EQ(testing::error_of(service_.scan_projects(db(), fixture_.at("nowhere").native(), std::nullopt)),
              AppError::validation("Scan path does not exist: " + fixture_.at("nowhere").native()));
}

TEST_F(ProjectServiceTest, IngestPolicies) {
    auto none = service_.set_global_ingest_policy(db(), RemoteIngestPolicy::ApplyToLocal);
    ASSERT_TRUE(succeeded(none));
    EXPECT_EQ(*none, 0u);

    const Project a = workspace(std::nullopt);
    const Project b = workspace(std::nullopt);
    EXPECT_EQ(service_.set_global_ingest_policy(db(), RemoteIngestPolicy::ApplyToLocal), 2u);
    clock_.advance(1s);
    auto one = service_.set_project_ingest_policy(db(), b.id, RemoteIngestPolicy::AppPreviewOnly);
    ASSERT_TRUE(succeeded(one));
    EXPECT_EQ(one->remote_ingest_policy, RemoteIngestPolicy::AppPreviewOnly);
    EXPECT_EQ(service_.get_project(db(), b.id), *one);
    EXPECT_EQ(service_.get_project(db(), a.id)->remote_ingest_policy, RemoteIngestPolicy::ApplyToLocal);
    EXPECT_EQ(testing::error_code_of(service_.set_project_ingest_policy(db(), "missing", RemoteIngestPolicy::ApplyToLocal)),
              ErrorCode::NotFound);
}

TEST_F(ProjectServiceTest, AFolderTheWatcherRefusesIsSavedAllTheSame) {
    const fs::path folder = fixture_.at("deep");
    fs::create_directories(folder / "a");
    fixture_.seam().refuse([&](const std::string& path) { return path == (folder / "a").native(); });
    auto project = service_.register_project(db(), slot(), folder.native(), std::nullopt, std::nullopt);
    ASSERT_TRUE(succeeded(project));
    EXPECT_EQ(service_.list_projects(db())->size(), 1u);
    auto health = watcher_health(db(), slot());
    ASSERT_TRUE(succeeded(health));
    EXPECT_EQ(health->state, WatcherState::Error);
    EXPECT_EQ(health->last_error,
              fmt::format("Watcher failed to watch path {}: {}", folder.native(), testing::watch_limit_text()));
}

}  // namespace
}  // namespace quillset
