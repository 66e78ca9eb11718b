// test-label: oauth
#include "core/provider/oauth/oauth_settings.hpp"

#include <gtest/gtest.h>

#include "core/common/json/codec.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_test_file;

constexpr std::string_view kName = "QUILLSET_TEST_SETTING";

class EnvSettingTest : public ::testing::Test {
protected:
    std::optional<std::string> read() { return read_env_setting(kName, base_); }

    TempDir temp_;
    std::filesystem::path base_ = temp_ / "work";
    ScopedEnv unset_{std::string(kName), std::nullopt};
};

TEST_F(EnvSettingTest, EnvironmentWinsTrimmedAndBlankFallsThrough) {
    write_test_file(base_ / ".env", "QUILLSET_TEST_SETTING=from-file\n");
    {
        const ScopedEnv set{std::string(kName), " \u3000from-env\t"};
        EXPECT_EQ(read(), "from-env");
    }
    const ScopedEnv blank{std::string(kName), " \t "};
    EXPECT_EQ(read(), "from-file");
}

TEST_F(EnvSettingTest, LinesOfAnEnvFile) {
    struct Case {
        std::string content;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"QUILLSET_TEST_SETTING=plain", "plain"},
        {"  QUILLSET_TEST_SETTING  =  spaced  \r\nOTHER=x", "spaced"},
        {"# QUILLSET_TEST_SETTING=commented\nQUILLSET_TEST_SETTING=real", "real"},
        {"export QUILLSET_TEST_SETTING=exported", std::nullopt},
        {"quillset_test_setting=lower", std::nullopt},
        {"QUILLSET_TEST_SETTING", std::nullopt},
        {"QUILLSET_TEST_SETTING=a=b=c", "a=b=c"},
        {"QUILLSET_TEST_SETTING=\"\"'quoted'\"", "quoted"},
        {"QUILLSET_TEST_SETTING= ' \" mixed \" ' ", "\" mixed \""},
        {"QUILLSET_TEST_SETTING=\"value\" # note", "value\" # note"},
        {"QUILLSET_TEST_SETTING=\"\"\nQUILLSET_TEST_SETTING=second", "second"},
        {"QUILLSET_TEST_SETTING=  \n", std::nullopt},
    };
    for (const Case& c : cases) {
        write_test_file(base_ / ".env", c.content);
        EXPECT_EQ(read(), c.expected) << c.content;
    }
}

TEST_F(EnvSettingTest, FilesAreTriedInOrderAndBadOnesSkipped) {
    write_test_file(base_ / "desktop/.env", "QUILLSET_TEST_SETTING=desktop");
    EXPECT_EQ(read(), "desktop");
    write_test_file(temp_ / ".env", "QUILLSET_TEST_SETTING=parent");
    EXPECT_EQ(read(), "parent");
    write_test_file(base_ / ".env", "QUILLSET_TEST_SETTING=own\n");
    EXPECT_EQ(read(), "own");

    // Not UTF-8 as a whole: the whole file is skipped.
    write_test_file(base_ / ".env", "QUILLSET_TEST_SETTING=own\nJUNK=\xff\n");
    EXPECT_EQ(read(), "parent");
    std::filesystem::remove(base_ / ".env");
    std::filesystem::create_directories(base_ / ".env");  // unreadable as a file
    EXPECT_EQ(read(), "parent");
}

TEST(OAuthClientIdTest, BuiltInIdentifiersAndPlaceholders) {
    const ScopedEnv github{std::string(kGitHubClientIdVariable), std::nullopt};
    const ScopedEnv google{std::string(kGoogleClientIdVariable), std::nullopt};
    const ScopedEnv dropbox{std::string(kDropboxClientIdVariable), std::nullopt};
    EXPECT_EQ(builtin_github_client_id().size(), 20U);
    EXPECT_EQ(builtin_google_client_id().size(), 72U);
    EXPECT_EQ(builtin_dropbox_client_id().size(), 15U);
    EXPECT_EQ(github_client_id(), std::string(builtin_github_client_id()));
    EXPECT_EQ(google_client_id(), std::string(builtin_google_client_id()));
    EXPECT_EQ(dropbox_client_id(), builtin_dropbox_client_id());

    {
        const ScopedEnv set{std::string(kGitHubClientIdVariable), " Ov23liOwnClient0001 "};
        EXPECT_EQ(github_client_id(), "Ov23liOwnClient0001");
    }
    // A placeholder is no identifier, and the built-in one does not stand in for it.
    const ScopedEnv placeholder{std::string(kGitHubClientIdVariable), std::string(kGitHubClientIdPlaceholder)};
    const ScopedEnv google_placeholder{std::string(kGoogleClientIdVariable),
                                       " " + std::string(kGoogleClientIdPlaceholder)};
    const ScopedEnv dropbox_placeholder{std::string(kDropboxClientIdVariable),
                                        std::string(kDropboxClientIdPlaceholder)};
    EXPECT_EQ(github_client_id(), std::nullopt);
    EXPECT_EQ(google_client_id(), std::nullopt);
    EXPECT_EQ(dropbox_client_id(), std::nullopt);

    const auto statuses = provider_config_statuses();
    ASSERT_EQ(statuses.size(), 4U);
    EXPECT_EQ(statuses[0].status_label, "CONFIGURED (PAT Mode)");
    EXPECT_TRUE(statuses[0].is_configured);
    EXPECT_EQ(statuses[1].status_label, "NOT CONFIGURED");
    EXPECT_FALSE(statuses[2].is_configured);
    EXPECT_EQ(json::write_compact(statuses[3]).value(),
              R"x({"providerType":"icloud_drive","isConfigured":false,"statusLabel":"UNAVAILABLE (macOS Only)",)x"
              R"x("details":"iCloud Drive is only natively supported on macOS. On Linux/Windows, consider using a )x"
              R"x(manually configured local folder or selecting a different storage provider (GitHub, Google Drive, )x"
              R"x(Dropbox)."})x");
}

TEST(OAuthClientIdTest, StatusesOfAnUnconfiguredBuild) {
    const ScopedEnv github{std::string(kGitHubClientIdVariable), std::nullopt};
    const ScopedEnv google{std::string(kGoogleClientIdVariable), std::nullopt};
    const ScopedEnv dropbox{std::string(kDropboxClientIdVariable), std::nullopt};
    std::vector<std::pair<ProviderType, std::string>> labels;
    for (const auto& status : provider_config_statuses()) labels.emplace_back(status.provider_type, status.status_label);
    EXPECT_EQ(labels, (std::vector<std::pair<ProviderType, std::string>>{
                          {ProviderType::GitHub, "CONFIGURED (Device Flow & PAT)"},
                          {ProviderType::GoogleDrive, "CONFIGURED"},
                          {ProviderType::Dropbox, "CONFIGURED"},
                          {ProviderType::ICloudDrive, "UNAVAILABLE (macOS Only)"}}));
}

TEST(OAuthClientSecretTest, SecretsHaveNoDefault) {
    const ScopedEnv unset{std::string(kGoogleClientSecretVariable), std::nullopt};
    EXPECT_EQ(google_client_secret(), std::nullopt);
    const ScopedEnv blank{std::string(kDropboxClientSecretVariable), "   "};
    EXPECT_EQ(dropbox_client_secret(), std::nullopt);
    const ScopedEnv set{std::string(kGoogleClientSecretVariable), " GOCSPX-abc "};
    EXPECT_EQ(google_client_secret(), "GOCSPX-abc");
}

}  // namespace
}  // namespace quillset
