#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/json/record.hpp"
#include "core/common/error.hpp"

namespace quillset {

// What a storage provider keeps about the remote copy of one file, stored
// with the file's state as JSON text.
struct ProviderMetadata {
    // Free text naming the provider that wrote it; not checked against ProviderType.
    std::optional<std::string> provider_type;
    std::optional<std::string> remote_version_id;
    std::optional<std::string> remote_etag;
    std::optional<std::string> remote_node_id;
    std::map<std::string, std::string> custom;

    // Compact; absent texts and an empty "custom" are left out, so an empty record is "{}".
    std::string to_json_text() const;
    // Every member optional; "custom" must map texts to texts.
    static Result<ProviderMetadata> from_json(std::string_view text);

    static const json::Record<ProviderMetadata>& json_record();

    bool operator==(const ProviderMetadata&) const = default;
};

}  // namespace quillset
