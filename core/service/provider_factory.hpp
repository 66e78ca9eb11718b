#pragma once

#include <memory>

#include "core/common/error.hpp"
#include "core/domain/project.hpp"
#include "core/platform/credential_store.hpp"
#include "core/provider/github/github_client.hpp"
#include "core/provider/storage_provider.hpp"

namespace quillset {

// What the providers of network stores share with the rest of the program:
// one GitHub client (its copies share the connection pool) and the
// credential store their tokens live in.
struct ProviderServices {
    GitHubClient github_client;
    std::shared_ptr<const CredentialStore> credential_store;

    // The real GitHub hosts and the desktop's keyring, one set for the process.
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
