// The batch writer of the Dropbox provider: uploads and deletes in list
// order, each change with an expected version checked first.
#include <fmt/format.h>

#include "core/common/debug_text.hpp"
#include "core/domain/validation.hpp"
#include "core/provider/dropbox/dropbox_paths.hpp"
#include "core/provider/dropbox/dropbox_provider.hpp"

namespace quillset {
namespace {

AppError stale_revision(std::string_view relative_path, std::string_view expected,
                        const std::optional<std::string>& remote) {
    return AppError::conflict(fmt::format("Stale remote revision for '{}': expected '{}', but remote is rev='{}'",
                                          relative_path, expected, debug_optional_text(remote)));
}

// What one batch needs and learns while it runs.
class BatchRun {
public:
    BatchRun(const DropboxClient& client, std::string_view root, std::string_view token, std::string_view key)
        : client_(client), root_(root), token_(token), key_(key) {}

    // The current rev of the project's "manifest.json", asked once per batch; none without one.
    Result<std::optional<std::string>> manifest_rev() {
        if (manifest_rev_) return *manifest_rev_;
        auto path = dropbox_remote_path(root_, key_, CloudManifest::kFileName);
        if (!path) return fail(std::move(path.error()));
        auto metadata = client_.get_metadata(token_, *path);
        if (!metadata) return fail(std::move(metadata.error()));
        manifest_rev_ = *metadata ? std::optional<std::string>((*metadata)->rev.value_or("")) : std::nullopt;
        return *manifest_rev_;
    }

    // Whether `expected` is the file's own rev or the manifest's current one.
    Result<bool> accepts(std::string_view expected, const std::optional<std::string>& file_rev) {
        if (file_rev && *file_rev == expected) return true;
        auto manifest = manifest_rev();
        if (!manifest) return fail(std::move(manifest.error()));
        return *manifest && **manifest == expected;
    }

    Result<void> upsert(const ResourceChange& change, const std::string& path, bool is_manifest) {
        DropboxWriteMode mode = DropboxWriteMode::overwrite();
        if (change.expected_version) {
            const std::string& expected = *change.expected_version;
            auto metadata = client_.get_metadata(token_, path);
            if (!metadata) return fail(std::move(metadata.error()));
            const std::optional<std::string> rev =
                *metadata ? std::optional<std::string>((*metadata)->rev.value_or("")) : std::nullopt;
            if (is_manifest) {
                // The manifest is only ever written over the version the writer read,
                // and a writer that found none creates it only while there is still none.
                if (!rev && expected == kNoManifestVersion) {
                    mode = DropboxWriteMode::add();
                } else if (rev != std::optional<std::string>(expected)) {
                    return fail(stale_manifest_error(key_));
                }
            } else {
                auto accepted = accepts(expected, rev);
                if (!accepted) return fail(std::move(accepted.error()));
                if (!*accepted) return fail(stale_revision(change.relative_path, expected, rev));
            }
            if (rev) mode = DropboxWriteMode::update(*rev);
        }
        auto stored = client_.upload_file(token_, path, mode, change.content);
        if (!stored) {
            if (is_manifest && change.expected_version && stored.error().code == ErrorCode::ConflictError) {
                return fail(stale_manifest_error(key_));
            }
            return fail(std::move(stored.error()));
        }
        revision_ = stored->rev;
        return {};
    }

    Result<void> remove(const ResourceChange& change, const std::string& path) {
        if (!change.expected_version) return client_.delete_file(token_, path, std::nullopt);
        const std::string& expected = *change.expected_version;
        auto metadata = client_.get_metadata(token_, path);
        if (!metadata) return fail(std::move(metadata.error()));
        const std::optional<std::string> rev =
            *metadata ? std::optional<std::string>((*metadata)->rev.value_or("")) : std::nullopt;
        auto accepted = accepts(expected, rev);
        if (!accepted) return fail(std::move(accepted.error()));
        if (!rev) {
            // Gone already: done when nothing has moved since the writer looked.
            if (*accepted) return {};
            return fail(AppError::conflict(
                fmt::format("Stale remote version token for '{}': file already deleted", change.relative_path)));
        }
        if (!*accepted) return fail(stale_revision(change.relative_path, expected, rev));
        return client_.delete_file(token_, path, rev);
    }

    const std::optional<std::string>& revision() const { return revision_; }

private:
    const DropboxClient& client_;
    std::string_view root_;
    std::string_view token_;
    std::string_view key_;
    std::optional<std::optional<std::string>> manifest_rev_;
    std::optional<std::string> revision_;
};

}  // namespace

Result<ChangeBatchOutcome> DropboxProvider::execute_batch(std::string_view access_token, std::string_view project_key,
                                                          const std::vector<ResourceChange>& changes) const {
    // Nothing is sent while any path of the batch is unusable.
    std::vector<bool> is_manifest;
    is_manifest.reserve(changes.size());
    for (const ResourceChange& change : changes) {
        auto normalized = normalize_relative_path(change.relative_path);
        if (!normalized) return fail(std::move(normalized.error()));
        is_manifest.push_back(change.is_upsert() && *normalized == CloudManifest::kFileName);
    }
    ChangeBatchOutcome outcome;
    if (changes.empty()) return outcome;

    BatchRun run(client_, root_path_, access_token, project_key);
    // A writer commits only against the manifest it planned from: checked before any upload lands.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (!is_manifest[i] || !changes[i].expected_version) continue;
        auto current = run.manifest_rev();
        if (!current) return fail(std::move(current.error()));
        if (current->value_or(std::string(kNoManifestVersion)) != *changes[i].expected_version) {
            return fail(stale_manifest_error(project_key));
        }
    }
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const ResourceChange& change = changes[i];
        auto path = dropbox_remote_path(root_path_, project_key, change.relative_path);
        if (!path) return fail(std::move(path.error()));
        auto done = change.is_upsert() ? run.upsert(change, *path, is_manifest[i]) : run.remove(change, *path);
        if (!done) return fail(std::move(done.error()));
        outcome.applied_paths.push_back(change.relative_path);
    }
    if (run.revision()) {
        revision_tokens_->set(std::string(project_key), *run.revision());
        outcome.new_remote_version = run.revision();
    }
    return outcome;
}

}  // namespace quillset
