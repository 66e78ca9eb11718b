#include "testing/command_frame.hpp"

#include <chrono>
#include <memory>
#include <stdexcept>

namespace quillset::testing {

CommandFrame::CommandFrame(const CoreServiceContainer& service) : CommandFrame(service, windowless_) {}

CommandFrame::CommandFrame(const CoreServiceContainer& service, ShellControl& shell)
    : dispatcher_(service, shell, TaskPool::shared()) {}

std::future<bridge::Answer> CommandFrame::start(std::string_view name, const nlohmann::json& args) {
    auto answer = std::make_shared<std::promise<bridge::Answer>>();
    auto future = answer->get_future();
    dispatcher_.handle(name, bridge::Arguments::from_value(args),
                       [answer](bridge::Answer sent) { answer->set_value(std::move(sent)); });
    return future;
}

bridge::Answer CommandFrame::call(std::string_view name, const nlohmann::json& args) {
    auto future = start(name, args);
    if (future.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        throw std::runtime_error("no answer from " + std::string(name));
    }
    return future.get();
}

nlohmann::json CommandFrame::value(std::string_view name, const nlohmann::json& args) {
    return nlohmann::json::parse(call(name, args).text());
}

}  // namespace quillset::testing
