#pragma once

#include "desktop/dispatch/dispatcher.hpp"

namespace quillset::commands {

// The sync plan of a project, without running it.
bridge::Answer generate_sync_plan_for_project(const CommandCall& call);
bridge::Answer preview_sync_plan(const CommandCall& call);

}  // namespace quillset::commands
