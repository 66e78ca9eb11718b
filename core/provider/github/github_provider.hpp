#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/time.hpp"
#include "core/platform/credential_store.hpp"
#include "core/provider/github/github_client.hpp"
#include "core/provider/github/github_session.hpp"
#include "core/provider/storage_provider.hpp"

namespace quillset {

// The storage provider over one private GitHub repository, the context
// repository, on its branch "main": each project under "projects/<key>/",
// every batch one commit. Built per operation on a "github" connection.
//
// It never keeps an access token: every operation reads it from the
// credential store again. `connect` only proves it works (renewing an expired
// OAuth token) and learns whose it is.
class GitHubProvider final : public StorageProvider {
public:
    static constexpr std::string_view kBranch = "main";

    // Stores the values; sends nothing and cannot fail.
    static GitHubProvider create(GitHubClient client, std::string connection_id,
                                 std::optional<std::string> target_repository,
                                 std::optional<std::string> account_name,
                                 std::shared_ptr<const CredentialStore> credential_store);

    // Where the time comes from (manifest merges, token expiry) and where the
    // pauses between commit attempts are taken; the system's by default.
    void use_clock(const Clock& clock) { clock_ = &clock; }
    void use_sleeper(Sleeper& sleeper) { sleeper_ = &sleeper; }

    const std::string& connection_id() const { return connection_id_; }
    const std::optional<std::string>& target_repository() const { return target_repository_; }
    const std::optional<std::string>& account_name() const { return account_name_; }
    bool is_connected() const { return connected_; }

    ProviderCapabilities capabilities() const override;
    Result<void> connect() override;
    Result<void> disconnect() override;
    Result<ConnectionHealth> health_check() override;
    Result<std::optional<CloudManifest>> read_manifest(std::string_view project_key) override;
    // Versioned by the blob of the project's "manifest.json" at the branch head.
    Result<VersionedManifest> read_versioned_manifest(std::string_view project_key) override;
    Result<void> write_manifest(std::string_view project_key, const CloudManifest& manifest) override;
    Result<std::string> read_resource(std::string_view project_key, std::string_view relative_path) override;
    Result<ChangeBatchOutcome> apply_changes(std::string_view project_key,
                                             const std::vector<ResourceChange>& changes) override;
    Result<void> delete_resources(std::string_view project_key,
                                  const std::vector<std::string>& relative_paths) override;
    Result<bool> is_initialized() override;
    Result<void> initialize() override;
    Result<std::vector<std::string>> discover_projects() override;
    // Every call of this provider draws on one allowance of waiting for the
    // rate limit: the one its client shares (a command's), else its own.
    void report_waits_to(WaitListener listener) override;

private:
    GitHubProvider(GitHubClient client, std::string connection_id, std::optional<std::string> target_repository,
                   std::optional<std::string> account_name, std::shared_ptr<const CredentialStore> credential_store);

    // The opening of every data operation: connected, the repository named, the token read.
    Result<GitHubSession> open_session() const;

    GitHubClient client_;
    std::shared_ptr<RateLimitWaits> rate_limit_waits_;
    std::string connection_id_;
    std::shared_ptr<const CredentialStore> credential_store_;
    std::string branch_{kBranch};
    std::optional<std::string> target_repository_;
    std::optional<std::string> account_name_;
    bool connected_ = false;
    const Clock* clock_ = &SystemClock::instance();
    Sleeper* sleeper_;
};

}  // namespace quillset
