#pragma once

#include "desktop/dispatch/dispatcher.hpp"

namespace quillset::commands {

// Google Drive and Dropbox sign-ins: a browser sign-in's code, a pasted token,
// and the health of a stored connection.
void complete_google_drive_oauth(const CommandCall& call, PendingReply reply);
void authenticate_google_drive_token(const CommandCall& call, PendingReply reply);
void get_google_drive_connection_health(const CommandCall& call, PendingReply reply);
void complete_dropbox_oauth(const CommandCall& call, PendingReply reply);
void authenticate_dropbox_token(const CommandCall& call, PendingReply reply);
void get_dropbox_connection_health(const CommandCall& call, PendingReply reply);

}  // namespace quillset::commands
