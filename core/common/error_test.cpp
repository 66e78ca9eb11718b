// test-label: foundation
#include "core/common/error.hpp"

#include <set>

#include <gtest/gtest.h>

namespace quillset {
namespace {

TEST(AppError, TextAndJsonFormsWithoutDetails) {
    const AppError error(ErrorCode::NotFound, "Project not found with ID 'x'");
    EXPECT_EQ(error.to_string(), "[NotFound] Project not found with ID 'x'");
    EXPECT_EQ(error.serialize().dump(), R"({"code":"NOT_FOUND","message":"Project not found with ID 'x'"})");
}

TEST(AppError, PresentButEmptyDetailsAreKept) {
    const AppError error = AppError::from_io_error_text("");
    EXPECT_EQ(error.to_string(), "[IoError] Filesystem I/O operation failed (details: )");
    EXPECT_EQ(error.serialize().dump(),
              R"({"code":"IO_ERROR","details":"","message":"Filesystem I/O operation failed"})");
}

TEST(AppError, ConversionsKeepTheCause) {
    const AppError sqlite = AppError::from_sqlite_error("no such table: projects");
    EXPECT_EQ(sqlite.serialize().dump(),
              R"({"code":"DATABASE_ERROR","details":"no such table: projects","message":"SQLite operation failed"})");
    EXPECT_EQ(sqlite.to_string(), "[DatabaseError] SQLite operation failed (details: no such table: projects)");

    const AppError json = AppError::from_json_error("missing field `id` at line 1 column 2");
    EXPECT_EQ(json.code, ErrorCode::SerializationError);
    EXPECT_EQ(json.message, "JSON serialization / deserialization failed");
    EXPECT_TRUE(json.details->ends_with(" at line 1 column 2"));

    const AppError io = AppError::from_io_error(std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(io.details, "No such file or directory");
}

TEST(AppError, EveryKindHasDistinctTexts) {
    std::set<std::string_view> display;
    std::set<std::string_view> wire;
    for (int i = 0; i < kErrorCodeCount; ++i) {
        const auto code = static_cast<ErrorCode>(i);
        display.insert(error_code_display_name(code));
        wire.insert(error_code_wire_text(code));
    }
    EXPECT_EQ(display.size(), static_cast<size_t>(kErrorCodeCount));
    EXPECT_EQ(wire.size(), static_cast<size_t>(kErrorCodeCount));
    EXPECT_EQ(error_code_wire_text(ErrorCode::StaleRemoteError), "STALE_REMOTE_ERROR");
    EXPECT_EQ(error_code_display_name(ErrorCode::StaleRemoteError), "StaleRemoteError");
}

}  // namespace
}  // namespace quillset
