#include "core/domain/manifest.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "core/domain/record_json.hpp"
#include "core/domain/record_rules.hpp"
#include "core/domain/validation.hpp"

namespace quillset {

namespace {

AppError blank_identity() { return AppError::validation("Project identity cannot be empty"); }

// A key must already be in normal form: a key that normalized to another one
// would let two entries name one file.
Result<void> validate_resource(const ManifestResource& resource) {
    auto normalized = normalize_relative_path(resource.relative_path);
    if (!normalized) return fail(std::move(normalized.error()));
    if (*normalized != resource.relative_path) {
        return fail(AppError::validation(fmt::format("Relative path '{}' is not in normalized form ('{}')",
                                                     resource.relative_path, *normalized)));
    }
    return validate_sha256_hash(resource.hash);
}

}  // namespace

Result<ManifestResource> ManifestResource::create(std::string_view relative_path, ContextResourceType resource_type,
                                                  std::string hash, std::uint64_t size_bytes, Timestamp modified_at) {
    auto path = normalize_relative_path(relative_path);
    if (!path) return fail(path.error());
    if (auto valid = validate_sha256_hash(hash); !valid) return fail(valid.error());
    return ManifestResource{
        .relative_path = std::move(*path),
        .resource_type = std::move(resource_type),
        .hash = std::move(hash),
        .size_bytes = size_bytes,
        .modified_at = modified_at,
        .metadata = std::nullopt,
    };
}

std::optional<std::string> ManifestResource::origin() const {
    if (!metadata || !metadata->is_object()) return std::nullopt;
    const auto found = metadata->find(kOriginKey);
    if (found == metadata->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Metadata objects are nlohmann::json values, so their members are written sorted by key.
// The file is always an object; the front end may send a manifest positionally.
const json::Record<ManifestResource>& ManifestResource::json_record() {
    using json::Omit;
    static const auto record = json::Record<ManifestResource>("ManifestResource")
                                   .required("relativePath", &ManifestResource::relative_path)
                                   .required("resourceType", &ManifestResource::resource_type)
                                   .required("hash", &ManifestResource::hash)
                                   .required("sizeBytes", &ManifestResource::size_bytes)
                                   .required("modifiedAt", &ManifestResource::modified_at)
                                   .optional("metadata", &ManifestResource::metadata, Omit::when_absent)
                                   .with_array_form_in_values_only();
    return record;
}

Result<CloudManifest> CloudManifest::create(std::string_view project_identity,
                                            std::optional<std::string_view> project_name,
                                            std::string_view last_device_id, const Clock& clock) {
    std::string identity = record_rules::trimmed(project_identity);
    if (identity.empty()) return fail(blank_identity());
    std::string device_id = record_rules::trimmed(last_device_id);
    if (auto valid = validate_id(device_id, "Last Device ID"); !valid) return fail(valid.error());
    const Timestamp now = clock.now();
    CloudManifest manifest;
    manifest.project_identity = std::move(identity);
    manifest.project_name = record_rules::trimmed(project_name);
    manifest.created_at = now;
    manifest.updated_at = now;
    manifest.last_device_id = std::move(device_id);
    return manifest;
}

const ManifestResource* CloudManifest::find_resource(std::string_view relative_path) const {
    const auto found = std::ranges::find(tracked_resources, relative_path, &ManifestResource::relative_path);
    return found == tracked_resources.end() ? nullptr : &*found;
}

Result<void> CloudManifest::upsert_resource(ManifestResource resource, const Clock& clock) {
    std::vector<ManifestResource> one;
    one.push_back(std::move(resource));
    return upsert_resources(std::move(one), clock);
}

Result<void> CloudManifest::upsert_resources(std::vector<ManifestResource> resources, const Clock& clock) {
    if (resources.empty()) return {};
    for (const ManifestResource& resource : resources) {
        if (auto valid = validate_resource(resource); !valid) return valid;
    }
    // Where each path is listed first; a few resources are looked up one by one instead.
    constexpr std::size_t kLookUpsWithoutIndex = 8;
    const bool indexed = resources.size() > kLookUpsWithoutIndex;
    // No entry moves while the keys view them: room for every new one is made first.
    tracked_resources.reserve(tracked_resources.size() + resources.size());
    std::unordered_map<std::string_view, std::size_t> first_at;
    if (indexed) {
        first_at.reserve(tracked_resources.size() + resources.size());
        for (std::size_t i = 0; i < tracked_resources.size(); ++i) first_at.emplace(tracked_resources[i].relative_path, i);
    }
    for (ManifestResource& resource : resources) {
        if (!indexed) {
            const auto found = std::ranges::find(tracked_resources, resource.relative_path, &ManifestResource::relative_path);
            if (found != tracked_resources.end()) {
                *found = std::move(resource);
            } else {
                tracked_resources.push_back(std::move(resource));
            }
            continue;
        }
        std::size_t at = tracked_resources.size();
        if (const auto found = first_at.find(resource.relative_path); found != first_at.end()) {
            at = found->second;
            first_at.erase(found);  // its key views the text about to be replaced
            tracked_resources[at] = std::move(resource);
        } else {
            tracked_resources.push_back(std::move(resource));
        }
        first_at.emplace(tracked_resources[at].relative_path, at);
    }
    updated_at = clock.now();
    return {};
}

bool CloudManifest::remove_resource(std::string_view relative_path, const Clock& clock) {
    auto normalized = normalize_relative_path(relative_path);
    const std::string key = normalized ? std::move(*normalized) : std::string(relative_path);
    const auto removed = std::erase_if(tracked_resources, [&](const auto& r) { return r.relative_path == key; });
    if (removed == 0) return false;
    updated_at = clock.now();
    return true;
}

Result<void> CloudManifest::validate() const {
    if (schema_version == 0) return fail(AppError::validation("Schema version must be greater than 0"));
    if (record_rules::is_blank(project_identity)) return fail(blank_identity());
    if (auto valid = validate_id(last_device_id, "Last Device ID"); !valid) return valid;
    for (const auto& resource : tracked_resources) {
        if (auto valid = validate_resource(resource); !valid) return valid;
    }
    return {};
}

const json::Record<CloudManifest>& CloudManifest::json_record() {
    using json::Omit;
    static const auto record = json::Record<CloudManifest>("CloudManifest")
                                   .required("schemaVersion", &CloudManifest::schema_version)
                                   .required("projectIdentity", &CloudManifest::project_identity)
                                   .optional("projectName", &CloudManifest::project_name, Omit::when_absent)
                                   .required("createdAt", &CloudManifest::created_at)
                                   .required("updatedAt", &CloudManifest::updated_at)
                                   .required("lastDeviceId", &CloudManifest::last_device_id)
                                   .required("trackedResources", &CloudManifest::tracked_resources)
                                   .optional("metadata", &CloudManifest::metadata, Omit::when_absent)
                                   .with_array_form_in_values_only();
    return record;
}

Result<std::string> CloudManifest::to_json() const { return record_json::write_pretty(*this); }

Result<CloudManifest> CloudManifest::from_json(std::string_view bytes) {
    auto manifest = record_json::read<CloudManifest>(bytes);
    if (!manifest) return manifest;
    if (auto valid = manifest->validate(); !valid) return fail(valid.error());
    return manifest;
}

}  // namespace quillset
