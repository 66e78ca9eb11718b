#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/domain/oauth_credentials.hpp"
#include "core/domain/project.hpp"
#include "core/provider/oauth/pkce.hpp"
#include "core/service/core_service_container.hpp"
#include "testing/command_frame.hpp"
#include "testing/dropbox_test_context.hpp"
#include "testing/fake_clock.hpp"
#include "testing/google_drive_test_context.hpp"
#include "testing/in_memory_credential_store.hpp"
#include "testing/temp_dir.hpp"

namespace quillset::testing {

// One cloud service as the table-driven sign-in tests see it.
struct CloudService {
    std::string name;
    ProviderType type;
    std::string prefix;  // of the command names: "google_drive", "dropbox"
    std::string account;
    std::string default_destination;
    std::string token_scope;
    std::string secret_setting;
    FakeOAuthServer* oauth;
    std::string redirect_uri;
    std::function<std::string(const PkcePair&)> authorize_url;
    std::function<void(std::string)> add_token;
    std::function<void(std::string_view)> expire_token;
    std::string refused_message;  // "*" stands for any text
};

// The Google Drive and Dropbox fakes on loopback, a real SQLite database, an
// in-memory credential store and a manual clock behind one container, whose
// commands are called by name.
class CloudSignInFixture : public ::testing::Test {
protected:
    CloudSignInFixture();

    // A container over the fixture's database and fakes with this credential store.
    CoreServiceContainer make_container(std::shared_ptr<const CredentialStore> store);
    std::vector<CloudService> services();

    // Follows the consent page as a browser would; answers the code of its redirect.
    static std::string authorize(const CloudService& service, const PkcePair& pkce);
    // complete_<service>_oauth with the code of a consent just given.
    nlohmann::json complete(const CloudService& service, const PkcePair& pkce,
                            nlohmann::json destination = nullptr);

    // A stored connection of the type, active, with "{}" as its secret.
    StorageConnection add_connection(ProviderType type);
    std::vector<StorageConnection> connections();
    std::optional<std::string> secret(ProviderType type, std::string_view id);
    std::optional<OAuthCredentials> credentials(ProviderType type, std::string_view id);
    // The connection's secret holds the access token the service issued last,
    // typed "Bearer", expiring the token's lifetime after the clock's now.
    void expect_last_issued_credentials(const CloudService& service, std::string_view id);
    // Makes every later insert of a connection row fail.
    void refuse_connection_rows();

    TempDir dir_;
    ManualClock clock_;
    GoogleDriveTestContext google_;
    DropboxTestContext dropbox_;
    std::shared_ptr<InMemoryCredentialStore> store_ = std::make_shared<InMemoryCredentialStore>();
    std::shared_ptr<DatabaseHandle> db_;
    CoreServiceContainer container_;
    CommandFrame frame_;
};

}  // namespace quillset::testing
