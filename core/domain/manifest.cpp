#include "core/domain/manifest.hpp"

#include <algorithm>

#include "core/domain/record_rules.hpp"
#include "core/domain/validation.hpp"

namespace quillset {

namespace {

AppError blank_identity() { return AppError::validation("Project identity cannot be empty"); }

Result<void> validate_resource(const ManifestResource& resource) {
    if (auto valid = record_rules::validate_relative_path(resource.relative_path); !valid) return valid;
    return validate_sha256_hash(resource.hash);
}

// Objects keep the sorted member order of nlohmann::json.
nlohmann::ordered_json ordered_copy(const nlohmann::json& value) {
    if (value.is_object()) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        for (const auto& [key, member] : value.items()) object[key] = ordered_copy(member);
        return object;
    }
    if (value.is_array()) {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const auto& element : value) array.push_back(ordered_copy(element));
        return array;
    }
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) return value.get<double>();
    return nullptr;
}

nlohmann::ordered_json resource_json(const ManifestResource& resource) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["relativePath"] = resource.relative_path;
    object["resourceType"] = ordered_copy(resource.resource_type.to_json());
    object["hash"] = resource.hash;
    object["sizeBytes"] = resource.size_bytes;
    object["modifiedAt"] = resource.modified_at.to_json_text();
    if (resource.metadata) object["metadata"] = ordered_copy(*resource.metadata);
    return object;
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

Result<void> CloudManifest::upsert_resource(ManifestResource resource, const Clock& clock) {
    if (auto valid = validate_resource(resource); !valid) return valid;
    auto existing = std::ranges::find(tracked_resources, resource.relative_path, &ManifestResource::relative_path);
    if (existing != tracked_resources.end()) {
        *existing = std::move(resource);
    } else {
        tracked_resources.push_back(std::move(resource));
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

Result<std::string> CloudManifest::to_json() const {
    try {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        object["schemaVersion"] = schema_version;
        object["projectIdentity"] = project_identity;
        if (project_name) object["projectName"] = *project_name;
        object["createdAt"] = created_at.to_json_text();
        object["updatedAt"] = updated_at.to_json_text();
        object["lastDeviceId"] = last_device_id;
        auto& resources = object["trackedResources"] = nlohmann::ordered_json::array();
        for (const auto& resource : tracked_resources) resources.push_back(resource_json(resource));
        if (metadata) {
            auto& pairs = object["metadata"] = nlohmann::ordered_json::object();
            for (const auto& [key, value] : *metadata) pairs[key] = value;
        }
        return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& error) {
        return fail(AppError::from_json_error(error.what()));
    }
}

}  // namespace quillset
