#include "core/provider/github/device_flow.hpp"

#include <array>

#include <fmt/format.h>

#include "core/provider/github/github_client.hpp"
#include "core/provider/http/status_text.hpp"
#include "core/provider/oauth/oauth_settings.hpp"
#include "core/provider/records/answer_reading.hpp"
#include "core/provider/records/answer_shape.hpp"

namespace quillset {
namespace {

constexpr std::array<std::string_view, 6> kStatusTexts{"pending", "slow_down", "complete",
                                                       "expired", "denied",    "error"};

constexpr std::string_view kDeviceGrantType = "urn:ietf:params:oauth:grant-type:device_code";

// The web host's OAuth endpoints answer JSON only when asked to.
http::HttpRequest oauth_post(const GitHubClient& client, std::string_view path, const http::FormFields& fields) {
    http::HttpRequest request = http::HttpRequest::post(client.web_base() + std::string(path));
    request.header("Accept", "application/json");
    request.form(fields);
    return request;
}

AppError unreachable(const http::HttpFailure& failure) {
    return AppError::provider("Failed to reach GitHub OAuth service: " + failure.message);
}

}  // namespace

DevicePollStatus DevicePollStatus::complete(std::string access_token, std::optional<std::string> refresh_token,
                                            std::optional<std::uint64_t> expires_in) {
    DevicePollStatus status;
    status.kind = Kind::Complete;
    status.access_token = std::move(access_token);
    status.refresh_token = std::move(refresh_token);
    status.expires_in = expires_in;
    return status;
}

DevicePollStatus DevicePollStatus::of(Kind kind) {
    DevicePollStatus status;
    status.kind = kind;
    return status;
}

DevicePollStatus DevicePollStatus::error(std::string message) {
    DevicePollStatus status;
    status.kind = Kind::Error;
    status.message = std::move(message);
    return status;
}

DevicePollStatus device_poll_status(const DeviceTokenResponse& answer) {
    if (answer.access_token) {
        return DevicePollStatus::complete(*answer.access_token, answer.refresh_token, answer.expires_in);
    }
    if (!answer.error || *answer.error == "authorization_pending") return {};
    const std::string& code = *answer.error;
    if (code == "slow_down") return DevicePollStatus::of(DevicePollStatus::Kind::SlowDown);
    if (code == "expired_token") return DevicePollStatus::of(DevicePollStatus::Kind::Expired);
    if (code == "access_denied") return DevicePollStatus::of(DevicePollStatus::Kind::Denied);
    return DevicePollStatus::error(answer.error_description.value_or(code));
}

std::string device_flow_client_id(const std::optional<std::string>& given) {
    if (given) return *given;
    return github_client_id().value_or(std::string(kGitHubClientIdPlaceholder));
}

Result<DeviceCodeResponse> GitHubClient::start_device_flow(std::string_view client_id) const {
    const auto sent = http_.send(oauth_post(*this, "/login/device/code",
                                            {{"client_id", std::string(client_id)}, {"scope", "repo"}}));
    if (!sent) return fail(unreachable(sent.error()));
    if (!sent->is_success()) {
        return fail(AppError::provider(fmt::format("GitHub device code initiation failed with HTTP {}: {}",
                                                   http::status_text(sent->status), sent->text())));
    }
    return read_github_answer<DeviceCodeResponse>(*sent, "Failed to parse device code response");
}

Result<DevicePollStatus> GitHubClient::poll_device_flow(std::string_view client_id,
                                                        std::string_view device_code) const {
    auto request = oauth_post(*this, "/login/oauth/access_token",
                              {{"client_id", std::string(client_id)},
                               {"device_code", std::string(device_code)},
                               {"grant_type", std::string(kDeviceGrantType)}});
    const auto sent = http_.send(request);
    if (!sent) return fail(unreachable(sent.error()));
    // GitHub answers a poll that is still waiting with 400 on some paths: the body decides, not the status.
    auto answer = read_github_answer<DeviceTokenResponse>(*sent, "Failed to parse token polling response");
    if (!answer) return fail(std::move(answer.error()));
    if (answer->access_token && answer->access_token->empty()) {
        return fail(AppError::provider("GitHub token polling response carries no access token: " +
                                       answer_shape(sent->bytes().value_or(""))));
    }
    return device_poll_status(*answer);
}

}  // namespace quillset

namespace quillset::json {

void Codec<DevicePollStatus>::write(Writer& writer, const DevicePollStatus& value) {
    writer.begin_object();
    writer.key("status");
    writer.string(kStatusTexts[static_cast<std::size_t>(value.kind)]);
    if (value.kind == DevicePollStatus::Kind::Complete && value.expires_in) {
        writer.key("expires_in");
        writer.unsigned_integer(*value.expires_in);
    }
    if (value.kind == DevicePollStatus::Kind::Error) {
        writer.key("message");
        writer.string(value.message);
    }
    writer.end_object();
}

}  // namespace quillset::json
