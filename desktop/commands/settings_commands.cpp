/*
 * Turns named calls about settings, onboarding, diagnostics and database backups into one service
 * call each. A handler gives run the call, a lambda and one reader per argument, and the lambda's
 * parameters have to match those readers in order and type. No state is kept here. Opening a web
 * address and finding the update environment go to free functions instead of call.service.
 */
#include "desktop/commands/settings_commands.hpp"

#include "core/domain/update_environment.hpp"
#include "core/platform/launcher.hpp"
#include "core/platform/program_file.hpp"
#include "core/service/diagnostics_service.hpp"
#include "desktop/commands/command_frame.hpp"

namespace quillset::commands {

using bridge::optional;
using bridge::required;

bridge::Answer get_provider_config_statuses(const CommandCall& call) {
    return run(call, [&] { return call.service.get_provider_config_statuses(); });
}

bridge::Answer open_external_url(const CommandCall& call) {
    // Only absolute http and https addresses reach the system's handler, as one argument.
    return run(call, [](const std::string& url) { return open_url(url); }, required<std::string>("url"));
}

bridge::Answer get_update_environment(const CommandCall& call) {
    return run(call, [] {
        const auto program = running_program_file();
        // The string view points into the path held by program, so program has to stay a named
        // local until the call returns. When no program file is found, nullopt is passed on.
        return update_environment_for(program ? std::optional<std::string_view>(program->native()) : std::nullopt);
    });
}

bridge::Answer get_user_settings(const CommandCall& call) {
    return run(call, [&] { return call.service.get_user_settings(); });
}

bridge::Answer update_user_settings(const CommandCall& call) {
    // The settings arrive as one required object, taken by value so that it can be moved into the
    // service.
    return run(call, [&](UserSettings settings) { return call.service.update_user_settings(std::move(settings)); },
               required<UserSettings>("settings"));
}

bridge::Answer get_onboarding_version(const CommandCall& call) {
    return run(call, [&] { return call.service.get_onboarding_version(); });
}

bridge::Answer set_onboarding_version(const CommandCall& call) {
    // Nothing here compares the number with the stored one, so a lower version is passed on like a
    // higher one.
    return run(call, [&](std::uint32_t version) { return call.service.set_onboarding_version(version); },
               required<std::uint32_t>("version"));
}

bridge::Answer get_system_diagnostics(const CommandCall& call) {
    return run(call, [&] { return call.service.get_system_diagnostics(); });
}

bridge::Answer get_provider_diagnostics(const CommandCall& call) {
    return run(call, [&] { return call.service.get_provider_diagnostics(); });
}

bridge::Answer check_database_integrity(const CommandCall& call) {
    return run(call, [&] { return call.service.check_database_integrity(); });
}

bridge::Answer create_database_backup(const CommandCall& call) {
    return run(call,
               [&](std::optional<std::string> destination) {
                   // Without a destinationPath the service receives an empty optional; this
                   // handler picks no default path.
                   return call.service.create_database_backup(std::move(destination));
               },
               optional<std::string>("destinationPath"));
}

bridge::Answer get_diagnostics_bundle(const CommandCall& call) {
    return run(call, [&] { return call.service.get_diagnostics_bundle(); });
}

bridge::Answer export_diagnostics_json(const CommandCall& call) {
    return run(call, [&] { return call.service.export_diagnostics_json(); });
}

bridge::Answer get_database_status(const CommandCall& call) {
    return run(call, [&] { return call.service.get_database_status(); });
}

}  // namespace quillset::commands
