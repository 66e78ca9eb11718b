#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "testing/dropbox_test_context.hpp"
#include "testing/github_test_context.hpp"
#include "testing/google_drive_test_context.hpp"
#include "testing/service_load.hpp"
#include "testing/two_device_fixture.hpp"

namespace quillset::testing {

// One context repository on the fake GitHub, empty at first as a new one on
// github.com is; every device reaches it through its own connection.
class FakeGitHubSharedStore final : public SharedStore {
public:
    // Long randomized runs make more calls than one hour's window of github.com allows.
    explicit FakeGitHubSharedStore(ServiceLoad load = {}) {
        context_.github().set_rate_limit(1'000'000, 1'000'000, kRateWindowReset);
        context_.github().put_under(load);
    }
    ProviderType provider_type() const override { return ProviderType::GitHub; }
    std::optional<std::string> destination_path() const override { return std::string(GitHubTestContext::kTarget); }
    Result<std::unique_ptr<StorageProvider>> make_provider(const StorageConnection& connection) override {
        return context_.provider_for(connection);
    }
    std::map<std::string, std::string> stored_files(std::string_view project_key) override;
    // A commit that does not touch the manifest, as an edit on github.com makes.
    void write_in_store(std::string_view project_key, std::string_view relative_path, std::string bytes) override;
    GitHubTestContext& context() { return context_; }

private:
    static constexpr std::uint64_t kRateWindowReset = 1767229200;  // 2026-01-01T01:00:00Z
    GitHubTestContext context_;
};

// One fake Google Drive account every device reaches, each through its own
// connection and the application's provider factory. Under load its listings
// also come in uneven pages.
class FakeDriveSharedStore final : public SharedStore {
public:
    explicit FakeDriveSharedStore(ServiceLoad load = {}) { context_.drive().put_under(load); }
    ProviderType provider_type() const override { return ProviderType::GoogleDrive; }
    std::optional<std::string> destination_path() const override { return std::nullopt; }
    Result<std::unique_ptr<StorageProvider>> make_provider(const StorageConnection& connection) override;
    // The files below the "Quillset" folder's project folder, one per path (the oldest of a name).
    std::map<std::string, std::string> stored_files(std::string_view project_key) override;
    // New content for the file, as Drive's own editor or app leaves it.
    void write_in_store(std::string_view project_key, std::string_view relative_path, std::string bytes) override;
    GoogleDriveTestContext& context() { return context_; }

private:
    GoogleDriveTestContext context_;
};

// The same over one fake Dropbox account, under load when asked.
class FakeDropboxSharedStore final : public SharedStore {
public:
    explicit FakeDropboxSharedStore(ServiceLoad load = {});
    // A store under load that never turned an answer away fails the test: its run proved nothing.
    ~FakeDropboxSharedStore() override;

    ProviderType provider_type() const override { return ProviderType::Dropbox; }
    std::optional<std::string> destination_path() const override { return std::nullopt; }
    Result<std::unique_ptr<StorageProvider>> make_provider(const StorageConnection& connection) override;
    std::map<std::string, std::string> stored_files(std::string_view project_key) override;
    // An upload over the file, as Dropbox's own app or web page makes.
    void write_in_store(std::string_view project_key, std::string_view relative_path, std::string bytes) override;
    DropboxTestContext& context() { return context_; }

private:
    DropboxTestContext context_;
};

}  // namespace quillset::testing
