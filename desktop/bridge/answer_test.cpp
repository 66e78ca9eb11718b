// test-label: bridge-args
#include "desktop/bridge/answer.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/domain/project.hpp"
#include "core/domain/scheduler.hpp"

namespace quillset::bridge {
namespace {

TEST(Answer, FailedCommandsAnswerTheErrorObjectWithKeysInOrder) {
    EXPECT_EQ(respond(Result<int>(fail(ErrorCode::NotFound, "Project 'p' not found"))).text(),
              R"({"code":"NOT_FOUND","message":"Project 'p' not found"})");
    EXPECT_EQ(respond(Result<void>(fail(AppError::from_sqlite_error("disk I/O error")))).text(),
              R"({"code":"DATABASE_ERROR","details":"disk I/O error","message":"SQLite operation failed"})");
    // An error value the command wrapper already made passes unchanged.
    EXPECT_EQ(respond(Outcome<bool>(std::unexpected(invalid_args("k", "c", "m")))).text(),
              R"("invalid args `k` for command `c`: m")");
}

TEST(Answer, AResultThatCannotBeWrittenAnswersTheWritersComplaint) {
    const Answer answer = respond(Result<std::filesystem::path>(std::filesystem::path("/data/caf\xe9")));
    ASSERT_TRUE(answer.is_error());
    EXPECT_EQ(answer.error_value(), "JSON error: path contains invalid UTF-8 characters");
    EXPECT_EQ(answer.text(), R"("JSON error: path contains invalid UTF-8 characters")");
    EXPECT_EQ(answer.body(), "");
}

TEST(Answer, BareResultsAreWrittenAlone) {
    EXPECT_EQ(respond(Outcome<void>()).text(), "null");
    EXPECT_EQ(respond(Result<void>()).text(), "null");
    EXPECT_EQ(respond(Result<std::optional<SyncPolicy>>(std::nullopt)).text(), "null");
    EXPECT_EQ(respond(Result<bool>(false)).text(), "false");
    EXPECT_EQ(respond(Result<std::uint64_t>(18446744073709551615ULL)).text(), "18446744073709551615");
    EXPECT_EQ(respond(Result<std::uint32_t>(7)).text(), "7");
    EXPECT_EQ(respond(Result<RemoteIngestPolicy>(RemoteIngestPolicy::PromptAlways)).text(), R"("prompt_always")");
    EXPECT_EQ(respond(Result<NetworkState>(NetworkState::Offline)).text(), R"("offline")");
    EXPECT_EQ(respond(Result<std::vector<SyncPolicy>>({})).text(), "[]");
    const Answer text = respond(Result<std::string>("a\"b\n\x01é"));
    EXPECT_FALSE(text.is_error());
    EXPECT_EQ(text.body(), "\"a\\\"b\\n\\u0001é\"");
}

TEST(Answer, ErrorStringsNameWhatFailed) {
    EXPECT_EQ(command_not_found("get_magic").get<std::string>(), "Command get_magic not found");
    EXPECT_EQ(missing_required_key("get_project", "projectId").get<std::string>(),
              "invalid args `projectId` for command `get_project`: command get_project missing required key projectId");
    // A name from the page that is not UTF-8 still gives a JSON text.
    EXPECT_EQ(Answer::error(command_not_found("x\xff")).text(), "\"Command x\uFFFD not found\"");
}

}  // namespace
}  // namespace quillset::bridge
