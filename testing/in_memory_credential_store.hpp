#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/platform/credential_store.hpp"

namespace quillset::testing {

// A credential store in process memory with the real store's limits and
// contract. `fail_with` makes every later call fail with that error, as a
// broken keyring would.
class InMemoryCredentialStore final : public CredentialStore {
public:
    ~InMemoryCredentialStore() override;

    Result<void> store(std::string_view service, std::string_view account, std::string_view secret) const override;
    Result<std::optional<std::string>> retrieve(std::string_view service, std::string_view account) const override;
    Result<void> remove(std::string_view service, std::string_view account) const override;

    void fail_with(std::optional<AppError> error);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    mutable std::map<std::pair<std::string, std::string>, std::string> entries_;
    std::optional<AppError> failure_;
};

}  // namespace quillset::testing
