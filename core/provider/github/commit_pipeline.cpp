#include "core/provider/github/commit_pipeline.hpp"

#include <fmt/format.h>

#include "core/provider/github/branch_commit.hpp"
#include "core/provider/github/first_commit.hpp"
#include "core/provider/github/remote_layout.hpp"
#include "core/provider/github/repository_sentinel.hpp"
#include "core/provider/storage_provider.hpp"

namespace quillset {

Result<void> validate_change_paths(std::string_view project_key, const std::vector<ResourceChange>& batch) {
    for (const ResourceChange& change : batch) {
        auto path = remote_resource_path(project_key, change.relative_path);
        if (!path) return fail(std::move(path.error()));
    }
    return {};
}

std::vector<CreateTreeEntry> build_tree_entries(const std::vector<BlobEntry>& blobs) {
    std::vector<CreateTreeEntry> entries;
    entries.reserve(blobs.size());
    for (const BlobEntry& blob : blobs) {
        entries.push_back({blob.path, std::string(kRegularFileMode), "blob", blob.sha});
    }
    return entries;
}

AppError public_repository_error(std::string_view owner, std::string_view repo) {
    return AppError(ErrorCode::SecurityViolation,
                    fmt::format("Repository '{}/{}' is public. Quillset context synchronization requires private "
                                "repositories.",
                                owner, repo));
}

Result<ChangeBatchOutcome> commit_changes(const GitHubSession& session, std::string_view project_key,
                                          const std::vector<ResourceChange>& batch,
                                          const std::optional<std::string>& message, Sleeper& sleeper) {
    if (batch.empty()) return ChangeBatchOutcome::empty();
    if (auto valid = validate_change_paths(project_key, batch); !valid) return fail(std::move(valid.error()));

    const GitHubClient& client = session.client;
    auto repository = client.get_repository(session.token, session.owner(), session.repo());
    if (!repository) return fail(std::move(repository.error()));
    if (!repository->is_private) return fail(public_repository_error(session.owner(), session.repo()));

    std::vector<BlobEntry> blobs;
    ChangeBatchOutcome outcome;
    const SentinelProbe sentinel_probe = probe_repository_sentinel(session);
    bool has_sentinel = sentinel_probe == SentinelProbe::Present;
    if (sentinel_probe == SentinelProbe::RepositoryEmpty) {
        // Not even a blob can be written before the first commit.
        auto seeded = make_first_commit(session);
        if (!seeded) return fail(std::move(seeded.error()));
        has_sentinel = *seeded;
    }
    if (!has_sentinel) {
        auto sentinel = client.create_blob(session.token, session.owner(), session.repo(), kRepositorySentinelContent);
        if (!sentinel) return fail(std::move(sentinel.error()));
        blobs.push_back({std::string(kRepositorySentinelPath), std::move(*sentinel)});
    }
    for (const ResourceChange& change : batch) {
        std::optional<std::string> blob;
        if (change.is_upsert()) {
            auto created = client.create_blob(session.token, session.owner(), session.repo(), change.content);
            if (!created) return fail(std::move(created.error()));
            blob = std::move(*created);
        }
        auto path = remote_resource_path(project_key, change.relative_path);
        if (!path) return fail(std::move(path.error()));
        blobs.push_back({std::move(*path), std::move(blob)});
        outcome.applied_paths.push_back(change.relative_path);
    }

    const std::string commit_message =
        message.value_or(fmt::format("Quillset sync: {} ({} changes)", project_key, batch.size()));
    std::optional<ManifestExpectation> expected_manifest;
    if (auto version = expected_manifest_version(batch)) {
        auto manifest_path = remote_manifest_path(project_key);
        if (!manifest_path) return fail(std::move(manifest_path.error()));
        expected_manifest = ManifestExpectation{std::string(project_key), std::move(*manifest_path), std::move(*version)};
    }
    auto commit =
        commit_on_branch(session, build_tree_entries(blobs), commit_message, sleeper, expected_manifest);
    if (!commit) return fail(std::move(commit.error()));
    outcome.new_remote_version = std::move(*commit);
    return outcome;
}

}  // namespace quillset
