#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/common/json/record.hpp"

namespace quillset {

// Google's token endpoint: authorization-code exchange and refresh.
struct GoogleDriveTokenResponse {
    std::string access_token;
    std::string token_type;
    std::optional<std::uint64_t> expires_in;  // seconds
    std::optional<std::string> refresh_token;
    std::optional<std::string> scope;

    static const json::Record<GoogleDriveTokenResponse>& json_record();
    bool operator==(const GoogleDriveTokenResponse&) const = default;
};

// Dropbox's token endpoint: authorization-code exchange and refresh.
struct DropboxTokenResponse {
    std::string access_token;
    std::string token_type;
    std::optional<std::uint64_t> expires_in;  // seconds
    std::optional<std::string> refresh_token;
    std::optional<std::string> scope;
    std::optional<std::string> account_id;
    std::optional<std::string> uid;

    static const json::Record<DropboxTokenResponse>& json_record();
    bool operator==(const DropboxTokenResponse&) const = default;
};

// GitHub's answer to the start of the device flow; handed to the user
// interface under the same keys in the same order.
struct DeviceCodeResponse {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::uint64_t expires_in = 0;  // seconds
    std::uint64_t interval = 0;    // seconds

    static const json::Record<DeviceCodeResponse>& json_record();
    bool operator==(const DeviceCodeResponse&) const = default;
};

// GitHub's token endpoint: one poll of the device flow, or a token refresh.
// It answers either with a token or with `error`, so every field is optional.
struct DeviceTokenResponse {
    std::optional<std::string> access_token;
    std::optional<std::string> token_type;
    std::optional<std::string> scope;
    std::optional<std::uint64_t> expires_in;  // seconds
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> refresh_token_expires_in;  // seconds
    std::optional<std::string> error;
    std::optional<std::string> error_description;

    static const json::Record<DeviceTokenResponse>& json_record();
    bool operator==(const DeviceTokenResponse&) const = default;
};

}  // namespace quillset
