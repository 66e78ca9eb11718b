#include "core/provider/github/github_provider.hpp"

#include <fmt/format.h>

#include "core/provider/oauth/credential_loaders.hpp"
#include "core/provider/github/branch_reading.hpp"
#include "core/provider/github/commit_pipeline.hpp"
#include "core/provider/github/github_health.hpp"
#include "core/provider/github/github_reading.hpp"
#include "core/provider/github/project_discovery.hpp"
#include "core/provider/github/remote_layout.hpp"
#include "core/provider/github/repository_setup.hpp"
#include "core/provider/github/token_refresh.hpp"

namespace quillset {
namespace {

// A token GitHub refused, and also no answer at all: a renewed token may get
// through. Any other answer (a rate limit, a server fault, a refusal of
// another kind) is not mended by a new token, and renewing would rotate the
// stored refresh token for nothing.
bool refresh_may_help(const AppError& error) {
    return error.reason == ErrorReason::CredentialRejected || error.reason == ErrorReason::NoResponse;
}

}  // namespace

GitHubProvider::GitHubProvider(GitHubClient client, std::string connection_id,
                               std::optional<std::string> target_repository, std::optional<std::string> account_name,
                               std::shared_ptr<const CredentialStore> credential_store)
    : client_(std::move(client)),
      rate_limit_waits_(client_.shared_rate_limit_waits()
                            ? RateLimitWaits::drawing_on(*client_.shared_rate_limit_waits())
                            : std::make_shared<RateLimitWaits>()),
      connection_id_(std::move(connection_id)),
      credential_store_(std::move(credential_store)),
      target_repository_(std::move(target_repository)),
      account_name_(std::move(account_name)),
      sleeper_(&client_.http().sleeper()) {
    client_.share_rate_limit_waits(rate_limit_waits_);
}

GitHubProvider GitHubProvider::create(GitHubClient client, std::string connection_id,
                                      std::optional<std::string> target_repository,
                                      std::optional<std::string> account_name,
                                      std::shared_ptr<const CredentialStore> credential_store) {
    return GitHubProvider(std::move(client), std::move(connection_id), std::move(target_repository),
                          std::move(account_name), std::move(credential_store));
}

ProviderCapabilities GitHubProvider::capabilities() const { return provider_capabilities(ProviderType::GitHub); }

Result<void> GitHubProvider::connect() {
    if (connected_ && account_name_) return {};
    auto token = load_github_token(connection_id_, *credential_store_);
    if (!token) return fail(std::move(token.error()));

    auto user = client_.get_user(*token);
    wipe_secret(*token);
    if (!user) {
        if (!refresh_may_help(user.error())) return fail(std::move(user.error()));
        // The refresh's own failure is not shown: the validation's error says what went wrong.
        auto renewed = refresh_github_token(client_, *credential_store_, connection_id_, *clock_);
        if (!renewed) return fail(std::move(user.error()));
        auto renewed_user = client_.get_user(*renewed);
        wipe_secret(*renewed);
        if (!renewed_user) return fail(std::move(renewed_user.error()));
        user = std::move(renewed_user);
    }
    account_name_ = std::move(user->login);
    connected_ = true;
    return {};
}

void GitHubProvider::report_waits_to(WaitListener listener) { rate_limit_waits_->set_listener(std::move(listener)); }

Result<void> GitHubProvider::disconnect() {
    connected_ = false;
    account_name_.reset();
    return {};
}

Result<ConnectionHealth> GitHubProvider::health_check() {
    return check_github_health(client_, *credential_store_, connection_id_, target_repository_);
}

Result<GitHubSession> GitHubProvider::open_session() const {
    if (!connected_) return fail(provider_not_connected_error(ProviderType::GitHub));
    auto repository = parse_github_target_repository(target_repository_);
    if (!repository) return fail(std::move(repository.error()));
    auto token = load_github_token(connection_id_, *credential_store_);
    if (!token) return fail(std::move(token.error()));
    return GitHubSession{client_, std::move(*token), std::move(*repository), branch_};
}

Result<std::optional<CloudManifest>> GitHubProvider::read_manifest(std::string_view project_key) {
    auto session = open_session();
    if (!session) return fail(std::move(session.error()));
    return read_project_manifest(*session, project_key, *clock_);
}

Result<VersionedManifest> GitHubProvider::read_versioned_manifest(std::string_view project_key) {
    auto session = open_session();
    if (!session) return fail(std::move(session.error()));
    return read_versioned_project_manifest(*session, project_key, *clock_);
}

Result<void> GitHubProvider::write_manifest(std::string_view project_key, const CloudManifest& manifest) {
    auto session = open_session();
    if (!session) return fail(std::move(session.error()));
    if (auto valid = manifest.validate(); !valid) return valid;
    auto text = manifest.to_json();
    if (!text) return fail(std::move(text.error()));
    auto outcome =
        commit_changes(*session, project_key, {ResourceChange::upsert(std::string(CloudManifest::kFileName), *text)},
                       fmt::format("Update manifest for {}", project_key), *sleeper_);
    if (!outcome) return fail(std::move(outcome.error()));
    return {};
}

Result<std::string> GitHubProvider::read_resource(std::string_view project_key, std::string_view relative_path) {
    auto session = open_session();
    if (!session) return fail(std::move(session.error()));
    return read_project_resource(*session, project_key, relative_path);
}

Result<ChangeBatchOutcome> GitHubProvider::apply_changes(std::string_view project_key,
                                                         const std::vector<ResourceChange>& changes) {
    auto session = open_session();
    if (!session) return fail(std::move(session.error()));
    return commit_changes(*session, project_key, changes, std::nullopt, *sleeper_);
}

Result<void> GitHubProvider::delete_resources(std::string_view project_key,
                                              const std::vector<std::string>& relative_paths) {
    auto session = open_session();
    if (!session) return fail(std::move(session.error()));
    if (relative_paths.empty()) return {};
    std::vector<ResourceChange> batch;
    batch.reserve(relative_paths.size());
    for (const std::string& path : relative_paths) batch.push_back(ResourceChange::deletion(path));
    auto outcome = commit_changes(*session, project_key, batch, std::nullopt, *sleeper_);
    if (!outcome) return fail(std::move(outcome.error()));
    return {};
}

Result<bool> GitHubProvider::is_initialized() {
    auto session = open_session();
    if (!session) return fail(std::move(session.error()));
    return has_repository_sentinel(*session);
}

Result<void> GitHubProvider::initialize() {
    auto session = open_session();
    if (!session) return fail(std::move(session.error()));
    return initialize_context_repository(*session, *sleeper_);
}

Result<std::vector<std::string>> GitHubProvider::discover_projects() {
    auto session = open_session();
    if (!session) return fail(std::move(session.error()));
    return discover_project_keys(*session);
}

}  // namespace quillset
