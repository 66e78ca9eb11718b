#pragma once

#include <memory>

#include "core/common/error.hpp"
#include "core/domain/project.hpp"
#include "core/platform/credential_store.hpp"
#include "core/common/time.hpp"
#include "core/provider/dropbox/dropbox_client.hpp"
#include "core/provider/github/github_client.hpp"
#include "core/provider/google_drive/google_drive_client.hpp"
#include "core/provider/manifest_memory.hpp"
#include "core/provider/storage_provider.hpp"

namespace quillset {

// What the providers share with the rest of the program: one client per
// network service (its copies share the connection pool), the credential
// store their tokens live in, the clock they read, and what the folder store
// remembers of its manifests.
struct ProviderServices {
    GitHubClient github_client;
    std::shared_ptr<const CredentialStore> credential_store;
    GoogleDriveClient google_drive_client = GoogleDriveClient();
    const Clock* clock = &SystemClock::instance();
    DropboxClient dropbox_client = DropboxClient();
    // The manifests the folder store's, Drive's and Dropbox's providers read and wrote last.
    std::shared_ptr<ManifestMemory> manifest_memory = std::make_shared<ManifestMemory>();

    // The real hosts and the desktop's keyring, one set for the process.
    static const ProviderServices& system();
};

// A fresh, not connected provider for a stored connection. Reads no secret:
// a provider loads its own when it connects. Each provider type adds its case
// here as it arrives; a type whose provider this build lacks is a provider error.
Result<std::unique_ptr<StorageProvider>> create_provider(const StorageConnection& connection);
// The same over the given client and credential store.
Result<std::unique_ptr<StorageProvider>> create_provider_with(const StorageConnection& connection,
                                                              const ProviderServices& services);

}  // namespace quillset
