// The batch writer of the Dropbox provider: uploads and deletes in list
// order, each change with an expected version checked first.
#include <map>

#include <fmt/format.h>

#include "core/common/debug_text.hpp"
#include "core/common/time.hpp"
#include "core/domain/validation.hpp"
#include "core/provider/dropbox/dropbox_content_hash.hpp"
#include "core/provider/dropbox/dropbox_paths.hpp"
#include "core/provider/dropbox/dropbox_provider.hpp"

namespace quillset {
namespace {

AppError stale_revision(std::string_view relative_path, std::string_view expected,
                        const std::optional<std::string>& remote) {
    return AppError::conflict(fmt::format("Stale remote revision for '{}': expected '{}', but remote is rev='{}'",
                                          relative_path, expected, debug_optional_text(remote)));
}

// The manifest moved on after files of the batch were written: those stay in
// Dropbox, unlisted, so "nothing was committed" would be untrue.
AppError manifest_moved_after_writes(std::string_view project_key, std::size_t written) {
    return {ErrorCode::StaleRemoteError,
            fmt::format("Remote manifest of '{}' changed since it was read; {} file change(s) of the batch were made "
                        "in Dropbox before it, and the manifest does not list them",
                        project_key, written)};
}

// The manifest a conditional batch was planned from, as the store holds it now.
struct PlannedManifest {
    std::optional<std::string> rev;  // none: there is no manifest
    std::optional<Timestamp> written;
    std::map<std::string, std::string> content_hashes;  // path -> Dropbox content hash of the listed bytes
};

// What one batch needs and learns while it runs.
class BatchRun {
public:
    BatchRun(const DropboxClient& client, std::string_view root, std::string_view token, std::string_view key)
        : client_(client), root_(root), token_(token), key_(key) {}

    // Reads the manifest the batch commits against; stale unless it is still at `expected`.
    Result<void> plan_from(std::string_view expected) {
        auto path = dropbox_remote_path(root_, key_, CloudManifest::kFileName);
        if (!path) return fail(std::move(path.error()));
        auto downloaded = client_.download_file(token_, *path);
        PlannedManifest planned;
        if (downloaded) {
            planned.rev = downloaded->second.rev.value_or("");
            if (downloaded->second.server_modified) {
                planned.written = Timestamp::parse_rfc3339(*downloaded->second.server_modified);
            }
        } else if (downloaded.error().code != ErrorCode::NotFound) {
            return fail(std::move(downloaded.error()));
        }
        if (planned.rev.value_or(std::string(kNoManifestVersion)) != expected) return fail(stale_manifest_error(key_));
        manifest_rev_ = planned.rev;
        if (downloaded) {
            auto manifest = CloudManifest::from_json(downloaded->first);
            // Nothing a writer could have planned from: its files go up unguarded, as any writer's do.
            if (!manifest) return {};
            for (const ManifestResource& resource : manifest->tracked_resources) {
                if (auto hash = dropbox_content_hash_of_listed(resource.hash, resource.size_bytes)) {
                    planned.content_hashes.emplace(resource.relative_path, std::move(*hash));
                }
            }
        }
        planned_ = std::move(planned);
        return {};
    }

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

    // A file a conditional batch writes without a version of its own goes over
    // only what the batch planned against: the bytes its manifest lists (or
    // nothing, for a file it does not list), this batch's own bytes, or bytes
    // an abandoned batch left before the manifest was last written. Bytes
    // written since then belong to another device's batch under way, which
    // may yet list them: they are never written over, and this batch is stale.
    Result<DropboxWriteMode> guarded_mode(const ResourceChange& change, const std::string& path) {
        auto metadata = client_.get_metadata(token_, path);
        if (!metadata) return fail(std::move(metadata.error()));
        if (!*metadata) return DropboxWriteMode::add();
        const DropboxMetadata& current = **metadata;
        const bool own = current.content_hash == dropbox_content_hash(change.content);
        if (!own && !planned_or_abandoned(change, current)) return fail(manifest_moved());
        if (own && !planned(change, current) && abandoned(current)) {
            // This batch's bytes, left by an earlier attempt of it. Dropbox keeps
            // identical bytes as they are, old time included, so to other writers
            // they would still look abandoned and free to write over while this
            // batch lists them. Written anew, they carry this batch's time.
            auto removed = client_.delete_file(token_, path, current.rev.value_or(""));
            if (!removed && removed.error().code == ErrorCode::ConflictError) return fail(manifest_moved());
            if (!removed && removed.error().code != ErrorCode::NotFound) return fail(std::move(removed.error()));
            return DropboxWriteMode::add();
        }
        return DropboxWriteMode::update(current.rev.value_or(""));
    }

    // Whether the file holds the bytes the planned manifest lists, or bytes an
    // abandoned batch left before that manifest was written.
    bool planned_or_abandoned(const ResourceChange& change, const DropboxMetadata& current) const {
        return planned(change, current) || abandoned(current);
    }

