#pragma once

#include "core/platform/credential_store.hpp"

namespace quillset {

// The desktop's Secret Service (gnome-keyring, KWallet) through libsecret:
// one item in the default collection per (service, account), found by
// those two attributes, holding the secret as UTF-8 text.
class KeyringCredentialStore final : public CredentialStore {
public:
    Result<void> store(std::string_view service, std::string_view account, std::string_view secret) const override;
    Result<std::optional<std::string>> retrieve(std::string_view service, std::string_view account) const override;
    Result<void> remove(std::string_view service, std::string_view account) const override;
};

}  // namespace quillset
