#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/provider/dropbox/dropbox_provider.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_dropbox.hpp"
#include "testing/in_memory_credential_store.hpp"

namespace quillset::testing {

// A fake Dropbox whose account opens with one token, stored for one
// connection, and clients of it whose pauses are recorded, not slept.
class DropboxTestContext {
public:
    static constexpr std::string_view kConnectionId = "0b6f1c1e-3f5a-4d8e-9c2b-7a1d5e9f3c40";
    static constexpr std::string_view kToken = "sl.test-access-token-0001";
    // The random part of every back-off of `client()`: half of the first wait.
    static double fixed_jitter() { return 0.5; }

    DropboxTestContext();

    FakeDropbox& dropbox() { return dropbox_; }
    InMemoryCredentialStore& store() { return *store_; }
    std::shared_ptr<InMemoryCredentialStore> shared_store() const { return store_; }
    RecordingSleeper& sleeper() { return sleeper_; }

    // A client of the fake that records its pauses on `sleeper()`, its back-off jitter fixed.
    DropboxClient client() const { return dropbox_.client(&sleeper_, fixed_jitter); }

    // A new, not connected provider of the connection over `client()`, its time from `clock()`.
    std::unique_ptr<DropboxProvider> provider(std::optional<std::string> destination = std::nullopt);
    // The same, connected; throws when it cannot connect.
    std::unique_ptr<DropboxProvider> connected(std::optional<std::string> destination = std::nullopt);
    ManualClock& clock() { return clock_; }

    // The connection's secret ("dropbox_token_<id>").
    void store_secret(std::string_view secret);
    std::optional<std::string> stored_secret() const;

private:
    FakeDropbox dropbox_;
    std::shared_ptr<InMemoryCredentialStore> store_ = std::make_shared<InMemoryCredentialStore>();
    mutable RecordingSleeper sleeper_;
    ManualClock clock_;
};

}  // namespace quillset::testing
