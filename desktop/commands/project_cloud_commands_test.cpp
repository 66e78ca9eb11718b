// test-label: project-commands
// The project cloud commands by name through the command frame, over real
// databases and project folders; two devices share one iCloud folder root.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/common/hashing.hpp"
#include "core/provider/icloud_drive/icloud_paths.hpp"
#include "core/service/context_service.hpp"
#include "desktop/dispatch/dispatcher.hpp"
#include "core/service/provider_factory.hpp"
#include "testing/command_answers.hpp"
#include "testing/command_frame.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_clock.hpp"
#include "testing/github_test_context.hpp"
#include "testing/in_memory_provider.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::SyncDevice;
using testing::SyncDeviceOptions;

using Frame = testing::CommandFrame;

json error_value(ErrorCode code, std::string message, std::optional<std::string> details = std::nullopt) {
    json value = {{"code", error_code_wire_text(code)}, {"message", std::move(message)}};
    if (details) value["details"] = *details;
    return value;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Two installations of one project (the same canonical identity) whose
// iCloud connections share one folder root.
class SharedFolderTest : public ::testing::Test {
protected:
    SyncDeviceOptions icloud() { return testing::icloud_folder_device(root_.path()); }

    // The project's folder in the shared root, where the store keeps its files.
    fs::path store_dir() { return icloud_project_dir(root_.path(), a_.key()).value(); }
    void rewrite_manifest(const std::string& from, const std::string& to) {
        std::string text = read_file(store_dir() / "manifest.json");
        const auto at = text.find('"' + from + '"');
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at + 1, from.size(), to);
        write_file(store_dir() / "manifest.json", text);
    }
    std::vector<std::string> manifest_paths() {
        std::vector<std::string> paths;
        const json manifest = json::parse(read_file(store_dir() / "manifest.json"));
        for (const auto& resource : manifest["trackedResources"]) {
            paths.push_back(resource["relativePath"]);
        }
        return paths;
    }

    json restore(const json& args) { return frame_b_.value("execute_project_restore", args); }
    json restore_with(const json& strategies, bool overwrite_divergent = false) {
        return restore({{"projectId", b_.project_id()},
                        {"options", {{"overwriteDivergent", overwrite_divergent}, {"strategies", strategies}}}});
    }

    testing::TempDir root_;
    SyncDevice a_{icloud()};
    SyncDevice b_{icloud()};
    Frame frame_a_{a_.container()};
    Frame frame_b_{b_.container()};
};

const std::map<std::string, std::string> kPublished = {
    {"AGENTS.md", "# Agents\nRun the tests.\n"},
    {"CLAUDE.md", "Claude: small commits.\n"},
    {"GEMINI.md", "Gemini notes\n"},
    {".cursor/rules/style.mdc", "Tabs.\n"},
    {".claude/notes.md", "Notes\n"},
};

using RestoreTest = SharedFolderTest;

