// test-label: shell
// Project commands through the page's bridge in the real window.
#include <filesystem>

#include <gtest/gtest.h>

#include "testing/desktop_session.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

using testing::DesktopSession;

// The folder's name is not ASCII: answers reach the page as UTF-8 text, whole.
TEST(CommandsThroughTheWindow, ARegisteredGitFolderIsListedWithItsSyncState) {
    testing::TempDir parent;
    const std::filesystem::path folder = parent / "Notizen-\u00e4\u00f8-\u65e5\u672c-\U0001F4DD";
    testing::write_test_file(folder / ".git/HEAD", "ref: refs/heads/main\n");
    testing::write_test_file(folder / ".git/config", "[remote \"origin\"]\n\turl = git@github.com:owner/notes.git\n");
    testing::write_test_file(folder / "AGENTS.md", "# Agents\n");
    DesktopSession session;

    const auto registered = session.invoke("register_project", {{"localPath", folder.native()}});
    ASSERT_TRUE(registered.ok) << registered.value.dump();
    EXPECT_EQ(registered.value.at("localPath"), folder.native());
    EXPECT_EQ(registered.value.at("canonicalIdentity"), "github.com/owner/notes");
    EXPECT_EQ(registered.value.at("syncPolicy"), nlohmann::json({{"type", "manual"}}));

    const auto listed = session.invoke("list_projects");
    ASSERT_TRUE(listed.ok) << listed.value.dump();
    ASSERT_EQ(listed.value.size(), 1u);
    EXPECT_EQ(listed.value.at(0), registered.value);

    const auto state = session.invoke("get_canonical_sync_state", {{"projectId", registered.value.at("id")}});
    ASSERT_TRUE(state.ok) << state.value.dump();
    EXPECT_EQ(state.value.at("projectId"), registered.value.at("id"));
    ASSERT_EQ(state.value.at("items").size(), 1u) << state.value.dump();
    EXPECT_EQ(state.value.at("items").at(0).at("relativePath"), "AGENTS.md");
    EXPECT_EQ(state.value.at("items").at(0).at("status"), "local_only");

    const auto unknown = session.invoke("get_canonical_sync_state", {{"projectId", "nope"}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.value, nlohmann::json({{"code", "NOT_FOUND"}, {"message", "Project not found with ID 'nope'"}}));
}

}  // namespace
}  // namespace quillset
