#include "testing/cloud_shared_stores.hpp"

#include "core/common/application_identifier.hpp"
#include "core/provider/oauth/credential_loaders.hpp"
#include "core/service/provider_factory.hpp"

namespace quillset::testing {

Result<std::unique_ptr<StorageProvider>> FakeDriveSharedStore::make_provider(const StorageConnection& connection) {
    auto secret = context_.stored_secret(connection.id);
    if (!secret) context_.store_secret(GoogleDriveTestContext::kToken, connection.id);
    return create_provider_with(connection, {.github_client = GitHubClient(),
                                             .credential_store = context_.shared_store(),
                                             .google_drive_client = context_.client(),
                                             .clock = &context_.clock()});
}

Result<std::unique_ptr<StorageProvider>> FakeDropboxSharedStore::make_provider(const StorageConnection& connection) {
    auto& store = context_.store();
    const std::string account = credential_account_name(ProviderType::Dropbox, connection.id);
    if (auto secret = store.retrieve(kApplicationIdentifier, account); secret && !*secret) {
        if (auto stored = store.store(kApplicationIdentifier, account, DropboxTestContext::kToken); !stored) {
            return fail(std::move(stored.error()));
        }
    }
    ProviderServices services{GitHubClient(), context_.shared_store()};
    services.dropbox_client = context_.client();
    return create_provider_with(connection, services);
}

}  // namespace quillset::testing
