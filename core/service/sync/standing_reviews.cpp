/*
 * Collects the paths a sync plan would download or delete locally if the project's policy is
 * PromptAlways, and passes them to the repository as held.
 */
#include "core/service/sync/standing_reviews.hpp"

#include <string>
#include <vector>

#include "core/storage/repository/standing_review_repo.hpp"

namespace quillset::standing_reviews {

Result<void> hold(sqlite::Connection& connection, const Project& project, const SyncPlan& plan, Timestamp held_at) {
    std::vector<std::string> held;
    if (project.remote_ingest_policy == RemoteIngestPolicy::PromptAlways) {
        for (const PlannedDownload& download : plan.downloads) held.push_back(download.relative_path);
        for (const PlannedLocalDeletion& deletion : plan.local_deletions) held.push_back(deletion.relative_path);
    }
    // Runs under every policy: with another policy, or nothing incoming, the repository still gets
    // the call, with an empty list.
    return StandingReviewRepository::hold(connection, project.id, held, held_at);
}

}  // namespace quillset::standing_reviews
