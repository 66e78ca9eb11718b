#include "desktop/app/command_gate.hpp"

#include <atomic>

#include <fmt/format.h>

namespace quillset {

CommandGate::CommandGate(const Permissions& permissions, ApplicationHandler application)
    : permissions_(&permissions), application_(std::move(application)) {}

void CommandGate::register_builtin(std::string key, Handler handler) { builtins_[std::move(key)] = std::move(handler); }

void CommandGate::handle(std::string_view command, const CallOrigin& origin, bridge::Arguments args,
                         Reply reply) const {
    if (origin.context != ExecutionContext::Local) {
        reply(bridge::Answer::error(std::string(kNotLocalRefusal)));
        return;
    }
    if (!is_builtin_command_key(command)) {
        application_(command, std::move(args), std::move(reply));
        return;
    }
    if (!is_granted(*permissions_, command, origin)) {
        reply(bridge::Answer::error(builtin_refusal(command)));
        return;
    }
    const auto found = builtins_.find(command);
    if (found == builtins_.end()) {
        reply(bridge::Answer::error(bridge::command_not_found(command)));
        return;
    }
    found->second(std::move(args), std::move(reply));
}

void register_event_commands(CommandGate& gate) {
    gate.register_builtin(builtin_command_key("core:event", "listen"), [](bridge::Arguments, Reply reply) {
        static std::atomic<std::uint64_t> next_id{1};
        reply(bridge::Answer::result_body(std::to_string(next_id.fetch_add(1))));
    });
    gate.register_builtin(builtin_command_key("core:event", "unlisten"),
                          [](bridge::Arguments, Reply reply) { reply(bridge::Answer::result_body("null")); });
}

void register_updater_commands(CommandGate& gate, std::shared_ptr<Updater> updater, UpdaterShell shell,
                               TaskPool& pool) {
    gate.register_builtin(builtin_command_key("updater", "check"), [updater, &pool](bridge::Arguments args, Reply reply) {
        pool.submit([updater, args = std::move(args), reply = std::move(reply)] { run_update_check(*updater, args, reply); });
    });
    gate.register_builtin(
        builtin_command_key("updater", "download_and_install"),
        [updater, shell = std::make_shared<const UpdaterShell>(std::move(shell)), &pool](bridge::Arguments args,
                                                                                          Reply reply) {
            pool.submit([updater, shell, args = std::move(args), reply = std::move(reply)] {
                run_download_and_install(*updater, *shell, args, reply);
            });
        });
}

std::string builtin_refusal(std::string_view key) {
    return fmt::format("{} not allowed: the application's permissions do not grant it to this window", key);
}

}  // namespace quillset
