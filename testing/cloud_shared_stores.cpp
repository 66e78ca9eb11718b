#include "testing/cloud_shared_stores.hpp"

#include <gtest/gtest.h>

#include "core/common/application_identifier.hpp"
#include "core/provider/oauth/credential_loaders.hpp"
#include "core/domain/validation.hpp"
#include "core/service/provider_factory.hpp"

namespace quillset::testing {

Result<std::unique_ptr<StorageProvider>> FakeDriveSharedStore::make_provider(const StorageConnection& connection) {
    auto secret = context_.stored_secret(connection.id);
    if (!secret) context_.store_secret(GoogleDriveTestContext::kToken, connection.id);
    return create_provider_with(connection, {.github_client = GitHubClient(),
                                             .credential_store = context_.shared_store(),
                                             .google_drive_client = context_.client(),
                                             .clock = &context_.clock()});
}

FakeDropboxSharedStore::FakeDropboxSharedStore(ServiceLoad load) { context_.dropbox().put_under(load); }

FakeDropboxSharedStore::~FakeDropboxSharedStore() {
    if (context_.dropbox().load().one_in != 0 && context_.dropbox().throttled_answers() == 0) {
        ADD_FAILURE() << "the fake Dropbox was under load, but it turned no answer of the run away";
    }
}

Result<std::unique_ptr<StorageProvider>> FakeDropboxSharedStore::make_provider(const StorageConnection& connection) {
    auto& store = context_.store();
    const std::string account = credential_account_name(ProviderType::Dropbox, connection.id);
    if (auto secret = store.retrieve(kApplicationIdentifier, account); secret && !*secret) {
        if (auto stored = store.store(kApplicationIdentifier, account, DropboxTestContext::kToken); !stored) {
            return fail(std::move(stored.error()));
        }
    }
    ProviderServices services{GitHubClient(), context_.shared_store()};
    services.dropbox_client = context_.client();
    return create_provider_with(connection, services);
}

namespace {

// The files below `prefix` + the normalized key + "/", by their path below it.
std::map<std::string, std::string> files_below(const std::map<std::string, std::string>& files,
                                               std::string_view prefix, std::string_view project_key) {
    const std::string folder =
        std::string(prefix) + normalize_relative_path(project_key).value_or(std::string(project_key)) + "/";
    std::map<std::string, std::string> below;
    for (const auto& [path, bytes] : files) {
        if (path.starts_with(folder)) below.emplace(path.substr(folder.size()), bytes);
    }
    return below;
}

}  // namespace

std::map<std::string, std::string> FakeGitHubSharedStore::stored_files(std::string_view project_key) {
    return files_below(context_.files(), "projects/", project_key);
}

std::map<std::string, std::string> FakeDriveSharedStore::stored_files(std::string_view project_key) {
    return files_below(context_.drive().tree(), "Quillset/", project_key);
}

std::map<std::string, std::string> FakeDropboxSharedStore::stored_files(std::string_view project_key) {
    std::map<std::string, std::string> files;
    for (auto& [path, file] : context_.dropbox().files()) {
        files.emplace(path, std::move(file.content));
    }
    return files_below(files, "/projects/", project_key);
}

namespace {

std::string path_in_project(std::string_view project_key, std::string_view relative_path) {
    return normalize_relative_path(project_key).value_or(std::string(project_key)) + "/" + std::string(relative_path);
}

}  // namespace

void FakeGitHubSharedStore::write_in_store(std::string_view project_key, std::string_view relative_path,
                                           std::string bytes) {
    (void)context_.github().commit_files(GitHubTestContext::kOwner, GitHubTestContext::kRepo, "main",
                                         {{"projects/" + path_in_project(project_key, relative_path), std::move(bytes)}});
}

void FakeDriveSharedStore::write_in_store(std::string_view project_key, std::string_view relative_path,
                                          std::string bytes) {
    const auto id = context_.drive().file_at("Quillset/" + path_in_project(project_key, relative_path));
    if (id) context_.drive().write(*id, std::move(bytes));
}

void FakeDropboxSharedStore::write_in_store(std::string_view project_key, std::string_view relative_path,
                                            std::string bytes) {
    (void)context_.dropbox().put_file("/projects/" + path_in_project(project_key, relative_path), std::move(bytes));
}

}  // namespace quillset::testing
