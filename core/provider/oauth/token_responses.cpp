#include "core/provider/oauth/token_responses.hpp"

namespace quillset {

// In the array form "optional" fields must still be given (null allowed);
// "defaulted" ones may be left off the end.

const json::Record<GoogleDriveTokenResponse>& GoogleDriveTokenResponse::json_record() {
    static const auto record = json::Record<GoogleDriveTokenResponse>("GoogleDriveTokenResponse")
                                   .required("access_token", &GoogleDriveTokenResponse::access_token)
                                   .required("token_type", &GoogleDriveTokenResponse::token_type)
                                   .optional("expires_in", &GoogleDriveTokenResponse::expires_in)
                                   .optional("refresh_token", &GoogleDriveTokenResponse::refresh_token)
                                   .optional("scope", &GoogleDriveTokenResponse::scope);
    return record;
}

const json::Record<DropboxTokenResponse>& DropboxTokenResponse::json_record() {
    static const auto record = json::Record<DropboxTokenResponse>("DropboxTokenResponse")
                                   .required("access_token", &DropboxTokenResponse::access_token)
                                   .required("token_type", &DropboxTokenResponse::token_type)
                                   .defaulted("expires_in", &DropboxTokenResponse::expires_in)
                                   .defaulted("refresh_token", &DropboxTokenResponse::refresh_token)
                                   .defaulted("scope", &DropboxTokenResponse::scope)
                                   .defaulted("account_id", &DropboxTokenResponse::account_id)
                                   .defaulted("uid", &DropboxTokenResponse::uid);
    return record;
}

const json::Record<DeviceCodeResponse>& DeviceCodeResponse::json_record() {
    static const auto record = json::Record<DeviceCodeResponse>("DeviceCodeResponse")
                                   .required("device_code", &DeviceCodeResponse::device_code)
                                   .required("user_code", &DeviceCodeResponse::user_code)
                                   .required("verification_uri", &DeviceCodeResponse::verification_uri)
                                   .required("expires_in", &DeviceCodeResponse::expires_in)
                                   .required("interval", &DeviceCodeResponse::interval);
    return record;
}

const json::Record<DeviceTokenResponse>& DeviceTokenResponse::json_record() {
    static const auto record = json::Record<DeviceTokenResponse>("DeviceTokenResponse")
                                   .optional("access_token", &DeviceTokenResponse::access_token)
                                   .optional("token_type", &DeviceTokenResponse::token_type)
                                   .optional("scope", &DeviceTokenResponse::scope)
                                   .optional("expires_in", &DeviceTokenResponse::expires_in)
                                   .optional("refresh_token", &DeviceTokenResponse::refresh_token)
                                   .optional("refresh_token_expires_in", &DeviceTokenResponse::refresh_token_expires_in)
                                   .optional("error", &DeviceTokenResponse::error)
                                   .optional("error_description", &DeviceTokenResponse::error_description);
    return record;
}

}  // namespace quillset
