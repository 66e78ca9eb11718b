// test-label: commands-async
// The conflict dialog's commands by name through the command frame, over a
// real database and project folder kept in an in-memory store.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/common/hashing.hpp"
#include "core/storage/repository/project_repo.hpp"
#include "testing/command_frame.hpp"
#include "testing/in_memory_provider.hpp"
#include "testing/sync_device.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds one expected diff row. A side that lacks the line gets an explicit null number, not an
// absent key, because the comparisons are against whole JSON objects.
json line(const char* type, std::optional<int> local, std::optional<int> remote, const char* content) {
    return {{"lineType", type},
            {"localLineNum", local ? json(*local) : json(nullptr)},
            {"remoteLineNum", remote ? json(*remote) : json(nullptr)},
            {"content", content}};
}

// Runs commands against one project whose cloud is the in-memory store. Tests fill the remote side
// by publishing straight into the store under the device's key, so both sides can differ without a
// sync having run.
class ConflictCommandTest : public ::testing::Test {
protected:
    // Returns whatever the command answered: the diff object on success, or an object with code
    // and message on failure. Tests therefore check both through the same call.
    json diff(std::string_view relative_path) {
        return frame_.value("get_conflict_diff", {{"projectId", device_.project_id()}, {"relativePath", relative_path}});
    }
    // The path is fixed to AGENTS.md, while the choice is passed as raw JSON so that a test can
    // also send an incomplete one.
    json resolve(const json& choice) {
        return frame_.value("resolve_project_conflict",
                            {{"projectId", device_.project_id()}, {"relativePath", "AGENTS.md"}, {"choice", choice}});
    }

    // Declaration order matters: the device is built from the store, and the frame from the
    // device's container.
    std::shared_ptr<testing::InMemoryStore> store_ = std::make_shared<testing::InMemoryStore>();
    testing::SyncDevice device_{testing::in_memory_device(store_)};
    testing::CommandFrame frame_{device_.container()};
};

// Row n is compared only with row n. At 2, "b" against "x" gives a deleted row followed by an
// added one; at 3 both sides hold "c"; at 4 only the remote has a line, so "d" is added with no
// local number.
TEST_F(ConflictCommandTest, LinesArePairedByPositionWithoutRealignment) {
    device_.write("docs/AGENTS.md", "a\nb\nc\n");
    testing::publish_remote(*store_, device_.key(), {{"docs/AGENTS.md", "a\nx\nc\nd\n"}});

    // The path is requested with a backslash and comes back with a forward slash. No base was
    // recorded for this file, so both base fields are null.
    EXPECT_EQ(diff("docs\\AGENTS.md"), json({{"relativePath", "docs/AGENTS.md"},
                                             {"localContent", "a\nb\nc\n"},
                                             {"remoteContent", "a\nx\nc\nd\n"},
                                             {"baseContent", nullptr},
                                             {"localHash", hash_bytes_sha256("a\nb\nc\n")},
                                             {"remoteHash", hash_bytes_sha256("a\nx\nc\nd\n")},
                                             {"baseHash", nullptr},
                                             {"reason", "divergent_modifications"},
                                             {"diffLines", json::array({
                                                               line("unchanged", 1, 1, "a"),
                                                               line("deleted", 2, std::nullopt, "b"),
                                                               line("added", std::nullopt, 2, "x"),
                                                               line("unchanged", 3, 3, "c"),
                                                               line("added", std::nullopt, 4, "d"),
                                                           })}}));
}

TEST_F(ConflictCommandTest, ALocalSideThatCannotBeReadComesBackEmptyAnUnreachableCloudAsAnError) {
    testing::TempDir outside;
    testing::write_test_file(outside / "secret.md", "outside\n");
    fs::create_symlink(outside / "secret.md", device_.folder() / "LINKED.md");
    device_.write("CRLF.md", "one\r\ntwo\r\n");
    // The length is given because the text contains a zero byte; built from the bare literal, the
    // string would stop after "bin".
    device_.write("BINARY.md", std::string("bin\0ary", 7));
    testing::publish_remote(*store_, device_.key(),
                            {{"CRLF.md", "one\ntwo\n"}, {"MISSING.md", "r1\nr2\n"}, {"LINKED.md", "r1\n"},
                             {"BINARY.md", "r1\n"}});
    const std::string binary_hash = hash_bytes_sha256(std::string("bin\0ary", 7));
    // Content and hash vary separately. The binary file has empty content but still has a hash,
    // while the missing file and the outside link have neither. For CRLF.md the hash covers the
    // raw bytes, yet its rows match the LF remote because line endings are left out of the
    // comparison.
    const struct {
        const char* path;
        const char* local_content;
        json local_hash;
        json diff_lines;
    } cases[] = {
        {"CRLF.md", "one\r\ntwo\r\n", hash_bytes_sha256("one\r\ntwo\r\n"),
         json::array({line("unchanged", 1, 1, "one"), line("unchanged", 2, 2, "two")})},
        {"MISSING.md", "", nullptr,
         json::array({line("added", std::nullopt, 1, "r1"), line("added", std::nullopt, 2, "r2")})},
        // A link leading out of the folder is neither read nor hashed.
        {"LINKED.md", "", nullptr, json::array({line("added", std::nullopt, 1, "r1")})},
        {"BINARY.md", "", binary_hash, json::array({line("added", std::nullopt, 1, "r1")})},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.path);
        const json answer = diff(item.path);
        EXPECT_EQ(answer["localContent"], item.local_content) << answer;
        EXPECT_EQ(answer["localHash"], item.local_hash);
        EXPECT_EQ(answer["diffLines"], item.diff_lines);
    }

    // Unreachable cloud: an error, never a remote side shown as deleted.
    store_->script_failure({testing::ProviderOperation::Connect, AppError(ErrorCode::ProviderError, "offline")});
    EXPECT_EQ(diff("CRLF.md"), json({{"code", "PROVIDER_ERROR"}, {"message", "offline"}}));
}

