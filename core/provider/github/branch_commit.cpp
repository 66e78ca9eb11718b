#include "core/provider/github/branch_commit.hpp"

#include "core/provider/github/branch_reading.hpp"
#include "core/provider/github/github_reading.hpp"

#include <chrono>
#include <optional>

namespace quillset {
namespace {

bool is_refused_move(const AppError& error) {
    return error.code == ErrorCode::ConflictError || error.code == ErrorCode::StaleRemoteError;
}

// Whether the manifest at the tree is still the version the writer read.
Result<void> check_manifest(const GitHubSession& session, const std::optional<std::string>& tree_sha,
                            const ManifestExpectation& expected) {
    std::string current(kNoManifestVersion);
    if (tree_sha) {
        auto listing = read_tree_listing(session, *tree_sha);
        if (!listing) return fail(std::move(listing.error()));
        current = project_manifest_version(*listing, expected.manifest_path);
    }
    if (current != expected.version) return fail(stale_manifest_error(expected.project_key));
    return {};
}

// One attempt. The outer error ends the call; an inner error is the move's own outcome.
Result<Result<std::string>> attempt_commit(const GitHubSession& session, const std::vector<CreateTreeEntry>& entries,
                                           const std::string& message,
                                           const std::optional<ManifestExpectation>& expected_manifest) {
    const GitHubClient& client = session.client;
    auto ref = client.get_ref(session.token, session.owner(), session.repo(), session.branch);
    if (!ref && ref.error().code != ErrorCode::NotFound) return fail(std::move(ref.error()));

    if (!ref) {
        if (expected_manifest) {
            if (auto current = check_manifest(session, std::nullopt, *expected_manifest); !current) {
                return fail(std::move(current.error()));
            }
        }
        auto tree = client.create_tree(session.token, session.owner(), session.repo(), std::nullopt, entries);
        if (!tree) return fail(std::move(tree.error()));
        auto commit = client.create_commit(session.token, session.owner(), session.repo(), message, *tree, {});
        if (!commit) return fail(std::move(commit.error()));
        auto created = client.create_ref(session.token, session.owner(), session.repo(), session.branch, *commit);
        if (!created) return Result<std::string>(std::unexpected(std::move(created.error())));
        return Result<std::string>(std::move(*commit));
    }

    const std::string head = ref->object.sha;
    auto head_commit = client.get_commit(session.token, session.owner(), session.repo(), head);
    if (!head_commit) return fail(std::move(head_commit.error()));
    if (expected_manifest) {
        if (auto current = check_manifest(session, head_commit->tree.sha, *expected_manifest); !current) {
            return fail(std::move(current.error()));
        }
    }
    auto tree = client.create_tree(session.token, session.owner(), session.repo(), head_commit->tree.sha, entries);
    if (!tree) return fail(std::move(tree.error()));
    auto commit = client.create_commit(session.token, session.owner(), session.repo(), message, *tree, {head});
    if (!commit) return fail(std::move(commit.error()));
    auto moved = client.update_ref(session.token, session.owner(), session.repo(), session.branch, *commit, false);
    if (!moved) return Result<std::string>(std::unexpected(std::move(moved.error())));
    return Result<std::string>(std::move(*commit));
}

}  // namespace

Result<std::string> commit_on_branch(const GitHubSession& session, const std::vector<CreateTreeEntry>& entries,
                                     const std::string& message, Sleeper& sleeper,
                                     const std::optional<ManifestExpectation>& expected_manifest) {
    std::optional<AppError> last_refusal;
    for (int attempt = 1; attempt <= kBranchMoveAttempts; ++attempt) {
        auto outcome = attempt_commit(session, entries, message, expected_manifest);
        if (!outcome) return fail(std::move(outcome.error()));
        if (*outcome) return std::move(**outcome);
        if (!is_refused_move(outcome->error())) return fail(std::move(outcome->error()));
        last_refusal = std::move(outcome->error());
        if (attempt < kBranchMoveAttempts) sleeper.sleep_for(std::chrono::milliseconds(50 * attempt));
    }
    return fail(std::move(*last_refusal));
}

}  // namespace quillset
