#include "testing/command_runner.hpp"

#include <memory>
#include <stdexcept>

namespace quillset::testing {

CommandRunner::CommandRunner(CoreServiceContainer service)
    : dispatcher_(std::move(service), shell_, TaskPool::shared()) {}

std::future<bridge::Answer> CommandRunner::start(std::string_view name, std::string_view args_json) {
    auto promise = std::make_shared<std::promise<bridge::Answer>>();
    auto answer = promise->get_future();
    dispatcher_.handle(name, bridge::Arguments::from_text(std::string(args_json)),
                       [promise](bridge::Answer reply) { promise->set_value(std::move(reply)); });
    return answer;
}

bridge::Answer CommandRunner::invoke(std::string_view name, std::string_view args_json) {
    auto answer = start(name, args_json);
    if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        throw std::runtime_error("no answer from " + std::string(name));
    }
    return answer.get();
}

}  // namespace quillset::testing
