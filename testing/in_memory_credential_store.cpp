#include "testing/in_memory_credential_store.hpp"

namespace quillset::testing {

InMemoryCredentialStore::~InMemoryCredentialStore() {
    for (auto& [key, secret] : entries_) wipe_secret(secret);
}

Result<void> InMemoryCredentialStore::store(std::string_view service, std::string_view account,
                                            std::string_view secret) const {
    if (auto checked = check_credential_entry(service, account); !checked) return checked;
    if (auto checked = check_credential_secret(secret); !checked) return checked;
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    std::string& slot = entries_[{std::string(service), std::string(account)}];
    wipe_secret(slot);
    slot.assign(secret);
    return {};
}

Result<std::optional<std::string>> InMemoryCredentialStore::retrieve(std::string_view service,
                                                                     std::string_view account) const {
    if (auto checked = check_credential_entry(service, account); !checked) return fail(checked.error());
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    const auto found = entries_.find({std::string(service), std::string(account)});
    if (found == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
}

Result<void> InMemoryCredentialStore::remove(std::string_view service, std::string_view account) const {
    if (auto checked = check_credential_entry(service, account); !checked) return checked;
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    const auto found = entries_.find({std::string(service), std::string(account)});
    if (found != entries_.end()) {
        wipe_secret(found->second);
        entries_.erase(found);
    }
    return {};
}

void InMemoryCredentialStore::fail_with(std::optional<AppError> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
}

std::size_t InMemoryCredentialStore::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace quillset::testing
