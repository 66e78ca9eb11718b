#include "testing/command_harness.hpp"

#include <future>
#include <stdexcept>

namespace quillset::testing {

namespace {

CoreServiceContainer make_service(const TempDir& dir, std::shared_ptr<InMemoryCredentialStore> credentials) {
    auto config = AppConfig::load(dir.path());
    if (!config) throw std::runtime_error(config.error().to_string());
    auto container = CoreServiceContainer::create(std::move(*config));
    if (!container) throw std::runtime_error(container.error().to_string());
    return std::move(*container).with_provider_services(ProviderServices{GitHubClient(), std::move(credentials)});
}

}  // namespace

void HeadlessShell::emit_event(std::string name, std::string payload_json) {
    events.emplace_back(std::move(name), std::move(payload_json));
}

CommandHarness::CommandHarness()
    : service_(make_service(data_dir_, credentials_)), dispatcher_(service_, shell_, pool_) {}

CommandHarness::CommandHarness(CoreServiceContainer service)
    : service_(std::move(service)), dispatcher_(service_, shell_, pool_) {}

bridge::Answer CommandHarness::call(std::string_view name, const nlohmann::json& args) {
    auto promise = std::make_shared<std::promise<bridge::Answer>>();
    auto answer = promise->get_future();
    dispatcher_.handle(name, bridge::Arguments::from_value(args),
                       [promise](bridge::Answer reply) { promise->set_value(std::move(reply)); });
    return answer.get();
}

nlohmann::json CommandHarness::value(std::string_view name, const nlohmann::json& args) {
    const bridge::Answer answer = call(name, args);
    if (answer.is_error()) throw std::runtime_error(std::string(name) + ": " + answer.text());
    return nlohmann::json::parse(answer.text());
}

}  // namespace quillset::testing
