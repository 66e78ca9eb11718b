#include "core/provider/github/github_health.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/provider/oauth/credential_loaders.hpp"

namespace quillset {
namespace {

class LatencyTimer {
public:
    std::uint64_t elapsed_ms() const {
        const auto elapsed = std::chrono::steady_clock::now() - start_;
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// "owner/repo" exactly as stored: two parts, untrimmed.
std::optional<std::pair<std::string_view, std::string_view>> split_repository(std::string_view target) {
    const std::size_t slash = target.find('/');
    if (slash == std::string_view::npos || target.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
    return std::pair{target.substr(0, slash), target.substr(slash + 1)};
}

}  // namespace

ConnectionHealth check_github_health(const GitHubClient& client, const CredentialStore& store,
                                     std::string_view connection_id,
                                     const std::optional<std::string>& target_repository) {
    auto token = load_github_token(connection_id, store);
    if (!token) return {ConnectionHealthState::Disconnected, std::move(token.error().message), std::nullopt};

    const LatencyTimer timer;
    const auto answer = [&timer](ConnectionHealthState state, std::string message) {
        return ConnectionHealth{state, std::move(message), timer.elapsed_ms()};
    };

    auto user = client.get_user(*token);
    if (!user) {
        // A used-up limit answers every call, the user's included; the token itself may be fine.
        if (user.error().reason == ErrorReason::RateLimited) {
            return answer(ConnectionHealthState::Degraded, std::move(user.error().message));
        }
        return answer(ConnectionHealthState::Error, "Authentication failed: " + user.error().message);
    }

    if (auto limits = client.get_rate_limit(*token); limits && limits->resources.core.remaining == 0) {
        const GitHubRateLimitCore& core = limits->resources.core;
        return answer(ConnectionHealthState::Degraded,
                      fmt::format("GitHub rate limit exceeded (0/{} remaining). Resets at timestamp {}", core.limit,
                                  core.reset));
    }

    if (target_repository) {
        if (auto parts = split_repository(*target_repository)) {
            auto repository = client.get_repository(*token, parts->first, parts->second);
            if (!repository) {
                return answer(ConnectionHealthState::Degraded,
                              fmt::format("Context repository '{}' unreachable: {}", *target_repository,
                                          repository.error().message));
            }
            const auto& permissions = repository->permissions;
            if (permissions && !permissions->admin && !permissions->push) {
                return answer(ConnectionHealthState::Degraded,
                              fmt::format("Authenticated as '{}', but lacks push permission to repository '{}'",
                                          user->login, *target_repository));
            }
        }
    }
    return answer(ConnectionHealthState::Healthy, fmt::format("Connected as GitHub user '{}'", user->login));
}

}  // namespace quillset
