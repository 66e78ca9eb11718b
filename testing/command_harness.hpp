#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/common/task_pool.hpp"
#include "core/service/core_service_container.hpp"
#include "desktop/dispatch/dispatcher.hpp"
#include "testing/in_memory_credential_store.hpp"
#include "testing/temp_dir.hpp"

namespace quillset::testing {

// A shell without a window: window operations succeed, events are kept.
class HeadlessShell final : public ShellControl {
public:
    Result<void> show_main_window() override { return {}; }
    Result<void> hide_main_window() override { return {}; }
    void quit() override {}
    void relaunch() override {}
    void pick_folder(std::string, std::optional<std::string>, PickAnswer answer) override { answer(std::nullopt); }
    void pick_file(std::string, std::optional<std::string>, PickAnswer answer) override { answer(std::nullopt); }
    void emit_event(std::string name, std::string payload_json) override;

    std::vector<std::pair<std::string, std::string>> events;
};

// The dispatcher over a fresh installation in a temporary data folder (a real
// migrated database), with its secrets in memory and no window.
class CommandHarness {
public:
    CommandHarness();
    // The dispatcher over a container a test built.
    explicit CommandHarness(CoreServiceContainer service);

    // Calls a command by name through the dispatcher and waits for its answer.
    bridge::Answer call(std::string_view name, const nlohmann::json& args = nlohmann::json::object());
    // The answer's JSON value; a failed call throws.
    nlohmann::json value(std::string_view name, const nlohmann::json& args = nlohmann::json::object());

    const CoreServiceContainer& service() const { return service_; }
    const TempDir& data_dir() const { return data_dir_; }
    InMemoryCredentialStore& credentials() { return *credentials_; }

private:
    TempDir data_dir_;
    std::shared_ptr<InMemoryCredentialStore> credentials_ = std::make_shared<InMemoryCredentialStore>();
    CoreServiceContainer service_;
    HeadlessShell shell_;
    TaskPool pool_;
    Dispatcher dispatcher_;
};

}  // namespace quillset::testing
