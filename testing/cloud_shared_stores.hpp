#pragma once

#include <memory>
#include <optional>
#include <string>

#include "testing/dropbox_test_context.hpp"
#include "testing/github_test_context.hpp"
#include "testing/google_drive_test_context.hpp"
#include "testing/two_device_fixture.hpp"

namespace quillset::testing {

// One context repository on the fake GitHub, empty at first as a new one on
// github.com is; every device reaches it through its own connection.
class FakeGitHubSharedStore final : public SharedStore {
public:
    ProviderType provider_type() const override { return ProviderType::GitHub; }
    std::optional<std::string> destination_path() const override { return std::string(GitHubTestContext::kTarget); }
    Result<std::unique_ptr<StorageProvider>> make_provider(const StorageConnection& connection) override {
        return context_.provider_for(connection);
    }

private:
    GitHubTestContext context_;
};

// One fake Google Drive account every device reaches, each through its own
// connection and the application's provider factory.
class FakeDriveSharedStore final : public SharedStore {
public:
    ProviderType provider_type() const override { return ProviderType::GoogleDrive; }
    std::optional<std::string> destination_path() const override { return std::nullopt; }
    Result<std::unique_ptr<StorageProvider>> make_provider(const StorageConnection& connection) override;

private:
    GoogleDriveTestContext context_;
};

// The same over one fake Dropbox account.
class FakeDropboxSharedStore final : public SharedStore {
public:
    ProviderType provider_type() const override { return ProviderType::Dropbox; }
    std::optional<std::string> destination_path() const override { return std::nullopt; }
    Result<std::unique_ptr<StorageProvider>> make_provider(const StorageConnection& connection) override;

private:
    DropboxTestContext context_;
};

}  // namespace quillset::testing
