#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/common/json/codec.hpp"
#include "core/domain/project.hpp"
#include "core/provider/github/device_flow.hpp"
#include "core/provider/provider_records.hpp"
#include "core/provider/records/github_account.hpp"
#include "core/service/core_service_container.hpp"

namespace quillset {

// The answer of a GitHub sign-in step: the connection and the account are
// present only when the sign-in completed and was stored.
struct ConnectionResult {
    DevicePollStatus status;
    std::optional<StorageConnection> connection;
    std::optional<GitHubUser> user;

    bool operator==(const ConnectionResult&) const = default;
};

// What the probe of a linked repository found: the keys of the projects it
// holds (possibly none, in a store set up without projects), or nothing at all.
struct RepositoryProbeResult {
    std::optional<std::vector<std::string>> project_ids;  // none: a brand-new repository

    bool operator==(const RepositoryProbeResult&) const = default;
};

// Where tests stop a sign-in: after its connection was saved, before the
// connections it supersedes are removed.
struct SignInHooks {
    std::function<void(const StorageConnection&)> after_save;
};

inline constexpr std::string_view kDefaultContextRepositoryName = "quillset-context";

// ---- GitHub sign-in (the device code travels through the front end; nothing
// is kept between the start and the polls)

// `client_id` is sent exactly as given; absent, the configured one.
Result<DeviceCodeResponse> start_github_device_flow(const CoreServiceContainer& container,
                                                    const std::optional<std::string>& client_id);
// Records the connection only when GitHub answered with a token.
Result<ConnectionResult> poll_github_device_flow(const CoreServiceContainer& container,
                                                 const std::optional<std::string>& client_id,
                                                 std::string_view device_code, const SignInHooks& hooks = {});
// The token is stored as given, once GitHub accepted it.
Result<ConnectionResult> authenticate_github_pat(const CoreServiceContainer& container, std::string_view token,
                                                 const SignInHooks& hooks = {});

// ---- the context repository of a GitHub connection

// The account's 100 most recently updated repositories, in GitHub's order.
Result<std::vector<GitHubRepo>> list_github_repositories(const CoreServiceContainer& container,
                                                         std::string_view connection_id);
// Creates a private repository (public ones are refused before anything is
// sent) and links it to the connection when the connection exists.
Result<GitHubRepo> create_github_context_repository(const CoreServiceContainer& container,
                                                    std::string_view connection_id,
                                                    const std::optional<std::string>& repo_name,
                                                    std::optional<bool> is_private);
// Works for a connection of any provider type.
Result<RepositoryProbeResult> probe_github_repository(const CoreServiceContainer& container,
                                                      std::string_view connection_id);

}  // namespace quillset

namespace quillset::json {

// {"status": {...}, "connection": {...} | null, "user": {...} | null}
template <>
struct Codec<ConnectionResult> {
    static void write(Writer& writer, const ConnectionResult& value);
};

// {"type": "existing_quill_set_repo", "project_ids": [...]} or {"type": "brand_new"}
template <>
struct Codec<RepositoryProbeResult> {
    static void write(Writer& writer, const RepositoryProbeResult& value);
};

}  // namespace quillset::json
