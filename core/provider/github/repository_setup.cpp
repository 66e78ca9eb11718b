#include "core/provider/github/repository_setup.hpp"

#include "core/provider/github/branch_commit.hpp"
#include "core/provider/github/first_commit.hpp"
#include "core/provider/github/commit_pipeline.hpp"
#include "core/provider/github/repository_sentinel.hpp"

namespace quillset {

Result<void> initialize_context_repository(const GitHubSession& session, Sleeper& sleeper) {
    // A failed question is not reported: initializing again is harmless.
    const SentinelProbe sentinel_probe = probe_repository_sentinel(session);
    if (sentinel_probe == SentinelProbe::Present) return {};

    const GitHubClient& client = session.client;
    auto repository = client.get_repository(session.token, session.owner(), session.repo());
    if (!repository) return fail(std::move(repository.error()));
    if (!repository->is_private) return fail(public_repository_error(session.owner(), session.repo()));
    if (sentinel_probe == SentinelProbe::RepositoryEmpty) {
        auto seeded = make_first_commit(session);
        if (!seeded) return fail(std::move(seeded.error()));
        if (*seeded) return {};
    }

    auto sentinel = client.create_blob(session.token, session.owner(), session.repo(), kRepositorySentinelContent);
    if (!sentinel) return fail(std::move(sentinel.error()));
    const auto entries = build_tree_entries({{std::string(kRepositorySentinelPath), std::move(*sentinel)}});
    auto commit = commit_on_branch(session, entries, std::string(kInitializeCommitMessage), sleeper);
    if (!commit) return fail(std::move(commit.error()));
    return {};
}

}  // namespace quillset
