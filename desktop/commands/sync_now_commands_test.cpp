// test-label: commands-async
// "Sync Now" by name through the command frame, over a real database and
// project folders kept in an in-memory store.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/storage/repository/project_repo.hpp"
#include "testing/command_answers.hpp"
#include "testing/command_frame.hpp"
#include "testing/command_harness.hpp"
#include "testing/in_memory_provider.hpp"
#include "testing/sync_device.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

using nlohmann::json;

// store_ comes before device_, and device_ before frame_, because each initializer uses the member
// above it. The fixture keeps store_ so that a test can see which requests reached the storage.
class SyncNowCommandTest : public ::testing::Test {
protected:
    // Stores another project of the device's connection, created `seconds` after the device's own.
    std::string add_project(std::optional<std::string> folder, int seconds) {
        const Project own = device_.project();
        // With a folder the project is bound to it; without one it becomes a remote workspace,
        // whose run fails in these tests.
        Project project = folder ? Project::create(std::nullopt, *folder, own.storage_connection_id).value()
                                 : Project::new_remote_workspace("Cloud only", std::nullopt, own.storage_connection_id);
        // Counting from the device's own project fixes the creation order, whatever the clock did
        // between inserts.
        project.created_at = own.created_at.plus(std::chrono::seconds(seconds));
        // The database lock ends with this function, before a test sends its command.
        auto lock = device_.lock_db();
        EXPECT_TRUE(ProjectRepository::insert(lock.connection(), project).has_value());
        return project.id;
    }

    std::shared_ptr<testing::InMemoryStore> store_ = std::make_shared<testing::InMemoryStore>();
    testing::SyncDevice device_{testing::in_memory_device(store_)};
    testing::CommandFrame frame_{device_.container()};
};

TEST_F(SyncNowCommandTest, AllProjectsRunInCreationOrderAndAFailedRunAddsNothing) {
    device_.write("AGENTS.md", "# Agents\n");
    testing::TempDir third_folder;
    testing::write_test_file(third_folder / "CLAUDE.md", "Claude\n");
    // Created out of order: the list follows creation, not insertion.
    const std::string third = add_project(third_folder.path().native(), 2);
    // At one second it falls between the device's own project at zero and the third at two, so its
    // failure comes in the middle and shows that later projects still run.
    const std::string cloud_only = add_project(std::nullopt, 1);

    const json answer = frame_.value("trigger_immediate_sync", json::object());

    ASSERT_TRUE(answer.is_array()) << answer;
    // Three projects ran and two are listed: the cloud-only run leaves no entry, not even an error
    // or a null.
    ASSERT_EQ(answer.size(), 2u) << answer;
    EXPECT_EQ(answer[0]["projectId"], device_.project_id());
    EXPECT_EQ(answer[0]["committedFiles"], json::array({"AGENTS.md"}));
    EXPECT_EQ(answer[1]["projectId"], third);
    EXPECT_EQ(answer[1]["committedFiles"], json::array({"CLAUDE.md"}));
    // The failed run still told the front end about itself.
    EXPECT_EQ(device_.events().event_types(),
              (std::vector<std::string>{"syncStarted", "syncCompleted", "syncStarted", "syncError", "syncStarted",
                                        "syncCompleted"}));
    // No guard outlives the answer.
    for (const std::string& id : {device_.project_id(), cloud_only, third}) {
        // The failed cloud-only run is checked too, since an error path must give up its guard as
        // well.
        EXPECT_FALSE(device_.container().is_sync_in_progress(id)) << id;
    }
}

TEST_F(SyncNowCommandTest, AProjectAlreadySyncingAnswersAnEntryNotAnError) {
    // Held until the test ends, so both calls below find the project busy.
    auto guard = device_.container().try_begin_sync(device_.project_id());
    ASSERT_TRUE(guard.has_value());

    const json already = testing::already_syncing_answer(device_.project_id());
    EXPECT_EQ(frame_.value("trigger_immediate_sync", {{"projectId", device_.project_id()}}), json::array({already}));
    // A null projectId counts as absent and so means all projects; the device has just one, which
    // gives the same one-entry list.
    EXPECT_EQ(frame_.value("trigger_immediate_sync", {{"projectId", nullptr}}), json::array({already}));
    EXPECT_TRUE(store_->requests().empty());
}

TEST_F(SyncNowCommandTest, OneNamedProjectAnswersItsRunsErrorAndBadArgumentsRunNothing) {
    // Naming a project turns its failure into the answer itself, an object with a code, where the
    // run over all projects drops it.
    const json unknown = frame_.value("trigger_immediate_sync", {{"projectId", "no-such-project"}});
    EXPECT_EQ(unknown["code"], "NOT_FOUND") << unknown;

    const std::string cloud_only = add_project(std::nullopt, 1);
    const json cloud = frame_.value("trigger_immediate_sync", {{"projectId", cloud_only}});
    EXPECT_EQ(cloud["code"], "VALIDATION_ERROR") << cloud;

    const json wrong_kind = frame_.value("trigger_immediate_sync", {{"projectId", 7}});
    // An argument of the wrong kind answers with a plain string, not with an object that has a
    // code.
    ASSERT_TRUE(wrong_kind.is_string()) << wrong_kind;
    EXPECT_NE(wrong_kind.get<std::string>().find("projectId"), std::string::npos) << wrong_kind;
    EXPECT_TRUE(store_->requests().empty());
}

TEST(SyncNowCommandEmptyTest, NoProjectsAnswerAnEmptyList) {
    // Nothing is stored in this harness, and having nothing to sync is an empty list, not an
    // error.
    testing::CommandHarness harness;
    EXPECT_EQ(harness.value("trigger_immediate_sync"), json::array());
}

}  // namespace
}  // namespace quillset
