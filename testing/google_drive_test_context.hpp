#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/provider/google_drive/google_drive_client.hpp"
#include "core/provider/google_drive/google_drive_provider.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_google_drive.hpp"
#include "testing/fake_oauth_server.hpp"
#include "testing/in_memory_credential_store.hpp"

namespace quillset::testing {

// True when the text is the pattern, where one "*" in the pattern stands for any text.
inline bool matches_wildcard(std::string_view pattern, std::string_view text) {
    const auto star = pattern.find('*');
    if (star == std::string_view::npos) return pattern == text;
    return text.size() >= pattern.size() - 1 && text.starts_with(pattern.substr(0, star)) &&
           text.ends_with(pattern.substr(star + 1));
}

// A fake Google Drive and Google's fake authorization server on loopback, an
// in-memory credential store, a manual clock and a sleeper that records the
// pauses instead of taking them. The Drive accepts `kToken` and every access
// token the authorization server issues.
class GoogleDriveTestContext {
public:
    static constexpr std::string_view kConnectionId = "3f2b8c1e-5d4a-4e6b-9a7c-1d2e3f4a5b6c";
    static constexpr std::string_view kToken = "drive-access-token-0001";
    // The random part of every back-off of `client()`: a quarter of the first wait.
    static constexpr double kJitter = 0.25;

    GoogleDriveTestContext();

    FakeGoogleDrive& drive() { return drive_; }
    FakeOAuthServer& oauth() { return oauth_; }
    InMemoryCredentialStore& store() { return *store_; }
    std::shared_ptr<InMemoryCredentialStore> shared_store() const { return store_; }
    ManualClock& clock() { return clock_; }
    RecordingSleeper& sleeper() { return sleeper_; }

    // A client of the fake Drive and token host that pauses through `sleeper()`
    // with the jitter fixed at `kJitter`.
    GoogleDriveClient client() const;

    // A new, not connected provider of the connection, reading the manual clock.
    std::unique_ptr<GoogleDriveProvider> provider(std::optional<std::string> destination = std::nullopt);
    // The same, connected; throws when it cannot connect.
    std::unique_ptr<GoogleDriveProvider> connected(std::optional<std::string> destination = std::nullopt);

    // Stores the OAuth credentials JSON for the connection: `kToken` with a
    // refresh token the authorization server accepts, scope "drive.file"
    // and an expiry an hour after the clock's now; answers the refresh token.
    std::string store_refreshable_credentials();

    // Stores this text as the connection's secret ("gdrive_token_<id>").
    void store_secret(std::string_view secret, std::string_view connection_id = kConnectionId);
    std::optional<std::string> stored_secret(std::string_view connection_id = kConnectionId) const;

private:
    FakeGoogleDrive drive_;
    FakeOAuthServer oauth_;
    std::shared_ptr<InMemoryCredentialStore> store_ = std::make_shared<InMemoryCredentialStore>();
    ManualClock clock_;
    mutable RecordingSleeper sleeper_;
};

}  // namespace quillset::testing
