#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.hpp"

namespace quillset {

// The operating system's store of secrets, one secret text per (service,
// account). Every failure is a SecurityViolation; there is never a fallback
// to keeping secrets anywhere else. Implementations keep no per-call state
// and may be shared between threads.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // Creates or replaces the entry.
    virtual Result<void> store(std::string_view service, std::string_view account,
                               std::string_view secret) const = 0;
    // None when there is no entry.
    virtual Result<std::optional<std::string>> retrieve(std::string_view service,
                                                        std::string_view account) const = 0;
    // Removing an entry that does not exist succeeds.
    virtual Result<void> remove(std::string_view service, std::string_view account) const = 0;
};

// The contexts of the store's failures.
inline constexpr std::string_view kKeyringEntryContext = "Failed to initialize keyring entry";
inline constexpr std::string_view kKeyringStoreContext = "Failed to store credential in keyring";
inline constexpr std::string_view kKeyringRetrieveContext = "Failed to retrieve credential from keyring";
inline constexpr std::string_view kKeyringDeleteContext = "Failed to delete credential from keyring";

// "<context>: <description>", or the Secret Service advice when the
// description points at the D-Bus daemon or the Secret Service.
AppError map_keyring_error(std::string_view context, std::string_view description);

// The size limits every store enforces, so that a secret accepted here is
// accepted on every platform: the account at most 513 bytes, account + "." +
// service at most 32767 bytes, the secret at most 1280 UTF-16 code units.
Result<void> check_credential_entry(std::string_view service, std::string_view account);
Result<void> check_credential_secret(std::string_view secret);

// Overwrites the text's bytes with zeros before it is released.
void wipe_secret(std::string& text);

}  // namespace quillset
