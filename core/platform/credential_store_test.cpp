// test-label: config-log-cred
#include "core/platform/credential_store.hpp"

#include <cstdlib>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "core/common/uuid.hpp"
#include "core/platform/keyring_credential_store.hpp"
#include "testing/in_memory_credential_store.hpp"

namespace quillset {
namespace {

// One implementation to run the contract against. It carries a factory and not a store, so each
// test builds its own and a skipped one builds none.
struct StoreKind {
    const char* name;
    std::function<std::unique_ptr<CredentialStore>()> make;
    bool needs_secret_service;
};

// GoogleTest finds this by its name and argument type and prints the store's name in place of raw
// bytes.
void PrintTo(const StoreKind& kind, std::ostream* out) { *out << kind.name; }

// The Secret Service runs in the private D-Bus session that ./scripts/test
// starts (throwaway HOME and keyring); a bare ctest run has none.
bool private_secret_service_running() {
    // Only the exact value "1" counts; an unset variable or any other value skips the tests that
    // need the service.
    const char* marker = std::getenv("QUILLSET_SECRET_SERVICE_TEST");
    return marker != nullptr && std::string_view(marker) == "1";
}

// What every CredentialStore must do, run once per StoreKind, so that the in-memory store cannot
// drift from the real one.
class CredentialStoreContract : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override {
        if (GetParam().needs_secret_service && !private_secret_service_running()) {
            // Skipping returns from SetUp before `store_` is set and the test body does not run.
            GTEST_SKIP() << "needs the private Secret Service session that ./scripts/test starts";
        }
        store_ = GetParam().make();
    }
    void TearDown() override {
        // TearDown still runs after a skip, when there is no store. Otherwise it removes the two
        // accounts the tests share, even if an assertion ended the test early; a test that uses
        // another account removes it itself.
        if (store_) {
            for (const char* account : {"a", "b"}) (void)store_->remove(service_, account);
        }
    }

    // A service of its own, so parallel test processes sharing one keyring never meet.
    const std::string service_ = "com.quillset.test." + uuid::new_v4();
    std::unique_ptr<CredentialStore> store_;
};

TEST_P(CredentialStoreContract, RoundTripOverwriteAndDelete) {
    // A missing entry is a success holding no value, not an error, and removing it succeeds as
    // well.
    auto missing = store_->retrieve(service_, "a");
    ASSERT_TRUE(missing.has_value()) << missing.error().to_string();
    EXPECT_FALSE(missing->has_value());
    EXPECT_TRUE(store_->remove(service_, "a").has_value());

    const std::string first = "plain-secret-1";
    // Letters of two, three and four bytes show that the secret comes back byte for byte.
    const std::string second = "pässwörd ключ 🔑 秘密";
    ASSERT_TRUE(store_->store(service_, "a", first).has_value());
    // A neighbour under the same service, which neither the overwrite nor the removal of "a" may
    // change.
    ASSERT_TRUE(store_->store(service_, "b", "other").has_value());
    EXPECT_EQ(store_->retrieve(service_, "a").value(), first);

    ASSERT_TRUE(store_->store(service_, "a", second).has_value());
    EXPECT_EQ(store_->retrieve(service_, "a").value(), second);
    EXPECT_EQ(store_->retrieve(service_, "b").value(), "other");
    // The same account under another service is a different entry.
    EXPECT_FALSE(store_->retrieve(service_ + ".elsewhere", "a").value().has_value());

    ASSERT_TRUE(store_->remove(service_, "a").has_value());
    EXPECT_FALSE(store_->retrieve(service_, "a").value().has_value());
    EXPECT_EQ(store_->retrieve(service_, "b").value(), "other");
}

TEST_P(CredentialStoreContract, SecretLimitCountsUtf16CodeUnits) {
    std::string at_limit;
    for (int i = 0; i < 640; ++i) at_limit += "𝄞";  // two UTF-16 units each: 1280
    ASSERT_TRUE(store_->store(service_, "a", at_limit).has_value());
    EXPECT_EQ(store_->retrieve(service_, "a").value(), at_limit);

    const AppError refused(ErrorCode::SecurityViolation,
                           "Failed to store credential in keyring: Attribute 'password encoded as UTF-16' is longer "
                           "than platform limit of 2560 chars");
    // Both are 1281 units, one past the limit. The second is only 1281 bytes long as UTF-8, fewer
    // than the 2560 bytes of the accepted secret, so a limit on UTF-8 bytes could not tell them
    // apart correctly.
    for (const std::string& over : {at_limit + "a", std::string(1281, 'x')}) {
        const auto stored = store_->store(service_, "a", over);
        ASSERT_FALSE(stored.has_value());
        EXPECT_EQ(stored.error(), refused);
    }
    EXPECT_EQ(store_->retrieve(service_, "a").value(), at_limit);  // a refused store leaves the entry
}

TEST_P(CredentialStoreContract, AccountLimit) {
    // Exactly at the limit, so storing, reading and removing must all work.
    const std::string longest(513, 'u');
    ASSERT_TRUE(store_->store(service_, longest, "s").has_value());
    EXPECT_EQ(store_->retrieve(service_, longest).value(), "s");
    EXPECT_TRUE(store_->remove(service_, longest).has_value());

    // Reading checks the account too: a name that is too long is an error and not merely an entry
    // that was not found.
    const auto refused = store_->retrieve(service_, longest + "u");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              AppError(ErrorCode::SecurityViolation,
                       "Failed to initialize keyring entry: Attribute 'user' is longer than platform limit of 513 chars"));
}

// The last argument turns the store's name into the test name's suffix, so the names must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Stores, CredentialStoreContract,
    ::testing::Values(StoreKind{"InMemory", [] { return std::make_unique<testing::InMemoryCredentialStore>(); }, false},
                      StoreKind{"SecretService", [] { return std::make_unique<KeyringCredentialStore>(); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MapKeyringError, SecretServiceFailuresGetTheAdvice) {
    // "Platform secure storage failure" does not contain the marker "PlatformFailure", so the text
    // passes through without the advice.
    const AppError plain = map_keyring_error("Failed to store credential in keyring", "Platform secure storage failure: x");
    EXPECT_EQ(plain, AppError(ErrorCode::SecurityViolation,
                              "Failed to store credential in keyring: Platform secure storage failure: x"));

    // Each description contains a different marker: "D-Bus", "org.freedesktop.secrets", "Cannot
    // connect" and "dbus".
    for (const char* description : {"D-Bus error: Could not connect", "The name org.freedesktop.secrets was not provided",
                                    "Cannot connect to bus", "dbus gone"}) {
        const AppError error = map_keyring_error("Failed to delete credential from keyring", description);
        EXPECT_EQ(error.code, ErrorCode::SecurityViolation);
        EXPECT_EQ(error.message,
                  std::string("Failed to delete credential from keyring: Linux Secret Service / D-Bus daemon is "
                              "unavailable. Please ensure a Secret Service provider (such as gnome-keyring or "
                              "ksecretservice) is running. Plaintext fallback is forbidden for security. Details: ") +
                      description);
        EXPECT_FALSE(error.details.has_value());
    }
    // The markers are case-sensitive.
    EXPECT_EQ(map_keyring_error("c", "DBUS").message, "c: DBUS");
}

}  // namespace
}  // namespace quillset