TEST_F(ConflictCommandTest, OnlyTheProjectItsProviderAndItsFolderCanFailTheDiff) {
    EXPECT_EQ(diff("../AGENTS.md")["code"], "SECURITY_VIOLATION");

    // The change is stored on the project, so it still holds for the later request in this test.
    Project cloud_only = device_.project();
    cloud_only.local_path.reset();
    device_.update_project(cloud_only);
    EXPECT_EQ(diff("AGENTS.md"), json({{"code", "VALIDATION_ERROR"},
                                       {"message", "Cannot get diff for project without local folder"}}));

    // The project now lacks both a folder and a connection. The answer names the connection, which
    // shows that the provider is resolved before the folder is checked.
    ASSERT_TRUE(device_.container().disconnect_storage_connection(device_.connection()->id).has_value());
    // Neither its own connection nor an active one: the provider cannot be resolved.
    EXPECT_EQ(diff("AGENTS.md"),
              json({{"code", "NOT_FOUND"},
                    {"message", "Storage connection '" + device_.connection()->id + "' not found"}}));
    // Covers the whole test: none of the three failures got as far as a request to the store.
    EXPECT_TRUE(store_->requests().empty());
}

TEST_F(ConflictCommandTest, AResolutionPushesTheChosenTextThroughTheProjectsConnection) {
    device_.write("AGENTS.md", "mine\n");
    testing::publish_remote(*store_, device_.key(), {{"AGENTS.md", "theirs\n"}});
    // The two sides differ and no base says which one changed, so the sync stops with a conflict
    // and leaves it for the resolution below.
    auto halted = device_.sync();
    ASSERT_TRUE(halted.has_value());
    ASSERT_EQ(halted->status, SyncActivityStatus::Conflict) << halted->message;

    // The merged text matches neither side, so finding it in both places afterwards proves that
    // the resolution wrote the folder and the cloud.
    const json merged = resolve({{"type", "merge"}, {"merged_content", "mine\ntheirs\n"}});
    EXPECT_EQ(merged, json({{"projectId", device_.project_id()},
                            {"relativePath", "AGENTS.md"},
                            {"resolvedHash", hash_bytes_sha256("mine\ntheirs\n")},
                            {"choice", "merge"},
                            {"status", "success"},
                            {"message", "Resolved by writing merged content"}}));
    EXPECT_EQ(device_.read("AGENTS.md"), "mine\ntheirs\n");
    EXPECT_EQ(store_->get(device_.key(), "AGENTS.md"), "mine\ntheirs\n");

    // A merge without its text fails while the arguments are read, so the answer is a plain string
    // naming the absent field, unlike the code and message object of a service error.
    const json no_text = resolve({{"type", "merge"}});
    ASSERT_TRUE(no_text.is_string()) << no_text;
    EXPECT_NE(no_text.get<std::string>().find("merged_content"), std::string::npos) << no_text;
}

// Without the cloud side a resolution would make the chosen text the base and
// the next sync (through whichever connection is active then) would take the
// remote copy over it; so it is refused and nothing changes.
TEST_F(ConflictCommandTest, AProjectWhoseConnectionWasDeletedIsRefusedAndKeepsItsFile) {
    device_.write("AGENTS.md", "mine\n");
    testing::publish_remote(*store_, device_.key(), {{"AGENTS.md", "theirs\n"}});
    // The recorded base differs from both "mine" and "theirs", so a base moved to either side
    // would show up in the hash check below.
    device_.add_file_state("AGENTS.md", hash_bytes_sha256("base\n"), hash_bytes_sha256("base\n"));
    ASSERT_TRUE(device_.container().disconnect_storage_connection(device_.connection()->id).has_value());
    // Drops anything logged during setup, so the final check on requests counts only the
    // resolutions.
    store_->clear_requests();

    // All three choices are tried, as even keep_local needs the cloud side. They share one
    // project, so the file and base are checked after each choice, before the next could hide a
    // change.
    for (const json& choice : {json({{"type", "keep_local"}}), json({{"type", "keep_remote"}}),
                               json({{"type", "merge"}, {"merged_content", "both\n"}})}) {
        SCOPED_TRACE(choice.dump());
        const json answer = resolve(choice);
        EXPECT_EQ(answer["code"], "VALIDATION_ERROR") << answer;
        EXPECT_EQ(device_.read("AGENTS.md"), "mine\n");
        EXPECT_EQ(device_.file_state("AGENTS.md")->base_hash, hash_bytes_sha256("base\n"));
    }
    EXPECT_TRUE(store_->requests().empty());
    // The cloud copy is read directly from the store, since the project no longer has a connection
    // to reach it through.
    EXPECT_EQ(store_->get(device_.key(), "AGENTS.md"), "theirs\n");
}

}  // namespace
}  // namespace quillset
