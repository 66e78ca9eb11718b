#pragma once

#include <optional>
#include <string>

#include "core/common/json/record.hpp"

namespace quillset {

// The parts of a Dropbox account holder's name. `display_name` is a plain
// text that is empty when missing; the other three may be absent.
struct DropboxAccountName {
    std::optional<std::string> given_name;
    std::optional<std::string> surname;
    std::string display_name;
    std::optional<std::string> familiar_name;

    static const json::Record<DropboxAccountName>& json_record();
    bool operator==(const DropboxAccountName&) const = default;
};

// The Dropbox account a token belongs to (POST /2/users/get_current_account).
struct DropboxAccount {
    std::string account_id;
    DropboxAccountName name;
    std::string email;
    std::optional<bool> email_verified;
    std::optional<bool> disabled;
    std::optional<std::string> profile_photo_url;

    static const json::Record<DropboxAccount>& json_record();
    bool operator==(const DropboxAccount&) const = default;
};

}  // namespace quillset
