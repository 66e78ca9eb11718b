#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain/error.hpp"

namespace quillset {

// What a storage provider keeps about the remote copy of one file.
struct ProviderMetadata {
    // Free text naming the provider that wrote it; not checked against ProviderType.
    std::optional<std::string> provider_type;
    std::optional<std::string> remote_version_id;
    std::optional<std::string> remote_etag;
    std::optional<std::string> remote_node_id;
    std::map<std::string, std::string> custom;

    bool operator==(const ProviderMetadata&) const = default;
};

}  // namespace quillset
