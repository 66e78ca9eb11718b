#include "core/sync/restore_comparison.hpp"

#include <sys/stat.h>

#include "core/common/hashing.hpp"
#include "core/platform/project_paths.hpp"

namespace quillset {

std::string_view to_text(RestoreItemStatus status) {
    switch (status) {
        case RestoreItemStatus::New: return "new";
        case RestoreItemStatus::Identical: return "identical";
        case RestoreItemStatus::Divergent: return "divergent";
    }
    return "new";
}

const json::EnumTexts<RestoreItemStatus>& json_enum_texts(json::EnumTag<RestoreItemStatus>) {
    using enum RestoreItemStatus;
    static const json::EnumTexts<RestoreItemStatus> texts(
        {{New, to_text(New)}, {Identical, to_text(Identical)}, {Divergent, to_text(Divergent)}});
    return texts;
}

const json::Record<RestorePreviewItem>& RestorePreviewItem::json_record() {
    using Item = RestorePreviewItem;
    static const auto record = json::Record<Item>("RestorePreviewItem")
                                   .required("relativePath", &Item::relative_path)
                                   .required("remoteHash", &Item::remote_hash)
                                   .required("sizeBytes", &Item::size_bytes)
                                   .required("remoteUpdatedAt", &Item::remote_updated_at)
                                   .required("localExists", &Item::local_exists)
                                   .optional("localHash", &Item::local_hash)
                                   .required("status", &Item::status);
    return record;
}

const json::Record<RestorePreview>& RestorePreview::json_record() {
    using Preview = RestorePreview;
    static const auto record = json::Record<Preview>("RestorePreview")
                                   .required("projectId", &Preview::project_id)
                                   .required("remoteManifestVersion", &Preview::remote_manifest_version)
                                   .required("items", &Preview::items)
                                   .required("totalFiles", &Preview::total_files)
                                   .required("newFilesCount", &Preview::new_files_count)
                                   .required("identicalFilesCount", &Preview::identical_files_count)
                                   .required("divergentFilesCount", &Preview::divergent_files_count)
                                   .required("requiresConfirmation", &Preview::requires_confirmation);
    return record;
}

std::expected<std::string, json::WriteError> RestorePreview::to_json_text() const { return json::write_compact(*this); }

Result<RestorePreview> compare_remote_manifest_with_local(const std::filesystem::path& project_root,
                                                          const CloudManifest& manifest) {
    RestorePreview preview;
    preview.project_id = manifest.project_identity;
    preview.remote_manifest_version = std::to_string(manifest.schema_version);
    for (const ManifestResource& resource : manifest.tracked_resources) {
        // Another device's restore backup, listed before backups stayed local: not restored here.
        if (is_restore_backup_path(resource.relative_path)) continue;
        auto target = resolve_remote_manifest_path(project_root, resource.relative_path);
        if (!target) return fail(std::move(target.error()));
        RestorePreviewItem item;
        item.relative_path = resource.relative_path;
        item.remote_hash = resource.hash;
        item.size_bytes = resource.size_bytes;
        item.remote_updated_at = resource.modified_at;
        struct stat info {};
        if (::stat(target->c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            auto hash = hash_file_sha256(*target);
            if (!hash) return fail(std::move(hash.error()));
            item.local_exists = true;
            item.status = *hash == resource.hash ? RestoreItemStatus::Identical : RestoreItemStatus::Divergent;
            item.local_hash = std::move(*hash);
        }
        switch (item.status) {
            case RestoreItemStatus::New: ++preview.new_files_count; break;
            case RestoreItemStatus::Identical: ++preview.identical_files_count; break;
            case RestoreItemStatus::Divergent: ++preview.divergent_files_count; break;
        }
        preview.items.push_back(std::move(item));
    }
    preview.total_files = preview.items.size();
    preview.requires_confirmation = preview.divergent_files_count > 0;
    return preview;
}

}  // namespace quillset