TEST_F(RestoreTest, RestoresEveryStrategyRecordsTheBaseAndLeavesNothingToSync) {
    for (const auto& [path, bytes] : kPublished) a_.write(path, bytes);
    ASSERT_TRUE(a_.sync().has_value());

    b_.write("AGENTS.md", kPublished.at("AGENTS.md"));      // identical
    b_.write("CLAUDE.md", "B's own Claude notes\n");        // divergent: backup_local
    b_.write("GEMINI.md", "B's own Gemini notes\n");        // divergent: keep_local
    b_.write(".cursor/rules/style.mdc", "Spaces.\n");       // divergent: overwrite
    b_.add_file_state("AGENTS.md", hash_bytes_sha256("x"), hash_bytes_sha256("x"), "stale-version");
    // .claude/notes.md is missing

    const json answer = restore_with({{"CLAUDE.md", "backup_local"},
                                      {"GEMINI.md", "keep_local"},
                                      {".cursor/rules/style.mdc", "overwrite"},
                                      {"not-in-manifest.md", "overwrite"}});

    std::vector<std::string> restored;
    for (const std::string& path : manifest_paths()) {
        if (path != "GEMINI.md") restored.push_back(path);
    }
    ASSERT_TRUE(answer.contains("backedUpFiles")) << answer;
    ASSERT_EQ(answer["backedUpFiles"].size(), 1u) << answer;
    const std::string backup = answer["backedUpFiles"][0][1];
    EXPECT_THAT(backup, ::testing::StartsWith("CLAUDE.md.bak."));
    EXPECT_EQ(answer, json({{"projectId", b_.project_id()},
                            {"restoredFiles", restored},
                            {"skippedFiles", json::array({"GEMINI.md"})},
                            {"backedUpFiles", json::array({json::array({"CLAUDE.md", backup})})},
                            {"status", "success"},
                            {"message", "Restore completed successfully"}}));

    std::map<std::string, std::string> expected = kPublished;
    expected["GEMINI.md"] = "B's own Gemini notes\n";
    expected[backup] = "B's own Claude notes\n";
    EXPECT_EQ(b_.files(), expected);
    for (const std::string& path : restored) {
        const auto state = b_.file_state(path);
        ASSERT_TRUE(state.has_value()) << path;
        EXPECT_EQ(state->current_local_hash, hash_bytes_sha256(kPublished.at(path))) << path;
        EXPECT_EQ(state->base_hash, state->current_local_hash) << path;
        EXPECT_EQ(state->remote_version_id, std::nullopt) << path;
        EXPECT_EQ(state->provider_metadata_json, std::nullopt) << path;
    }
    EXPECT_FALSE(b_.file_state("GEMINI.md").has_value());
    EXPECT_TRUE(b_.events().events().empty());
    EXPECT_TRUE(b_.activities().empty());

    // A sync would carry nothing for the restored files.
    const json plan = frame_b_.value("preview_project_sync", {{"projectId", b_.project_id()}});
    ASSERT_TRUE(plan.contains("uploads")) << plan;
    for (const char* list : {"uploads", "downloads", "remoteDeletions", "localDeletions", "advanceBase", "conflicts"}) {
        for (const json& step : plan[list]) {
            EXPECT_THAT(restored, ::testing::Not(::testing::Contains(step["relativePath"].get<std::string>())))
                << list << ": " << step;
        }
    }
}

// Another program changed a file in the folder store after its manifest was
// written: the restore takes the store's bytes as the file's version, and
// keeps the device's own copy aside as asked.
TEST_F(RestoreTest, AFileAnotherProgramChangedInTheStoreIsRestoredAsTheStoreHoldsIt) {
    for (const auto& [path, bytes] : kPublished) a_.write(path, bytes);
    ASSERT_TRUE(a_.sync().has_value());
    write_file(store_dir() / "CLAUDE.md", "edited in the store after the manifest was written\n");

    b_.write("CLAUDE.md", "B's own Claude notes\n");
    b_.write("CLAUDE.md.bak.12", "an earlier backup\n");
    const json answer = restore_with({{"CLAUDE.md", "backup_local"}});
    ASSERT_FALSE(answer.contains("code")) << answer;
    ASSERT_EQ(answer["backedUpFiles"].size(), 1u) << answer;
    const std::string backup = answer["backedUpFiles"][0][1].get<std::string>();

    std::map<std::string, std::string> expected = kPublished;
    expected["CLAUDE.md"] = "edited in the store after the manifest was written\n";
    expected["CLAUDE.md.bak.12"] = "an earlier backup\n";
    expected[backup] = "B's own Claude notes\n";
    EXPECT_EQ(b_.files(), expected);
    EXPECT_EQ(b_.file_state("CLAUDE.md")->base_hash,
              hash_bytes_sha256("edited in the store after the manifest was written\n"));
    EXPECT_TRUE(b_.file_state("AGENTS.md").has_value());
}

