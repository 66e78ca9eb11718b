// test-label: github
// Whole syncs against the fake GitHub where it answers as the service does:
// a new repository without commits, a used-up rate limit, a renamed
// repository, a tree too large to be listed in one answer.
#include <algorithm>
#include <chrono>
#include <functional>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/common/json/codec.hpp"
#include "core/domain/oauth_credentials.hpp"
#include "testing/github_test_context.hpp"
#include "testing/result_assertions.hpp"

namespace quillset {
namespace {

using testing::error_of;
using testing::GitHubTestContext;
using testing::succeeded;
using testing::SyncDevice;

constexpr std::string_view kSyncOwner = GitHubTestContext::kOwner;
constexpr std::string_view kSyncRepo = GitHubTestContext::kRepo;

// What a sync run reported: its error, or the message of a run that did not succeed.
std::string sync_failure(const Result<SyncResult>& run) {
    if (!run) return run.error().message;
    return run->status == SyncActivityStatus::Success ? std::string() : run->message;
}

std::string remote_path(const SyncDevice& device, std::string_view relative_path) {
    return fmt::format("projects/{}/{}", device.key(), relative_path);
}

TEST(GitHubSyncTest, NewEmptyRepositoryTakesTheFirstSyncAndIsDiscovered) {
    GitHubTestContext context;
    SyncDevice first(context.device_options());
    first.write("AGENTS.md", "rules");
    first.write(".cursor/rules/style.mdc", "style");

    // Before the first commit GitHub answers 409 to every read: nothing there yet.
    auto provider = first.connected_provider();
    EXPECT_EQ(provider->read_manifest(first.key()), std::nullopt);
    EXPECT_EQ(provider->discover_projects(), std::vector<std::string>{});
    EXPECT_EQ(provider->is_initialized(), false);

    auto run = first.sync();
    ASSERT_TRUE(succeeded(run));
    EXPECT_EQ(sync_failure(run), "");
    auto& github = context.github();
    EXPECT_EQ(github.api_requests("PUT", "/contents/.quillset").size(), 1U);
    std::string root = github.branch_head(kSyncOwner, kSyncRepo, "main").value();
    while (!github.commit(kSyncOwner, kSyncRepo, root)->parents.empty()) root = github.commit(kSyncOwner, kSyncRepo, root)->parents[0];
    EXPECT_EQ(github.commit(kSyncOwner, kSyncRepo, root)->message, "Quillset initialize context repository");
    EXPECT_EQ(context.files().at(remote_path(first, "AGENTS.md")), "rules");
    EXPECT_EQ(provider->is_initialized(), true);
    EXPECT_TRUE(succeeded(provider->initialize()));

    SyncDevice second(context.device_options());
    EXPECT_EQ(second.connected_provider()->discover_projects(), std::vector<std::string>{second.key()});
    ASSERT_EQ(sync_failure(second.sync()), "");
    EXPECT_EQ(second.files(), first.files());
}

// A used-up limit is no authentication failure: nothing is refreshed, nothing stored.
TEST(GitHubSyncTest, RateLimitIsReportedWithItsTimeAndLeavesTheCredentialAlone) {
    GitHubTestContext context;
    auto& github = context.github();
    github.add_refresh_token("ghr_valid", "octocat");
    context.store_secret(json::write_compact(OAuthCredentials::create(std::string(GitHubTestContext::kToken),
                                                                      "ghr_valid", "bearer", std::nullopt, "repo"))
                             .value());
    SyncDevice device(context.device_options());
    device.write("AGENTS.md", "rules");
    ASSERT_EQ(sync_failure(device.sync()), "");
    const auto secret = context.stored_secret();

    github.set_rate_limit(5000, 0, 1'767'229'200);
    const std::string exceeded = "GitHub API rate limit exceeded; resets at 2026-01-01T01:00:00Z";
    const auto connected = context.provider()->connect();
    EXPECT_EQ(error_of(connected), AppError::provider(exceeded));
    EXPECT_EQ(connected.error().reason, ErrorReason::RateLimited);
    const auto health = context.provider()->health_check();
    ASSERT_TRUE(health.has_value());
    EXPECT_EQ(health->state, ConnectionHealthState::Degraded);
    EXPECT_EQ(health->message, exceeded);
    device.write("AGENTS.md", "rules, edited");
    EXPECT_EQ(sync_failure(device.sync()), exceeded);

    // A secondary limit is waited out as long as GitHub's wait is short and the tries last.
    github.set_rate_limit(5000, 5000, 1'767'229'200);
    github.answer_secondary_rate_limit(1, 7);
    EXPECT_TRUE(context.provider()->connect().has_value());
    EXPECT_EQ(context.sleeper().pauses().back(), std::chrono::seconds(7));
    github.answer_secondary_rate_limit(4, 7);
    EXPECT_EQ(error_of(context.provider()->connect()),
              AppError::provider("GitHub API rate limit exceeded; retry after 7 s"));
    github.answer_secondary_rate_limit(1, 600);
    EXPECT_EQ(error_of(context.provider()->connect()),
              AppError::provider("GitHub API rate limit exceeded; retry after 600 s"));

    const auto requests = github.requests();
    EXPECT_TRUE(std::ranges::none_of(requests, [](const auto& r) { return r.path == "/login/oauth/access_token"; }));
    EXPECT_EQ(context.stored_secret(), secret);
    EXPECT_TRUE(github.minted_access_tokens().empty());
}

// The waits GitHub asks for add up over every call of one sync: past a minute
// in all the sync ends with the rate-limit error and its time (the scheduler
// tries again later), having shown each wait it took as waiting.
TEST(GitHubSyncTest, OneSyncWaitsForTheRateLimitAMinuteInAll) {
    using std::chrono::seconds;
    struct Row {
        std::string_view name;
        std::function<void(testing::FakeGitHub&)> limit;
        std::vector<seconds> waits;
        std::string failure;  // empty when the sync goes through
    };
    const std::string exceeded = "GitHub API rate limit exceeded; retry after ";
    const std::vector<Row> rows = {
        {"one call, twice 25 s", [](auto& github) { github.answer_secondary_rate_limit(2, 25); },
         {seconds(25), seconds(25)}, ""},
        {"one call, three times 25 s", [](auto& github) { github.answer_secondary_rate_limit(3, 25, 429); },
         {seconds(25), seconds(25)}, exceeded + "25 s"},
        {"every call 40 s", [](auto& github) { github.answer_secondary_rate_limit_every_other(5, 40); },
         {seconds(40)}, exceeded + "40 s"},
        {"one wait longer than the whole allowance", [](auto& github) { github.answer_secondary_rate_limit(1, 90); },
         {}, exceeded + "90 s"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GitHubTestContext context;
        SyncDevice device(context.device_options());
        device.write("AGENTS.md", "rules");
        ASSERT_EQ(sync_failure(device.sync()), "");
        const std::size_t earlier_pauses = context.sleeper().pauses().size();
        const std::size_t earlier_events = device.events().events().size();

        row.limit(context.github());
        device.write("AGENTS.md", "rules, edited");
        const auto run = device.sync();
        EXPECT_EQ(sync_failure(run), row.failure);
        if (!run) {
            EXPECT_EQ(run.error().reason, ErrorReason::RateLimited);
        }

        std::vector<seconds> waited;
        const auto pauses = context.sleeper().pauses();
        for (auto pause = pauses.begin() + static_cast<std::ptrdiff_t>(earlier_pauses); pause != pauses.end(); ++pause) {
            if (*pause >= seconds(1)) waited.push_back(std::chrono::duration_cast<seconds>(*pause));
        }
        EXPECT_EQ(waited, row.waits);
        std::vector<seconds> shown;
        const auto events = device.events().events();
        for (auto event = events.begin() + static_cast<std::ptrdiff_t>(earlier_events); event != events.end(); ++event) {
            if (const auto* progress = std::get_if<SyncProgressPayload>(&event->payload)) {
                EXPECT_EQ(*progress, SyncProgressPayload::waiting(device.project_id(), seconds(progress->total)));
                shown.emplace_back(progress->total);
            }
        }
        EXPECT_EQ(shown, row.waits);
    }
}

// GitHub redirects a renamed repository's old name: GET with 301, writes with 307.
TEST(GitHubSyncTest, RenamedRepositoryIsWrittenThroughTheRedirect) {
    GitHubTestContext context;
    SyncDevice device(context.device_options());
    device.write("AGENTS.md", "v1");
    ASSERT_EQ(sync_failure(device.sync()), "");

    auto& github = context.github();
    github.rename_repository(kSyncOwner, kSyncRepo, "octo", "context-renamed");
    github.clear_requests();
    device.write("AGENTS.md", "v2");
    ASSERT_EQ(sync_failure(device.sync()), "");

    EXPECT_EQ(github.files("octo", "context-renamed").at(remote_path(device, "AGENTS.md")), "v2");
    const auto updates = github.api_requests("PATCH", "/git/refs/heads/main");
    ASSERT_EQ(updates.size(), 2U);
    EXPECT_EQ(updates[0].path, "/api/v3/repos/octo/context/git/refs/heads/main");
    EXPECT_EQ(updates[1].path, "/api/v3/repositories/1000/git/refs/heads/main");
    EXPECT_EQ(updates[1].body, updates[0].body);
    EXPECT_EQ(updates[1].header("Authorization"), updates[0].header("Authorization"));
}

// More entries than one recursive listing holds: every file is seen, none deleted.
TEST(GitHubSyncTest, TreeBeyondTheListingLimitLosesNoFile) {
    GitHubTestContext context;
    SyncDevice first(context.device_options());
    first.write("AGENTS.md", "rules");
    first.write(".cursor/rules/style.mdc", "style");
    ASSERT_EQ(sync_failure(first.sync()), "");

    // Another project sorted before this one fills the listing.
    std::vector<testing::FakeGitHub::FileEdit> filler;
    for (int i = 0; i < 12; ++i) filler.emplace_back(fmt::format("projects/aaa/f{:02}.md", i), "filler");
    context.github().commit_files(kSyncOwner, kSyncRepo, "main", filler);
    context.github().set_tree_listing_limit(8);
    const auto before = context.files();

    SyncDevice second(context.device_options());
    ASSERT_EQ(sync_failure(second.sync()), "");
    EXPECT_EQ(second.files(), first.files());

    first.write("AGENTS.md", "rules, edited");
    auto run = first.sync();
    ASSERT_EQ(sync_failure(run), "");
    EXPECT_TRUE(run->deleted_files.empty());
    auto after = context.files();
    EXPECT_EQ(after.at(remote_path(first, "AGENTS.md")), "rules, edited");
    after.erase(remote_path(first, "AGENTS.md"));
    after.erase(remote_path(first, "manifest.json"));
    auto unchanged = before;
    unchanged.erase(remote_path(first, "AGENTS.md"));
    unchanged.erase(remote_path(first, "manifest.json"));
    EXPECT_EQ(after, unchanged);
}

}  // namespace
}  // namespace quillset
