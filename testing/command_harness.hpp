#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/service/core_service_container.hpp"
#include "testing/command_frame.hpp"
#include "testing/in_memory_credential_store.hpp"
#include "testing/temp_dir.hpp"

namespace quillset::testing {

// The command frame over a fresh installation in a temporary data folder (a
// real migrated database) with its secrets in memory, or over a container a
// test built.
class CommandHarness {
public:
    CommandHarness();
    explicit CommandHarness(CoreServiceContainer service);
    // A fresh installation whose window and picker calls go to the test's shell.
    explicit CommandHarness(ShellControl& shell);

    bridge::Answer call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
        return frame_.call(name, args);
    }
    // Starts the call; the future holds its one answer.
    std::future<bridge::Answer> start(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
        return frame_.start(name, args);
    }
    // The answer's JSON: the result, or the error value.
    nlohmann::json value(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
        return frame_.value(name, args);
    }

    const TempDir& data_dir() const { return data_dir_; }

private:
    TempDir data_dir_;
    std::shared_ptr<InMemoryCredentialStore> credentials_ = std::make_shared<InMemoryCredentialStore>();
    CoreServiceContainer service_;
    CommandFrame frame_;
};

}  // namespace quillset::testing
