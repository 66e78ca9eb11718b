#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/json/codec.hpp"
#include "core/provider/oauth/token_responses.hpp"

namespace quillset {

// The outcome of one poll of GitHub's device flow.
struct DevicePollStatus {
    enum class Kind : std::uint8_t { Pending, SlowDown, Complete, Expired, Denied, Error };

    Kind kind = Kind::Pending;
    // Complete only. The tokens never leave the back end: the JSON form holds neither.
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_in;  // seconds
    // Error only.
    std::string message;

    // A status that holds nothing further.
    static DevicePollStatus of(Kind kind);
    static DevicePollStatus complete(std::string access_token, std::optional<std::string> refresh_token,
                                     std::optional<std::uint64_t> expires_in);
    static DevicePollStatus error(std::string message);

    bool operator==(const DevicePollStatus&) const = default;
};

// The status a token-endpoint answer stands for: a token wins over an error;
// error codes are compared exactly; an unknown code is an error whose message
// is the description when GitHub gave one.
DevicePollStatus device_poll_status(const DeviceTokenResponse& answer);

// The client identifier the device flow sends: the argument exactly as given,
// else the configured one, else the placeholder (GitHub answers it as it will).
std::string device_flow_client_id(const std::optional<std::string>& given);

}  // namespace quillset

namespace quillset::json {

// {"status": "<kind>"}, plus "expires_in" (when known) for complete and
// "message" for error.
template <>
struct Codec<DevicePollStatus> {
    static void write(Writer& writer, const DevicePollStatus& value);
};

}  // namespace quillset::json
