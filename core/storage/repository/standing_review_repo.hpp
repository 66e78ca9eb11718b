#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/common/time.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// A path whose incoming change a sync held back for the user's review.
struct StandingReview {
    std::string relative_path;
    Timestamp held_at;

    bool operator==(const StandingReview&) const = default;
};

// The reviews in `standing_reviews`, one row per project and path. Clearing
// the history leaves them; a completed sync or taking the change in settles
// them. The caller holds the database lock.
struct StandingReviewRepository {
    // The paths become the project's whole review, replacing what stood
    // before; run it inside a transaction.
    static Result<void> hold(sqlite::Connection& connection, std::string_view project_id,
                             const std::vector<std::string>& relative_paths, Timestamp held_at);
    // Ordered by path.
    static Result<std::vector<StandingReview>> list_for_project(sqlite::Connection& connection,
                                                                std::string_view project_id);
    static Result<void> settle(sqlite::Connection& connection, std::string_view project_id,
                               const std::vector<std::string>& relative_paths);
    // Answers how many stood.
    static Result<std::uint64_t> settle_all(sqlite::Connection& connection, std::string_view project_id);
};

}  // namespace quillset
