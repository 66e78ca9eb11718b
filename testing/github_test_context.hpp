#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/provider/github/github_provider.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_github.hpp"
#include "testing/in_memory_credential_store.hpp"
#include "testing/sync_device.hpp"

namespace quillset::testing {

// A fake GitHub with one private context repository "octo/context", one
// account "octocat" whose token is stored for one connection, and the means
// to build providers of that connection the way the provider factory does.
// Pauses between commit attempts and before repeating rate-limited calls
// are recorded, not slept.
class GitHubTestContext {
public:
    static constexpr std::string_view kConnectionId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    static constexpr std::string_view kOwner = "octo";
    static constexpr std::string_view kRepo = "context";
    static constexpr std::string_view kTarget = "octo/context";
    static constexpr std::string_view kLogin = "octocat";
    static constexpr std::string_view kToken = "ghp_validtoken0001";

    GitHubTestContext();

    FakeGitHub& github() { return github_; }
    const FakeGitHub& github() const { return github_; }
    InMemoryCredentialStore& store() { return *store_; }
    std::shared_ptr<InMemoryCredentialStore> shared_store() const { return store_; }
    RecordingSleeper& sleeper() { return sleeper_; }

    // A new, not connected provider of the connection.
    std::unique_ptr<GitHubProvider> provider(std::optional<std::string> target = std::string(kTarget));
    // The same, connected; throws when it cannot connect.
    std::unique_ptr<GitHubProvider> connected(std::optional<std::string> target = std::string(kTarget));

    // A provider of another connection (a device's) to this fake through the
    // application's own factory; the connection's secret is the account's
    // token unless one is stored already. Sleeps are recorded, not taken.
    Result<std::unique_ptr<StorageProvider>> provider_for(const StorageConnection& connection);
    // A device whose GitHub connection reaches the context repository through provider_for.
    SyncDeviceOptions device_options();

    // Stores this text as the connection's secret ("github_token_<id>").
    void store_secret(std::string_view secret);
    std::optional<std::string> stored_secret() const;

    // Files at the head of "main" of the context repository.
    std::map<std::string, std::string> files() const { return github_.files(kOwner, kRepo); }

private:
    FakeGitHub github_;
    std::shared_ptr<InMemoryCredentialStore> store_ = std::make_shared<InMemoryCredentialStore>();
    RecordingSleeper sleeper_;
};

}  // namespace quillset::testing
