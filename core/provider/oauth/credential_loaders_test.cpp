// test-label: config-log-cred
#include "core/provider/oauth/credential_loaders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/common/json/codec.hpp"
#include "core/common/application_identifier.hpp"
#include "testing/in_memory_credential_store.hpp"

namespace quillset {
namespace {

using ::testing::StartsWith;
using testing::InMemoryCredentialStore;

// The GitHub, Google Drive and Dropbox loaders look under this service name, so the entries stored
// by the tests must use it too.
constexpr std::string_view kService = kApplicationIdentifier;
constexpr std::string_view kId = "5f0c6a8e-2d4b-4c1e-9a57-3b8f1e2d7c90";

// Pins the exact stored text, including the member order and the explicit nulls, and then checks
// that storing and loading give back equal credentials.
TEST(OAuthCredentials, CompactJsonWithEveryMemberInOrder) {
    const auto bare = OAuthCredentials::create("at", std::nullopt, "bearer", std::nullopt, std::nullopt);
    EXPECT_EQ(json::write_compact(bare).value(),
              R"({"accessToken":"at","refreshToken":null,"tokenType":"bearer","expiresAt":null,"scope":null})");

    // 1'767'225'600 seconds are 2026-01-01T00:00:00Z; the remaining 250 milliseconds must appear
    // as `.250`.
    const auto full = OAuthCredentials::create("at", "rt", "Bearer", Timestamp::from_unix_millis(1'767'225'600'250),
                                               "repo read:user");
    EXPECT_EQ(json::write_compact(full).value(),
              R"({"accessToken":"at","refreshToken":"rt","tokenType":"Bearer",)"
              R"("expiresAt":"2026-01-01T00:00:00.250Z","scope":"repo read:user"})");

    InMemoryCredentialStore store;
    // Both rounds use the same account, so the second also shows that storing replaces the earlier
    // entry.
    for (const auto& credentials : {bare, full}) {
        ASSERT_TRUE(store_oauth_credentials(credentials, store, kService, "acct").has_value());
        EXPECT_EQ(load_oauth_credentials(store, kService, "acct").value(), credentials);
    }
}

TEST(OAuthCredentials, ReadingIsStrictAboutRequiredAndRepeatedMembers) {
    InMemoryCredentialStore store;
    // A missing entry is a success holding no credentials, not an error.
    EXPECT_FALSE(load_oauth_credentials(store, kService, "acct").value().has_value());

    // Tolerated on reading: surrounding blanks, members in another order, an unknown member, an
    // absent `refreshToken` and a null `scope`.
    ASSERT_TRUE(store.store(kService, "acct",
                            R"( {"scope":null,"extra":{"x":[1]},"tokenType":"bearer","accessToken":"at",)"
                            R"("expiresAt":"2026-01-01T02:00:00+02:00"} )")
                    .has_value());
    const auto read = load_oauth_credentials(store, kService, "acct").value();
    ASSERT_TRUE(read.has_value());
    // 02:00 at an offset of +02:00 is midnight UTC, hence the same second as 1'767'225'600.
    EXPECT_EQ(*read, OAuthCredentials::create("at", std::nullopt, "bearer", Timestamp::from_unix(1'767'225'600),
                                              std::nullopt));

    // A required member left out, a member given twice, text after the object and a bare token.
    // The last is refused only by this loader; the access token loaders accept it.
    const struct {
        const char* stored;
        const char* message_start;
    } refused[] = {
        {R"({"accessToken":"at"})", "Failed to parse OAuth credentials: missing field `tokenType` at line 1 column "},
        {R"({"accessToken":"a","accessToken":"b","tokenType":"t"})",
         "Failed to parse OAuth credentials: duplicate field `accessToken`"},
        {R"({"accessToken":"a","tokenType":"t"} x)", "Failed to parse OAuth credentials: trailing characters"},
        {"ghp_plain_token", "Failed to parse OAuth credentials: "},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(store.store(kService, "acct", c.stored).has_value());
        const auto result = load_oauth_credentials(store, kService, "acct");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, ErrorCode::SecurityViolation);
        // Only the start is compared, so the column and the parser's remaining words are not
        // pinned.
        EXPECT_THAT(result.error().message, StartsWith(c.message_start));
        EXPECT_FALSE(result.error().details.has_value());
    }
}

// Stored secrets are found by these names, so a changed name would leave existing entries
// unreachable. The iCloud name has no `token` part, unlike the others.
TEST(CredentialAccounts, NamesPerProvider) {
    EXPECT_EQ(credential_account_name(ProviderType::GitHub, "c1"), "github_token_c1");
    EXPECT_EQ(credential_account_name(ProviderType::GoogleDrive, "c1"), "gdrive_token_c1");
    EXPECT_EQ(credential_account_name(ProviderType::ICloudDrive, "c1"), "icloud_c1");
    EXPECT_EQ(credential_account_name(ProviderType::Dropbox, "c1"), "dropbox_token_c1");
    // `load_github_token` builds its account with this function, while the loader test stores
    // under `credential_account_name`; the two must agree.
    EXPECT_EQ(github_token_account("c1"), "github_token_c1");
}

const std::string kOAuthJson =
    R"({"accessToken":"oauth-at","refreshToken":"rt","tokenType":"bearer","expiresAt":null,"scope":null})";

// Runs the three loaders through the same steps: a bare token, the JSON form in its place, and a
// store that fails.
TEST(AccessTokenLoaders, BareTokenOrOAuthJson) {
    using Loader = Result<std::string> (*)(std::string_view, const CredentialStore&);
    const struct {
        ProviderType type;
        Loader load;
    } loaders[] = {
        {ProviderType::GitHub, load_github_token},
        {ProviderType::GoogleDrive, load_google_drive_credentials},
        {ProviderType::Dropbox, load_dropbox_credentials},
    };
    for (const auto& loader : loaders) {
        SCOPED_TRACE(std::string(to_text(loader.type)));
        // A new store for each loader, since `fail_with` at the end of a round would otherwise
        // spoil the next one.
        InMemoryCredentialStore store;
        const std::string account = credential_account_name(loader.type, kId);
        ASSERT_TRUE(store.store(kService, account, "pasted-token").has_value());
        EXPECT_EQ(loader.load(kId, store).value(), "pasted-token");
        // Overwrites the bare token under the same account, so the loader must now pick
        // `accessToken` out of the JSON.
        ASSERT_TRUE(store.store(kService, account, kOAuthJson).has_value());
        EXPECT_EQ(loader.load(kId, store).value(), "oauth-at");

        // The good entry is still stored, so the error must come from the failing store, and it
        // has to arrive unchanged instead of as the message for a missing entry.
        const AppError broken(ErrorCode::SecurityViolation, "Failed to retrieve credential from keyring: broken");
        store.fail_with(broken);
        EXPECT_EQ(loader.load(kId, store).error(), broken);
    }
}

TEST(AccessTokenLoaders, MissingSecretMessages) {
    InMemoryCredentialStore store;
    // For GitHub this means that neither the connection's own entry nor the legacy one exists.
    EXPECT_EQ(load_github_token(kId, store).error(),
              AppError(ErrorCode::SecurityViolation,
                       fmt::format("No GitHub token found in secure storage for connection '{}'", kId)));
    EXPECT_EQ(load_google_drive_credentials(kId, store).error(),
              AppError(ErrorCode::SecurityViolation,
                       fmt::format("No Google Drive credentials found for connection '{}'", kId)));
    EXPECT_EQ(load_dropbox_credentials(kId, store).error(),
              AppError(ErrorCode::SecurityViolation,
                       fmt::format("No Dropbox credentials found in secure storage for connection '{}'", kId)));
}

// Fills the legacy entry first, as a bare token and then as JSON, and adds the connection's own
// entry last. The legacy entry is still there at the end, so the final check is about precedence.
TEST(AccessTokenLoaders, GitHubConnectionEntryAlwaysWinsOverTheLegacyEntry) {
    InMemoryCredentialStore store;
    ASSERT_TRUE(store.store(kService, kLegacyGitHubTokenAccount, "legacy-token").has_value());
    EXPECT_EQ(load_github_token(kId, store).value(), "legacy-token");

    ASSERT_TRUE(store.store(kService, kLegacyGitHubTokenAccount, kOAuthJson).has_value());
    EXPECT_EQ(load_github_token(kId, store).value(), "oauth-at");

    // A bare token of the connection beats OAuth credentials in the legacy entry.
    ASSERT_TRUE(store.store(kService, github_token_account(kId), "own-token").has_value());
    EXPECT_EQ(load_github_token(kId, store).value(), "own-token");
}

}  // namespace
}  // namespace quillset
