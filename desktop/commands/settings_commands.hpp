#pragma once

#include "desktop/dispatch/dispatcher.hpp"

namespace quillset::commands {

// Settings, onboarding, diagnostics, the database backup and outside web pages.
bridge::Answer get_provider_config_statuses(const CommandCall& call);
bridge::Answer open_external_url(const CommandCall& call);
// How the running copy was installed; takes no container and cannot fail.
bridge::Answer get_update_environment(const CommandCall& call);
bridge::Answer get_user_settings(const CommandCall& call);
bridge::Answer update_user_settings(const CommandCall& call);
bridge::Answer get_onboarding_version(const CommandCall& call);
bridge::Answer set_onboarding_version(const CommandCall& call);
bridge::Answer get_system_diagnostics(const CommandCall& call);
bridge::Answer get_provider_diagnostics(const CommandCall& call);
bridge::Answer check_database_integrity(const CommandCall& call);
bridge::Answer create_database_backup(const CommandCall& call);
bridge::Answer get_diagnostics_bundle(const CommandCall& call);
bridge::Answer export_diagnostics_json(const CommandCall& call);
bridge::Answer get_database_status(const CommandCall& call);

}  // namespace quillset::commands
