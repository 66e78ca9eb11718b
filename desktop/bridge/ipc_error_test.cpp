// test-label: bridge-args
#include "desktop/bridge/ipc_error.hpp"

#include <gtest/gtest.h>

namespace quillset {
namespace {

TEST(IntoIpcError, MessageAndDetailsAreRedacted) {
    const std::string token = "gho_" + std::string(36, 'Z');
    AppError error(ErrorCode::ProviderError, "GitHub refused " + token,
                   "request had Authorization: Bearer " + token + " and client_secret=abc");
    EXPECT_EQ(into_ipc_error(std::move(error)).dump(),
              R"({"code":"PROVIDER_ERROR","details":"request had Authorization: Bearer [REDACTED] and )"
              R"(client_secret=[REDACTED]","message":"GitHub refused [REDACTED]"})");
}

TEST(IntoIpcError, IsTheJsonObjectEvenForTextThatIsNotUtf8) {
    EXPECT_EQ(into_ipc_error(AppError::validation("Project ID cannot be empty")).dump(),
              R"({"code":"VALIDATION_ERROR","message":"Project ID cannot be empty"})");
    EXPECT_EQ(into_ipc_error(AppError(ErrorCode::IoError, "Failed to read file 'caf\xe9.md'", "bad \xff")).dump(),
              "{\"code\":\"IO_ERROR\",\"details\":\"bad \uFFFD\",\"message\":\"Failed to read file 'caf\uFFFD.md'\"}");
}

}  // namespace
}  // namespace quillset
