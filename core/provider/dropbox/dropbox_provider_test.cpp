// test-label: dropbox
// The Dropbox provider over the fake Dropbox on loopback.
#include "core/provider/dropbox/dropbox_provider.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/common/application_identifier.hpp"
#include "core/common/hashing.hpp"
#include "core/domain/oauth_credentials.hpp"
#include "core/provider/dropbox/dropbox_paths.hpp"
#include "core/provider/oauth/credential_loaders.hpp"
#include "core/provider/oauth/oauth_settings.hpp"
#include "core/service/provider_factory.hpp"
#include "testing/dropbox_test_context.hpp"
#include "testing/provider_conformance.hpp"
#include "testing/result_assertions.hpp"
#include "testing/scoped_env.hpp"
#include "testing/two_device_fixture.hpp"

namespace quillset {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::DropboxTestContext;
using testing::error_code_of;
using testing::error_of;
using testing::FakeDropbox;
using testing::ScriptedResponse;
using testing::succeeded;

// The app folder as the conformance suite sees it: every file with its hash.
class FakeDropboxStore final : public testing::ProviderFixture {
public:
    std::unique_ptr<StorageProvider> make_provider() override { return context_.provider(); }
    std::vector<std::string> store_state() override {
        std::vector<std::string> lines;
        for (const auto& [path, file] : context_.dropbox().files()) {
            lines.push_back(path + " " + hash_bytes_sha256(file.content) + " " + file.rev);
        }
        return lines;
    }

private:
    DropboxTestContext context_;
};

// One Dropbox account both devices reach, each through its own connection
// and the application's provider factory.
class FakeDropboxSharedStore final : public testing::SharedStore {
public:
    ProviderType provider_type() const override { return ProviderType::Dropbox; }
    std::optional<std::string> destination_path() const override { return std::nullopt; }
    Result<std::unique_ptr<StorageProvider>> make_provider(const StorageConnection& connection) override {
        auto& store = context_.store();
        const std::string account = credential_account_name(ProviderType::Dropbox, connection.id);
        if (auto secret = store.retrieve(kApplicationIdentifier, account); secret && !*secret) {
            if (auto stored = store.store(kApplicationIdentifier, account, DropboxTestContext::kToken); !stored) {
                return fail(std::move(stored.error()));
            }
        }
        ProviderServices services{GitHubClient(), context_.shared_store(), context_.client()};
        return create_provider_with(connection, services);
    }

private:
    DropboxTestContext context_;
};

}  // namespace
}  // namespace quillset

namespace quillset::testing {

INSTANTIATE_TEST_SUITE_P(Dropbox, ProviderConformanceTest,
                         ::testing::Values(conformance_case("dropbox", ProviderContractTraits::of(ProviderType::Dropbox),
                                                            [] { return std::make_unique<FakeDropboxStore>(); })),
                         conformance_case_name);

INSTANTIATE_TEST_SUITE_P(Dropbox, TwoDeviceSyncTest,
                         ::testing::Values(two_device_case("fake_dropbox",
                                                           [] { return std::make_unique<FakeDropboxSharedStore>(); })),
                         two_device_case_name);

}  // namespace quillset::testing

namespace quillset {
namespace {

constexpr std::string_view kKey = "p1";

// ---- remote paths

TEST(DropboxRemotePathTest, ProjectFolderFollowsTheRootFolder) {
    struct Case {
        std::string root, key, path, expected;
    };
    const std::vector<Case> cases{
        {"/Apps/Quillset", "p1", "AGENTS.md", "/projects/p1/AGENTS.md"},
        {"/Apps/Quillset", "p1", "manifest.json", "/projects/p1/manifest.json"},
        {"", "p1", "a.md", "/projects/p1/a.md"},
        {"/", "p1", "a.md", "/projects/p1/a.md"},
        {"Quillset", "p1", "a.md", "/projects/p1/a.md"},
        {"///Apps/Quillset//", "p1", "a.md", "/projects/p1/a.md"},
        {"My Notes", "p1", "a.md", "/My Notes/projects/p1/a.md"},
        {"/My Notes/", "p1", "a.md", "/My Notes/projects/p1/a.md"},
        {"A/B", "p1", "a.md", "/A/B/projects/p1/a.md"},
        {"/apps/Quillset", "p1", "a.md", "/apps/Quillset/projects/p1/a.md"},
        {"/Apps/Quillset/work", "p1", "a.md", "/Apps/Quillset/work/projects/p1/a.md"},
        {" spaced ", "p1", "a.md", "/ spaced /projects/p1/a.md"},
        {"/Apps/Quillset", "a/b/c", "docs\\x.md", "/projects/a/b/c/docs/x.md"},
        {"/Apps/Quillset", "  p1  ", "a.md", "/projects/p1/a.md"},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(dropbox_remote_path(row.root, row.key, row.path).value_or("<error>"), row.expected)
            << row.root << " | " << row.key << " | " << row.path;
    }
    EXPECT_EQ(error_of(dropbox_remote_path("/Apps/Quillset", " ", "a.md")),
              AppError::validation("Relative path cannot be empty"));
    EXPECT_EQ(error_of(dropbox_remote_path("/Apps/Quillset", "p1", "")),
              AppError::validation("Relative path cannot be empty"));
    EXPECT_EQ(error_code_of(dropbox_remote_path("/Apps/Quillset", "../p1", "a.md")), ErrorCode::SecurityViolation);
    EXPECT_EQ(error_code_of(dropbox_remote_path("/Apps/Quillset", "p1", "a/../../b.md")), ErrorCode::SecurityViolation);
}

TEST(DropboxProviderTest, BlankDestinationsMeanTheAppFolderOthersAreKeptAsGiven) {
    DropboxTestContext context;
    for (const auto& destination : {std::optional<std::string>(), std::optional<std::string>(""),
                                    std::optional<std::string>(" \t ")}) {
        EXPECT_EQ(context.provider(destination)->root_path(), "/Apps/Quillset");
    }
    EXPECT_EQ(context.provider(" Notes ")->root_path(), " Notes ");
}

}  // namespace
}  // namespace quillset
