#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/common/error.hpp"
#include "core/common/json/record.hpp"

namespace quillset {

// Where one target's package is and its signature (the base64 text of its
// minisign signature file).
struct ReleasePlatform {
    std::string url;
    std::string signature;

    static const json::Record<ReleasePlatform>& json_record();
};

// The document the update endpoint serves: one entry per target under
// "platforms", or one target's "url" and "signature" at the top level.
struct ReleaseManifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::map<std::string, ReleasePlatform>> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;

    static const json::Record<ReleaseManifest>& json_record();
};

// Reads the endpoint's answer strictly; one without "platforms" needs both
// top-level keys.
Result<ReleaseManifest> read_release_manifest(std::string_view text);

// The entry of the first target name that has one, in the order given.
Result<ReleasePlatform> select_release_platform(const ReleaseManifest& manifest, std::span<const std::string> targets);

}  // namespace quillset
