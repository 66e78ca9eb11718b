#include "core/provider/github/first_commit.hpp"

#include "core/provider/github/branch_reading.hpp"
#include "core/provider/github/repository_sentinel.hpp"
#include "core/provider/github/repository_setup.hpp"

namespace quillset {

SentinelProbe probe_repository_sentinel(const GitHubSession& session) {
    auto listing = read_branch_tree(session);
    if (!listing) {
        return listing.error().error.reason == ErrorReason::RepositoryEmpty ? SentinelProbe::RepositoryEmpty
                                                                             : SentinelProbe::Missing;
    }
    return holds_repository_sentinel(*listing) ? SentinelProbe::Present : SentinelProbe::Missing;
}

Result<bool> make_first_commit(const GitHubSession& session) {
    auto created = session.client.create_file(session.token, session.owner(), session.repo(),
                                              kRepositorySentinelPath, kRepositorySentinelContent,
                                              std::string(kInitializeCommitMessage), session.branch);
    if (created) return true;
    if (created.error().code != ErrorCode::StaleRemoteError) return fail(std::move(created.error()));
    return has_repository_sentinel(session).value_or(false);
}

}  // namespace quillset
