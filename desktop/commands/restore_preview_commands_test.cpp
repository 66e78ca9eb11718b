// test-label: commands-async
// What a restore would do, by name through the command frame, over a real
// database and project folder kept in an in-memory store.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/common/hashing.hpp"
#include "testing/command_frame.hpp"
#include "testing/in_memory_provider.hpp"
#include "testing/sync_device.hpp"

namespace quillset {
namespace {

using nlohmann::json;

// Each test sets up a cloud copy and a local folder, then asks for the preview by command name, so
// refusals and results come back as the same kind of JSON value.
class RestorePreviewCommandTest : public ::testing::Test {
protected:
    json preview() { return frame_.value("preview_project_restore", {{"projectId", device_.project_id()}}); }

    // The order of these members matters: device_ is built over store_, and frame_ over the
    // container of device_.
    std::shared_ptr<testing::InMemoryStore> store_ = std::make_shared<testing::InMemoryStore>();
    testing::SyncDevice device_{testing::in_memory_device(store_)};
    testing::CommandFrame frame_{device_.container()};
};

// The four published files cover a match, a local edit, an absent file and a name that is taken by
// a local folder.
TEST_F(RestorePreviewCommandTest, EachResourceIsNewIdenticalOrDivergentAndNothingIsWritten) {
    testing::publish_remote(
        *store_, device_.key(),
        {{"AGENTS.md", "agents\n"}, {"CLAUDE.md", "claude\n"}, {"GEMINI.md", "gemini\n"}, {"docs", "a file\n"}});
    device_.write("AGENTS.md", "agents\n");
    device_.write("CLAUDE.md", "my claude\n");
    device_.write("docs/inside.md", "x\n");  // a folder where the cloud has a file
    // Taken after the writes and compared again at the end, so a file made, changed or removed by
    // the preview would show.
    const auto folder = device_.files();

    const json answer = preview();
    // A refusal carries code and message instead of items, so the test stops here and prints it.
    ASSERT_TRUE(answer.contains("items")) << answer;
    // The identity the manifest records, not the id asked with.
    EXPECT_EQ(answer["projectId"], "github.com/acme/widgets");
    EXPECT_EQ(answer["remoteManifestVersion"], "1");
    std::vector<std::tuple<std::string, std::string, bool, json>> items;
    for (const json& item : answer["items"]) {
        items.emplace_back(item["relativePath"], item["status"], item["localExists"], item["localHash"]);
    }
    // The folder docs does not count as a local file: its entry is new, with localExists false and
    // a null hash.
    EXPECT_EQ(items, (decltype(items){
                         {"AGENTS.md", "identical", true, hash_bytes_sha256("agents\n")},
                         {"CLAUDE.md", "divergent", true, hash_bytes_sha256("my claude\n")},
                         {"GEMINI.md", "new", false, nullptr},
                         {"docs", "new", false, nullptr},
                     }));
    EXPECT_EQ(answer["items"][1]["remoteHash"], hash_bytes_sha256("claude\n"));
    // The size is that of the cloud bytes: "claude\n" is 7 long, while the local "my claude\n" is
    // 10.
    EXPECT_EQ(answer["items"][1]["sizeBytes"], 7);
    EXPECT_EQ(answer["totalFiles"], 4);
    // GEMINI.md and docs are the two new ones; with one identical and one divergent they add up to
    // the total of 4.
    EXPECT_EQ(answer["newFilesCount"], 2);
    EXPECT_EQ(answer["identicalFilesCount"], 1);
    EXPECT_EQ(answer["divergentFilesCount"], 1);
    EXPECT_EQ(answer["requiresConfirmation"], true);
    EXPECT_EQ(device_.files(), folder);
    EXPECT_TRUE(device_.file_states().empty());
    EXPECT_TRUE(testing::sent_changes(*store_).empty());
}

// The two dots sit inside a file name and lead to no parent folder, yet the path is refused, and
// the good AGENTS.md entry gets no preview either.
TEST_F(RestorePreviewCommandTest, AManifestPathWithTwoDotsFailsTheWholePreview) {
    testing::publish_remote(*store_, device_.key(), {{"AGENTS.md", "a\n"}, {"notes..md", "n\n"}});
    device_.write("AGENTS.md", "a\n");
    EXPECT_EQ(preview(), json({{"code", "SECURITY_VIOLATION"},
                               {"message", "Path traversal attempt in remote manifest: 'notes..md'"}}));
}

TEST_F(RestorePreviewCommandTest, RefusesACloudOnlyWorkspaceBeforeAnyProviderCallAndAMissingManifest) {
    EXPECT_EQ(preview(), json({{"code", "NOT_FOUND"},
                               {"message", "Remote manifest not found for workspace 'github.com/acme/widgets'"}}));

    Project cloud_only = device_.project();
    cloud_only.local_path.reset();
    device_.update_project(cloud_only);
    // Empties the request log after the first preview, so the check below speaks of the cloud-only
    // call alone.
    store_->clear_requests();
    EXPECT_EQ(preview(), json({{"code", "VALIDATION_ERROR"},
                               {"message", "Cannot preview restore for cloud-only project without local folder"}}));
    EXPECT_TRUE(store_->requests().empty());
}

}  // namespace
}  // namespace quillset
