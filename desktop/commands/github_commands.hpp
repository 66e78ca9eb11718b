#pragma once

#include "desktop/dispatch/dispatcher.hpp"

namespace quillset::commands {

// GitHub sign-in and the context repository of a GitHub connection.
void start_github_device_flow(const CommandCall& call, PendingReply reply);
void poll_github_device_flow(const CommandCall& call, PendingReply reply);
void authenticate_github_pat(const CommandCall& call, PendingReply reply);
void list_github_repositories(const CommandCall& call, PendingReply reply);
void create_github_context_repository(const CommandCall& call, PendingReply reply);
void probe_github_repository(const CommandCall& call, PendingReply reply);
void get_github_connection_health(const CommandCall& call, PendingReply reply);

}  // namespace quillset::commands
