#include "testing/command_harness.hpp"

#include <stdexcept>

namespace quillset::testing {

namespace {

CoreServiceContainer fresh_service(const TempDir& dir, std::shared_ptr<InMemoryCredentialStore> credentials) {
    auto config = AppConfig::load(dir.path());
    if (!config) throw std::runtime_error(config.error().to_string());
    auto container = CoreServiceContainer::create(std::move(*config));
    if (!container) throw std::runtime_error(container.error().to_string());
    return std::move(*container).with_provider_services(ProviderServices{GitHubClient(), std::move(credentials)});
}

}  // namespace

CommandHarness::CommandHarness() : service_(fresh_service(data_dir_, credentials_)), frame_(service_) {}

CommandHarness::CommandHarness(ShellControl& shell)
    : service_(fresh_service(data_dir_, credentials_)), frame_(service_, shell) {}

CommandHarness::CommandHarness(CoreServiceContainer service) : service_(std::move(service)), frame_(service_) {}

}  // namespace quillset::testing