    bool planned(const ResourceChange& change, const DropboxMetadata& current) const {
        auto relative = normalize_relative_path(change.relative_path);
        const auto listed = relative ? planned_->content_hashes.find(*relative) : planned_->content_hashes.end();
        return listed != planned_->content_hashes.end() && current.content_hash == listed->second;
    }

    bool abandoned(const DropboxMetadata& current) const {
        const auto written = current.server_modified ? Timestamp::parse_rfc3339(*current.server_modified) : std::nullopt;
        return written && planned_->written && *written < *planned_->written;
    }

    Result<void> upsert(const ResourceChange& change, const std::string& path, bool is_manifest) {
        DropboxWriteMode mode = DropboxWriteMode::overwrite();
        if (!change.expected_version && !is_manifest && planned_) {
            auto guarded = guarded_mode(change, path);
            if (!guarded) return fail(std::move(guarded.error()));
            mode = std::move(*guarded);
        }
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
                    return fail(manifest_moved());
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
            // A conditional write that lost its race: another device wrote first.
            // Only Dropbox's write conflict means that; a full account or a
            // refused name is reported as what it is.
            const bool guarded = is_manifest ? change.expected_version.has_value() : planned_.has_value();
            if (guarded && stored.error().code == ErrorCode::ConflictError) return fail(manifest_moved());
            return fail(std::move(stored.error()));
        }
        if (!is_manifest && mode.kind() == DropboxWriteMode::Kind::Add && stored->rev) {
            created_.emplace_back(path, *stored->rev);
        }
        revision_ = stored->rev;
        ++written_;
        return {};
    }

    // After a failed batch: the files it created and no manifest lists are
    // removed again (only while they still hold its bytes), so they neither
    // linger unlisted nor stand in another device's way.
    void remove_created() {
        for (const auto& [path, rev] : created_) (void)client_.delete_file(token_, path, rev);
        created_.clear();
    }

    // A deletion that follows this batch's manifest removes only what that
    // manifest stopped listing: the bytes the planned manifest listed, or bytes
    // an abandoned batch left before it was written. Other devices plan from
    // this batch's manifest as soon as it is out and may list the path again;
    // their bytes stay, also when they land between the look and the deletion.
    Result<void> remove_unlisted(const ResourceChange& change, const std::string& path) {
        auto metadata = client_.get_metadata(token_, path);
        if (!metadata) return fail(std::move(metadata.error()));
        if (!*metadata) return {};
        const DropboxMetadata& current = **metadata;
        if (!planned_or_abandoned(change, current)) return {};
        auto deleted = client_.delete_file(token_, path, current.rev.value_or(""));
        if (!deleted && deleted.error().code == ErrorCode::ConflictError) return {};
        return counted(std::move(deleted));
    }

    Result<void> remove(const ResourceChange& change, const std::string& path, bool after_manifest) {
        if (!change.expected_version && after_manifest && planned_) return remove_unlisted(change, path);
        if (!change.expected_version) return counted(client_.delete_file(token_, path, std::nullopt));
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
        return counted(client_.delete_file(token_, path, rev));
    }

    const std::optional<std::string>& revision() const { return revision_; }

private:
    Result<void> counted(Result<void> done) {
        if (done) ++written_;
        return done;
    }

    // The stale kind, worded by whether the batch changed files that stay
    // changed: the files it created are taken back when it fails.
    AppError manifest_moved() const {
        const std::size_t kept = written_ - created_.size();
        return kept == 0 ? stale_manifest_error(key_) : manifest_moved_after_writes(key_, kept);
    }

    const DropboxClient& client_;
    std::string_view root_;
    std::string_view token_;
    std::string_view key_;
    std::optional<std::optional<std::string>> manifest_rev_;
    std::optional<PlannedManifest> planned_;
    std::vector<std::pair<std::string, std::string>> created_;  // (path, rev) of the files this batch created
    std::optional<std::string> revision_;
    std::size_t written_ = 0;  // uploads and deletes made so far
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
        if (auto planned = run.plan_from(*changes[i].expected_version); !planned) return fail(std::move(planned.error()));
        break;
    }
    bool manifest_sent = false;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const ResourceChange& change = changes[i];
        auto path = dropbox_remote_path(root_path_, project_key, change.relative_path);
        if (!path) return fail(std::move(path.error()));
        auto done = change.is_upsert() ? run.upsert(change, *path, is_manifest[i]) : run.remove(change, *path, manifest_sent);
        if (!done) {
            // A refused batch takes back what it created; once the manifest has
            // gone out, its answer may be what was lost, and what it lists stays.
            if (is_stale_remote(done.error()) || (!manifest_sent && !is_manifest[i])) run.remove_created();
            return fail(std::move(done.error()));
        }
        manifest_sent = manifest_sent || is_manifest[i];
        outcome.applied_paths.push_back(change.relative_path);
    }
    if (run.revision()) {
        revision_tokens_->set(std::string(project_key), *run.revision());
        outcome.new_remote_version = run.revision();
    }
    return outcome;
}

}  // namespace quillset