TEST_F(RestoreTest, ATakenBackupNameIsNeverReplaced) {
    a_.write("AGENTS.md", "cloud\n");
    ASSERT_TRUE(a_.sync().has_value());
    testing::ManualClock clock(Timestamp::from_unix(1'767'225'600));
    SyncDeviceOptions options = icloud();
    options.clock = &clock;
    SyncDevice device(options);
    Frame frame(device.container());
    device.write("AGENTS.md", "third local edit\n");
    device.write("AGENTS.md.bak.1767225600", "first local edit\n");
    device.write("AGENTS.md.bak.1767225600.1", "second local edit\n");
    device.write("AGENTS.md.bak.1767225600.3", "another file\n");

    const json answer = frame.value(
        "execute_project_restore",
        {{"projectId", device.project_id()},
         {"options", {{"overwriteDivergent", false}, {"strategies", {{"AGENTS.md", "backup_local"}}}}}});
    EXPECT_EQ(answer["backedUpFiles"], json::array({json::array({"AGENTS.md", "AGENTS.md.bak.1767225600.2"})}))
        << answer;
    EXPECT_EQ(device.files(), (std::map<std::string, std::string>{
                                  {"AGENTS.md", "cloud\n"},
                                  {"AGENTS.md.bak.1767225600", "first local edit\n"},
                                  {"AGENTS.md.bak.1767225600.1", "second local edit\n"},
                                  {"AGENTS.md.bak.1767225600.2", "third local edit\n"},
                                  {"AGENTS.md.bak.1767225600.3", "another file\n"},
                              }));
}

TEST_F(RestoreTest, IgnoredPathsAreSkippedAndEscapingPathsEndTheRestoreBeforeAnyWrite) {
    for (const auto& [path, bytes] : kPublished) a_.write(path, bytes);
    ASSERT_TRUE(a_.sync().has_value());
    const std::string manifest = read_file(store_dir() / "manifest.json");

    rewrite_manifest(".claude/notes.md", ".git/hooks/pre-commit");
    const json skipped = restore_with(json::object());
    EXPECT_EQ(skipped["skippedFiles"], json::array({".git/hooks/pre-commit"})) << skipped;
    EXPECT_FALSE(fs::exists(b_.folder() / ".git"));

    testing::TempDir outside;
    fs::create_directory_symlink(outside.path(), b_.folder() / "linked");
    for (const std::string escaping : {"../outside.md", "linked/notes.md"}) {
        SCOPED_TRACE(escaping);
        write_file(store_dir() / "manifest.json", manifest);
        rewrite_manifest(".claude/notes.md", escaping);
        for (const auto& [path, bytes] : kPublished) b_.remove(path);
        const json answer = restore_with(json::object());
        EXPECT_EQ(answer["code"], "SECURITY_VIOLATION") << answer;
        EXPECT_TRUE(b_.files().empty());
        EXPECT_TRUE(fs::is_empty(outside.path()));
        EXPECT_FALSE(fs::exists(root_.path() / "outside.md"));
    }
}

TEST_F(RestoreTest, ALinkAtARestoredPathIsReplacedNotWrittenThrough) {
    a_.write("CLAUDE.md", "cloud Claude\n");
    ASSERT_TRUE(a_.sync().has_value());
    b_.write("AGENTS.md", "B's agents\n");
    fs::create_symlink("AGENTS.md", b_.folder() / "CLAUDE.md");

    const json answer = restore_with({{"CLAUDE.md", "overwrite"}});
    ASSERT_EQ(answer["restoredFiles"], json::array({"CLAUDE.md"})) << answer;
    EXPECT_FALSE(fs::is_symlink(b_.folder() / "CLAUDE.md"));
    EXPECT_EQ(b_.read("CLAUDE.md"), "cloud Claude\n");
    EXPECT_EQ(b_.read("AGENTS.md"), "B's agents\n");
}

TEST_F(RestoreTest, RefusesWithoutChoicesOrManifest) {
    // No manifest yet: the error names the key the store is asked under.
    EXPECT_EQ(restore({{"projectId", b_.project_id()}}),
              error_value(ErrorCode::NotFound, "Remote manifest not found for 'github.com/acme/widgets'"));

    for (const auto& [path, bytes] : kPublished) a_.write(path, bytes);
    ASSERT_TRUE(a_.sync().has_value());
    b_.write("AGENTS.md", "B's agents\n");
    const auto before = b_.files();
    EXPECT_EQ(restore({{"projectId", b_.project_id()}, {"options", nullptr}}),
              error_value(ErrorCode::ConflictError,
                          "Local divergent files detected. Explicit restore confirmation or resolution strategy "
                          "required."));
    EXPECT_EQ(b_.files(), before);
    EXPECT_FALSE(b_.file_state("AGENTS.md").has_value());

    // A strategy applies to its exact path only.
    const json answer = restore_with({{"agents.md", "overwrite"}, {"./AGENTS.md", "overwrite"}});
    EXPECT_EQ(answer["skippedFiles"], json::array({"AGENTS.md"})) << answer;
    EXPECT_EQ(b_.read("AGENTS.md"), "B's agents\n");
}

using RemoteSyncTest = SharedFolderTest;

TEST_F(RemoteSyncTest, DiscoverReadsTheManifestUnderTheCanonicalIdentityOrAnswersNull) {
    EXPECT_EQ(frame_b_.value("discover_remote_context", {{"projectId", "no-such-project"}}), nullptr);
    EXPECT_EQ(frame_b_.value("discover_remote_context", {{"projectId", b_.project_id()}}), nullptr);

    a_.write("AGENTS.md", "shared\n");
    ASSERT_TRUE(a_.sync().has_value());
    const json manifest = frame_b_.value("discover_remote_context", {{"projectId", b_.project_id()}});
    EXPECT_EQ(manifest["projectIdentity"], "github.com/acme/widgets") << manifest;
    EXPECT_EQ(manifest, json::parse(read_file(store_dir() / "manifest.json")));
    EXPECT_TRUE(b_.events().events().empty());
}

TEST_F(RemoteSyncTest, BothSyncCommandsRunTheSameSyncAndACloudOnlyWorkspaceFailsAfterItStarted) {
    a_.write("AGENTS.md", "from A\n");
    const json pushed = frame_a_.value("sync_project_to_remote",
                                       {{"projectId", a_.project_id()}, {"customCommitMsg", "my message"}});
    EXPECT_EQ(pushed["status"], "success") << pushed;
    EXPECT_EQ(pushed["committedFiles"], json::array({"AGENTS.md"})) << pushed;
    const json pulled = frame_b_.value("sync_project_from_remote", {{"projectId", b_.project_id()}});
    EXPECT_EQ(pulled["status"], "success") << pulled;
    EXPECT_EQ(b_.read("AGENTS.md"), "from A\n");
    EXPECT_EQ(frame_a_.value("sync_project_to_remote", {{"projectId", a_.project_id()}, {"customCommitMsg", 1}}),
              "invalid args `customCommitMsg` for command `sync_project_to_remote`: invalid type: integer `1`, "
              "expected a string");

    b_.events().clear();
    EXPECT_EQ(frame_b_.value("sync_project_to_remote", {{"projectId", "no-such-project"}}),
              error_value(ErrorCode::NotFound, "Project not found with ID 'no-such-project'"));
    ASSERT_EQ(b_.events().event_types(), std::vector<std::string>{"syncError"});
    EXPECT_EQ(std::get<SyncErrorPayload>(b_.events().events()[0].payload).project_id, "no-such-project");

    Project cloud_only = b_.project();
    cloud_only.local_path.reset();
    b_.update_project(cloud_only);
    b_.events().clear();
    EXPECT_EQ(frame_b_.value("sync_project_to_remote", {{"projectId", b_.project_id()}}),
              error_value(ErrorCode::ValidationError,
                          "Cannot synchronize cloud-only workspace without a local folder binding on this device."));
    EXPECT_EQ(b_.events().event_types(), (std::vector<std::string>{"syncStarted", "syncError"}));
}

TEST(RemoteSyncCommands, ASecondSyncOfTheSameProjectAnswersAlreadySyncingAndEmitsNothing) {
    testing::TempDir root;
    // The first run's provider is built inside its sync; holding the build holds the run.
    auto entered = std::make_shared<std::promise<void>>();
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    auto first = std::make_shared<std::atomic<bool>>(true);
    SyncDeviceOptions options;
    options.provider_type = ProviderType::ICloudDrive;
    options.destination_path = root.path().native();
    options.provider_factory = [=](const StorageConnection& connection) {
        if (first->exchange(false)) {
            entered->set_value();
            released.wait();
        }
        return create_provider(connection);
    };
    SyncDevice device(options);
    device.write("AGENTS.md", "text\n");
    Frame frame(device.container());

    auto running = frame.start("sync_project_to_remote", {{"projectId", device.project_id()}});
    entered->get_future().wait();
    const json second = frame.value("sync_project_from_remote", {{"projectId", device.project_id()}});
    const auto events_meanwhile = device.events().event_types();
    release->set_value();
    const json finished = json::parse(running.get().text());

    EXPECT_EQ(second, testing::already_syncing_answer(device.project_id()));
    EXPECT_TRUE(events_meanwhile.empty());
    EXPECT_EQ(finished["status"], "success") << finished;
    EXPECT_EQ(device.events().event_types(), (std::vector<std::string>{"syncStarted", "syncCompleted"}));
}

TEST(RemoteSyncCommands, PreviewPlansTheFolderAloneWithoutAConnectionAndBuildsNoProvider) {
    auto store = std::make_shared<testing::InMemoryStore>();
    auto built = std::make_shared<std::atomic<int>>(0);
    SyncDeviceOptions options = testing::in_memory_device(store);
    options.provider_factory = [store, built](const StorageConnection& connection)
        -> Result<std::unique_ptr<StorageProvider>> {
        ++*built;
        return std::make_unique<testing::InMemoryProvider>(store, connection.provider_type);
    };
    SyncDevice device(options);
    device.write("AGENTS.md", "local\n");
    testing::publish_remote(*store, device.key(), {{"CLAUDE.md", "remote\n"}});
    Frame frame(device.container());

    // No connection named, or one that no longer exists: the store is never asked.
    const auto expect_folder_alone = [&] {
        const json plan = frame.value("preview_project_sync", {{"projectId", device.project_id()}});
        ASSERT_TRUE(plan.contains("uploads")) << plan;
        EXPECT_EQ(plan["uploads"].size(), 1u) << plan;
        EXPECT_EQ(plan["downloads"], json::array()) << plan;
        EXPECT_EQ(plan["remoteDeletions"], json::array()) << plan;
        EXPECT_EQ(plan["currentRemoteVersion"], nullptr) << plan;
    };
    Project project = device.project();
    project.storage_connection_id.reset();
    device.update_project(project);
    expect_folder_alone();
    EXPECT_EQ(*built, 0);

    project.storage_connection_id = device.connection()->id;
    device.update_project(project);
    const json plan = frame.value("preview_project_sync", {{"projectId", device.project_id()}});
    ASSERT_EQ(plan["downloads"].size(), 1u) << plan;
    EXPECT_EQ(plan["downloads"][0]["relativePath"], "CLAUDE.md");
    EXPECT_EQ(plan["currentRemoteVersion"], nullptr) << plan;
    EXPECT_EQ(*built, 1);

    ASSERT_TRUE(device.container().disconnect_storage_connection(device.connection()->id).has_value());
    expect_folder_alone();
    EXPECT_EQ(*built, 1);
    EXPECT_EQ(frame.value("preview_project_sync", {{"projectId", "no-such-project"}}),
              error_value(ErrorCode::NotFound, "Project not found with ID 'no-such-project'"));
    EXPECT_TRUE(device.events().events().empty());
}

TEST(RemoteSyncCommands, PreviewAndDiscoverAnswerTheProvidersErrorForARevokedToken) {
    testing::GitHubTestContext github;
    SyncDeviceOptions options;
    options.provider_type = ProviderType::GitHub;
    options.destination_path = std::string(testing::GitHubTestContext::kTarget);
    options.provider_factory = [&github](const StorageConnection&) -> Result<std::unique_ptr<StorageProvider>> {
        return github.provider();
    };
    SyncDevice device(options);
    Frame frame(device.container());
    github.github().revoke_token(testing::GitHubTestContext::kToken);

    for (const char* command : {"preview_project_sync", "discover_remote_context"}) {
        EXPECT_EQ(frame.value(command, {{"projectId", device.project_id()}}),
                  error_value(ErrorCode::ProviderError, "GitHub authentication failed: invalid or expired token"))
            << command;
    }
}

// One project over an in-memory store, counting the providers the container builds.
class ContextFileCommandTest : public ::testing::Test {
protected:
    SyncDevice& device(RemoteIngestPolicy policy = RemoteIngestPolicy::PromptAlways) {
        SyncDeviceOptions options = testing::in_memory_device(store_, policy);
        options.provider_factory = [store = store_, built = built_](const StorageConnection& connection)
            -> Result<std::unique_ptr<StorageProvider>> {
            ++*built;
            return std::make_unique<testing::InMemoryProvider>(store, connection.provider_type);
        };
        device_.emplace(std::move(options));
        frame_.emplace(device_->container());
        return *device_;
    }
    json read(std::string_view path) {
        return frame_->value("read_project_context_file", {{"projectId", device_->project_id()}, {"relativePath", path}});
    }
    json write(std::string_view path, std::string_view content) {
        return frame_->value("write_project_context_file",
                             {{"projectId", device_->project_id()}, {"relativePath", path}, {"content", content}});
    }

    std::shared_ptr<testing::InMemoryStore> store_ = std::make_shared<testing::InMemoryStore>();
    std::shared_ptr<std::atomic<int>> built_ = std::make_shared<std::atomic<int>>(0);
    std::optional<SyncDevice> device_;
    std::optional<Frame> frame_;
};

TEST_F(ContextFileCommandTest, ReadsTheFolderFirstAndTheCloudCopyForWhatItLacks) {
    SyncDevice& project = device();
    project.write("AGENTS.md", "local\n");
    store_->put(project.key(), "AGENTS.md", "remote\n");
    store_->put(project.key(), "CLAUDE.md", "only in the cloud\n");

    EXPECT_EQ(read("AGENTS.md")["content"], "local\n");
    EXPECT_TRUE(store_->requests().empty());
    const json remote = read("CLAUDE.md");
    EXPECT_EQ(remote["content"], "only in the cloud\n") << remote;
    EXPECT_EQ(remote["canonicalPath"], "") << remote;

    // A refused sign-in is tried once more with a new provider; a missing file is not.
    struct Case {
        ErrorCode code;
        int providers_built;
        json answer;
    };
    const Case cases[] = {
        {ErrorCode::ProviderError, 2, "only in the cloud\n"},
        {ErrorCode::NotFound, 1, error_value(ErrorCode::NotFound, "scripted")},
    };
    for (const Case& scripted : cases) {
        SCOPED_TRACE(error_code_wire_text(scripted.code));
        *built_ = 0;
        store_->script_failure({testing::ProviderOperation::ReadResource, AppError(scripted.code, "scripted"),
                                std::string("CLAUDE.md"), 1});
        const json answer = read("CLAUDE.md");
        EXPECT_EQ(answer.contains("code") ? answer : answer["content"], scripted.answer);
        EXPECT_EQ(*built_, scripted.providers_built);
        store_->clear_failures();
    }

    EXPECT_EQ(frame_->value("read_project_context_file", {{"projectId", project.project_id()}}),
              "invalid args `relativePath` for command `read_project_context_file`: command read_project_context_file "
              "missing required key relativePath");
}

TEST_F(ContextFileCommandTest, WithoutAConnectionAFileMissingLocallyIsNotFound) {
    device_.emplace(SyncDeviceOptions{.provider_type = std::nullopt});
    frame_.emplace(device_->container());
    EXPECT_EQ(read("CLAUDE.md"),
              error_value(ErrorCode::NotFound, "Context file 'CLAUDE.md' could not be found locally or on remote"));
}

TEST_F(ContextFileCommandTest, AppPreviewAnswersTheCloudCopyFirstAndTheFolderWhenTheCloudFails) {
    SyncDevice& project = device(RemoteIngestPolicy::AppPreviewOnly);
    project.write("AGENTS.md", "local\n");
    store_->put(project.key(), "AGENTS.md", "remote\n");
    EXPECT_EQ(read("AGENTS.md")["content"], "remote\n");

    // The write lands in the folder; the answer is the file as a read then finds it.
    EXPECT_EQ(write("AGENTS.md", "edited\n")["content"], "remote\n");
    EXPECT_EQ(project.read("AGENTS.md"), "edited\n");
    store_->script_failure({testing::ProviderOperation::Connect, AppError(ErrorCode::IoError, "offline"),
                            std::nullopt, std::nullopt});
    EXPECT_EQ(read("AGENTS.md")["content"], "edited\n");
}

TEST_F(ContextFileCommandTest, WritesCreateFoldersAndEmptyFilesButNeverIntoACloudOnlyProject) {
    SyncDevice& project = device();
    const json nested = write(".cursor/rules/new/style.mdc", "Tabs.\n");
    EXPECT_EQ(nested["relativePath"], ".cursor/rules/new/style.mdc") << nested;
    EXPECT_EQ(project.read(".cursor/rules/new/style.mdc"), "Tabs.\n");

    const json empty = write("EMPTY.md", "");
    EXPECT_EQ(empty["sizeBytes"], 0) << empty;
    EXPECT_EQ(empty["content"], "") << empty;

    Project cloud_only = project.project();
    cloud_only.local_path.reset();
    project.update_project(cloud_only);
    const auto before = project.files();
    EXPECT_EQ(write("NEW.md", "text"),
              error_value(ErrorCode::ValidationError,
                          "Cannot write context file for cloud-only project without local path"));
    EXPECT_EQ(project.files(), before);
    EXPECT_TRUE(store_->requests().empty());
}

TEST_F(ContextFileCommandTest, ASaveOverANamedPipeIsRefusedAtOnceAndACommandAskedMeanwhileAnswers) {
    SyncDevice& project = device();
    const fs::path pipe = project.folder() / "PIPE.md";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    // Both are asked while the database is held, so the listing queues beside
    // a save under way; a save that blocked opening the pipe would keep the
    // database, and the listing would never answer.
    DatabaseHandle& db = project.container().db();
    std::optional<DatabaseHandle::Lock> held(db.lock());
    auto save = frame_->start("write_project_context_file", {{"projectId", project.project_id()},
                                                             {"relativePath", "PIPE.md"},
                                                             {"content", "x"},
                                                             {"expectedContentHash", std::string(64, 'a')}});
    auto listing = std::async(std::launch::async, [&] { return frame_->call("list_projects", json::object()); });
    EXPECT_TRUE(testing::eventually([&] { return db.waiting() >= 2; }));
    held.reset();
    const auto answered = [](auto& future) { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    const bool both = testing::eventually([&] { return answered(save) && answered(listing); });
    // A save stuck opening the pipe is let go, so the test ends either way.
    if (!both) ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));

    ASSERT_TRUE(both);
    EXPECT_EQ(json::parse(save.get().text()),
              error_value(ErrorCode::ValidationError, "'PIPE.md' is not a regular file; it was not saved"));
    EXPECT_EQ(json::parse(listing.get().text()).size(), 1u);
    EXPECT_TRUE(fs::is_fifo(pipe));
}

// The save reads back what it wrote. A named pipe put at the path once that
// read found the written file holds nothing: the save answers at once with
// its own text, and a command asked meanwhile, queued behind the save's hold
// on the database, answers too.
TEST_F(ContextFileCommandTest, ANamedPipePutAtThePathBeforeTheSavesReadBackHoldsNothing) {
    SyncDevice& project = device();
    const std::string opened = project.write("AGENTS.md", "as opened\n");
    const fs::path path = project.folder() / "AGENTS.md";
    DatabaseHandle& db = project.container().db();
    std::future<bridge::Answer> listing;  // asked from a thread of its own: it may answer where it is called
    SaveHooks hooks;
    hooks.between_read_back_check_and_read = [&] {
        fs::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        listing = std::async(std::launch::async, [&] { return frame_->call("list_projects", json::object()); });
        ASSERT_TRUE(testing::eventually([&] { return db.waiting() >= 1; }));
    };
    auto save = std::async(std::launch::async, [&] {
        return ContextService::write_project_context_file(db, project.project_id(), "AGENTS.md", "mine\n", opened,
                                                          SystemClock::instance(), hooks);
    });
    const auto answered = [](auto& future) {
        return future.valid() && future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    const bool both = testing::eventually([&] { return answered(save) && answered(listing); });
    if (!both) {
        // A save stuck opening the pipe is let go: a writer opens it, the path
        // is a plain file again for any later open, and the writer closes.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        fs::remove(path);
        write_file(path, "let go\n");
        ::close(writer);
    }

    ASSERT_TRUE(both);
    EXPECT_TRUE(testing::succeeded(save.get()));
    EXPECT_EQ(json::parse(listing.get().text()).size(), 1u);
    EXPECT_EQ(project.file_state("AGENTS.md")->current_local_hash, hash_bytes_sha256("mine\n"));
    EXPECT_TRUE(fs::is_fifo(path));
}

}  // namespace
}  // namespace quillset
