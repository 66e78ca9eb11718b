// test-label: config-log-cred
#include <gtest/gtest.h>

#include "core/domain/error.hpp"

namespace quillset {
namespace {

TEST(IntoIpcError, MessageAndDetailsAreRedacted) {
    // The same 40-character token is used in the message and in the details, so both texts have to
    // pass through redaction.
    const std::string token = "gho_" + std::string(36, 'Z');
    AppError error(ErrorCode::ProviderError, "GitHub refused " + token,
                   "request had Authorization: Bearer " + token + " and client_secret=abc");
    // Only the secret values are replaced: the words around them, "Bearer" and "client_secret="
    // remain readable.
    EXPECT_EQ(std::move(error).into_ipc_error().dump(),
              R"({"code":"PROVIDER_ERROR","details":"request had Authorization: Bearer [REDACTED] and )"
              R"(client_secret=[REDACTED]","message":"GitHub refused [REDACTED]"})");
}

}  // namespace
}  // namespace quillset
