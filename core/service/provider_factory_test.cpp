// test-label: cloud-signin
// The container's provider factory over stored connections of every type.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/common/application_identifier.hpp"
#include "core/common/json/codec.hpp"
#include "core/provider/icloud_drive/icloud_drive_provider.hpp"
#include "core/storage/repository/storage_connection_repo.hpp"
#include "testing/cloud_signin_fixture.hpp"
#include "testing/github_test_context.hpp"

namespace quillset {
namespace {

class ProviderFactoryTest : public testing::CloudSignInFixture {
protected:
    ProviderFactoryTest() {
        container_ = std::move(container_).with_provider_services(
            ProviderServices{github_.github().client(), store_, google_.client(), &clock_, dropbox_.client()});
    }

    StorageConnection save(ProviderType type, std::optional<std::string> destination) {
        StorageConnection connection = StorageConnection::create(type, "someone", destination, clock_);
        auto lock = container_.db().lock();
        EXPECT_TRUE(StorageConnectionRepository::save(lock.connection(), connection).has_value());
        return connection;
    }

    void store(ProviderType type, const std::string& id, const std::string& secret) {
        ASSERT_TRUE(store_->store(kApplicationIdentifier, credential_account_name(type, id), secret).has_value());
    }

    // The folder provider reports on its folder once connected; the others check their account.
    ConnectionHealthState health(const std::string& id, bool connect_first) {
        auto provider = container_.create_provider(id);
        EXPECT_TRUE(provider.has_value());
        if (!provider) return ConnectionHealthState::Error;
        if (connect_first) { EXPECT_TRUE((*provider)->connect().has_value()); }
        auto answer = (*provider)->health_check();
        EXPECT_TRUE(answer.has_value()) << answer.error().to_string();
        return answer ? answer->state : ConnectionHealthState::Error;
    }

    static std::string oauth_secret(std::string token) {
        return quillset::json::write_compact(
                   OAuthCredentials::create(std::move(token), std::nullopt, "Bearer", std::nullopt, std::nullopt))
            .value();
    }

    testing::GitHubTestContext github_;
};

TEST_F(ProviderFactoryTest, InactiveConnectionsOfEveryTypeAreBuiltAndAnswerAndMissingSecretsReadAsDisconnected) {
    google_.drive().add_token("drive-token");
    dropbox_.dropbox().add_token("dropbox-token");
    testing::TempDir icloud_root;
    struct Case {
        ProviderType type;
        std::optional<std::string> destination;
        std::optional<std::string> secret;  // none: no credentials are ever needed
    };
    const std::vector<Case> cases = {
        {ProviderType::GitHub, std::string(testing::GitHubTestContext::kTarget),
         std::string(testing::GitHubTestContext::kToken)},
        {ProviderType::GoogleDrive, std::nullopt, oauth_secret("drive-token")},
        {ProviderType::Dropbox, std::nullopt, oauth_secret("dropbox-token")},
        {ProviderType::ICloudDrive, icloud_root.path().native(), std::nullopt},
    };
    std::vector<std::string> ids;
    for (const Case& c : cases) {
        const StorageConnection connection = save(c.type, c.destination);
        if (c.secret) store(c.type, connection.id, *c.secret);
        ids.push_back(connection.id);
    }
    // Saved last, so every connection above is inactive now.
    (void)save(ProviderType::ICloudDrive, icloud_root.path().native());

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(to_text(cases[i].type));
        EXPECT_FALSE(container_.get_storage_connection(ids[i])->is_active);
        const bool folder = !cases[i].secret;
        EXPECT_EQ(health(ids[i], folder), ConnectionHealthState::Healthy);
        if (folder) continue;
        ASSERT_TRUE(store_->remove(kApplicationIdentifier, credential_account_name(cases[i].type, ids[i])).has_value());
        EXPECT_EQ(health(ids[i], false), ConnectionHealthState::Disconnected);
    }
}

TEST_F(ProviderFactoryTest, AnEmptyICloudFolderIsTheRootAsGivenAndEveryCallBuildsAnIndependentProvider) {
    testing::TempDir root;
    const StorageConnection empty = save(ProviderType::ICloudDrive, std::string());
    auto provider = container_.create_provider(empty.id);
    ASSERT_TRUE(provider.has_value());
    const auto* icloud = dynamic_cast<const ICloudDriveProvider*>(provider->get());
    ASSERT_NE(icloud, nullptr);
    EXPECT_EQ(icloud->root(), std::filesystem::path());
    EXPECT_EQ(icloud->availability(), ICloudAvailability::NotEnabled);
    EXPECT_FALSE((*provider)->connect().has_value());

    const StorageConnection folder = save(ProviderType::ICloudDrive, root.path().native());
    auto first = container_.create_provider(folder.id);
    auto second = container_.create_provider(folder.id);
    ASSERT_TRUE(first.has_value() && second.has_value());
    ASSERT_TRUE((*first)->connect().has_value());
    EXPECT_TRUE(dynamic_cast<const ICloudDriveProvider&>(**first).is_connected());
    EXPECT_FALSE(dynamic_cast<const ICloudDriveProvider&>(**second).is_connected());

    const auto unknown = container_.create_provider("no-such-connection");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), AppError(ErrorCode::NotFound, "Storage connection 'no-such-connection' not found"));
}

}  // namespace
}  // namespace quillset
