#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/common/json/record.hpp"

namespace quillset {

// The person signed in to Google Drive; every field may be missing.
struct DriveAboutUser {
    std::optional<std::string> displayName;
    std::optional<std::string> emailAddress;
    std::optional<std::string> photoLink;

    static const json::Record<DriveAboutUser>& json_record();
    bool operator==(const DriveAboutUser&) const = default;
};

// The Google Drive account (GET /drive/v3/about?fields=user,storageQuota).
struct DriveAbout {
    std::optional<DriveAboutUser> user;
    // Kept as received; nothing reads inside it.
    std::optional<nlohmann::json> storageQuota;

    static const json::Record<DriveAbout>& json_record();
    bool operator==(const DriveAbout&) const = default;
};

}  // namespace quillset
