// test-label: container
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/common/application_identifier.hpp"
#include "core/domain/oauth_credentials.hpp"
#include "core/service/core_service_container.hpp"
#include "core/storage/repository/storage_connection_repo.hpp"
#include "testing/in_memory_credential_store.hpp"
#include "testing/result_assertions.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

using testing::error_code_of;
using testing::error_of;
using testing::InMemoryCredentialStore;
using testing::succeeded;

// A fresh installation whose secrets live in memory.
class ConnectionsTest : public ::testing::Test {
protected:
    ConnectionsTest() : container_(make_container()) {}

    CoreServiceContainer make_container() {
        auto config = AppConfig::load(dir_.path());
        if (!config) throw std::runtime_error(config.error().to_string());
        auto container = CoreServiceContainer::create(std::move(*config));
        if (!container) throw std::runtime_error(container.error().to_string());
        return std::move(*container).with_provider_services(ProviderServices{GitHubClient(), store_});
    }

    // A stored connection (the newest is active) with a secret under its account.
    StorageConnection connect(ProviderType type) {
        StorageConnection connection = StorageConnection::create(type, "me", std::nullopt);
        auto lock = container_.db().lock();
        if (!StorageConnectionRepository::save(lock.connection(), connection)) throw std::runtime_error("save");
        if (!store_->store(kApplicationIdentifier, credential_account_name(type, connection.id), "secret")) {
            throw std::runtime_error("store");
        }
        return connection;
    }

    bool has_secret(ProviderType type, std::string_view id) const {
        auto secret = store_->retrieve(kApplicationIdentifier, credential_account_name(type, id));
        return secret && secret->has_value();
    }
    bool has_row(std::string_view id) const { return container_.get_storage_connection(id).has_value(); }

    testing::TempDir dir_;
    std::shared_ptr<InMemoryCredentialStore> store_ = std::make_shared<InMemoryCredentialStore>();
    CoreServiceContainer container_;
};

TEST_F(ConnectionsTest, DisconnectRemovesSecretAndRowAndAnUnknownIdIsNotFound) {
    const StorageConnection github = connect(ProviderType::GitHub);
    const StorageConnection dropbox = connect(ProviderType::Dropbox);

    ASSERT_TRUE(succeeded(container_.disconnect_storage_connection(dropbox.id)));
    EXPECT_FALSE(has_secret(ProviderType::Dropbox, dropbox.id));
    EXPECT_FALSE(has_row(dropbox.id));
    EXPECT_TRUE(has_secret(ProviderType::GitHub, github.id));
    EXPECT_TRUE(has_row(github.id));

    EXPECT_EQ(error_of(container_.disconnect_storage_connection("missing")),
              AppError(ErrorCode::NotFound, "Storage connection 'missing' not found"));
    EXPECT_EQ(store_->size(), 1U);
    // The per-provider form does not look the row up first.
    EXPECT_TRUE(succeeded(container_.disconnect_google_drive("missing")));
}

TEST_F(ConnectionsTest, SupersedingGitHubRemovesOtherGitHubConnectionsAndTheLegacySecretOnly) {
    const StorageConnection old_github = connect(ProviderType::GitHub);
    const StorageConnection drive = connect(ProviderType::GoogleDrive);
    const StorageConnection kept = connect(ProviderType::GitHub);
    ASSERT_TRUE(succeeded(store_->store(kApplicationIdentifier, kLegacyGitHubTokenAccount, "legacy")));

    ASSERT_TRUE(succeeded(container_.remove_superseded_connections(ProviderType::GitHub, kept.id)));
    EXPECT_FALSE(has_row(old_github.id));
    EXPECT_FALSE(has_secret(ProviderType::GitHub, old_github.id));
    auto legacy = store_->retrieve(kApplicationIdentifier, kLegacyGitHubTokenAccount);
    ASSERT_TRUE(succeeded(legacy));
    EXPECT_FALSE(legacy->has_value());
    for (const StorageConnection* left : {&kept, &drive}) {
        EXPECT_TRUE(has_row(left->id));
        EXPECT_TRUE(has_secret(left->provider_type, left->id));
    }
}

TEST_F(ConnectionsTest, SelectingARepositoryStoresTheTextOnAnyConnection) {
    const StorageConnection dropbox = connect(ProviderType::Dropbox);
    auto updated = container_.select_github_repository(dropbox.id, " acme/widgets ");
    ASSERT_TRUE(succeeded(updated));
    EXPECT_EQ(updated->destination_path, " acme/widgets ");
    EXPECT_EQ(container_.get_storage_connection(dropbox.id)->destination_path, " acme/widgets ");
    EXPECT_EQ(error_code_of(container_.select_github_repository("missing", "a/b")), ErrorCode::NotFound);
}

}  // namespace
}  // namespace quillset
