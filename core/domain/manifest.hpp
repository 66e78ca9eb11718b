#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/json/record.hpp"
#include "core/common/time.hpp"
#include "core/domain/context.hpp"
#include "core/common/error.hpp"

namespace quillset {

// The metadata key of a manifest entry that tells where its content came
// from, and the value that marks content changed in the store by another
// program than this one (a web page, a file manager, the store's own app).
inline constexpr std::string_view kOriginKey = "origin";
inline constexpr std::string_view kDirectRemoteEditOrigin = "direct_remote_edit";

// One tracked resource of a cloud manifest.
struct ManifestResource {
    std::string relative_path;
    ContextResourceType resource_type;
    // Kept exactly as given: case and an optional "sha256:" prefix are not changed.
    std::string hash;
    std::uint64_t size_bytes = 0;
    Timestamp modified_at;
    // Free data of the providers and the sync engine; never interpreted here. Never JSON null.
    std::optional<nlohmann::json> metadata;

    static Result<ManifestResource> create(std::string_view relative_path, ContextResourceType resource_type,
                                           std::string hash, std::uint64_t size_bytes, Timestamp modified_at);

    // The "origin" text of its metadata; none when it has none.
    std::optional<std::string> origin() const;

    static const json::Record<ManifestResource>& json_record();

    bool operator==(const ManifestResource&) const = default;
};

// The "manifest.json" kept beside a project's files in cloud storage. Its JSON
// text is a file format shared with other installations.
struct CloudManifest {
    static constexpr std::string_view kFileName = "manifest.json";

    std::uint32_t schema_version = 1;
    std::string project_identity;
    std::optional<std::string> project_name;
    Timestamp created_at;
    Timestamp updated_at;
    std::string last_device_id;
    std::vector<ManifestResource> tracked_resources;
    std::optional<std::map<std::string, std::string>> metadata;

    static Result<CloudManifest> create(std::string_view project_identity,
                                        std::optional<std::string_view> project_name,
                                        std::string_view last_device_id, const Clock& clock = SystemClock::instance());

    // Replaces the entry with the same path in place, else appends; the manifest is unchanged on error.
    Result<void> upsert_resource(ManifestResource resource, const Clock& clock = SystemClock::instance());
    // The same for each resource in turn, every one checked first (the
    // manifest is unchanged on error) and each path looked up once, however
    // long the list; updatedAt moves once.
    Result<void> upsert_resources(std::vector<ManifestResource> resources, const Clock& clock = SystemClock::instance());
    // The entry whose path is exactly `relative_path`; none when it is not listed.
    const ManifestResource* find_resource(std::string_view relative_path) const;
    // Removes every entry with the path (normalized when it can be); true when any was removed.
    bool remove_resource(std::string_view relative_path, const Clock& clock = SystemClock::instance());

    Result<void> validate() const;

    // The indented file text.
    Result<std::string> to_json() const;
    // Reads strictly, then validates.
    static Result<CloudManifest> from_json(std::string_view bytes);

    static const json::Record<CloudManifest>& json_record();

    bool operator==(const CloudManifest&) const = default;
};

}  // namespace quillset
