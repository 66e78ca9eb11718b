#pragma once

#include "desktop/dispatch/dispatcher.hpp"

namespace quillset::commands {

// Google Drive and Dropbox sign-ins: the start of a browser sign-in the front
// end completes, the whole sign-in run by the back end, a browser sign-in's
// code, a pasted token, and the health of a stored connection.
bridge::Answer initiate_google_drive_oauth(const CommandCall& call);
bridge::Answer initiate_dropbox_oauth(const CommandCall& call);
void start_google_drive_oauth_flow(const CommandCall& call, PendingReply reply);
void start_dropbox_oauth_flow(const CommandCall& call, PendingReply reply);
void complete_google_drive_oauth(const CommandCall& call, PendingReply reply);
void authenticate_google_drive_token(const CommandCall& call, PendingReply reply);
void get_google_drive_connection_health(const CommandCall& call, PendingReply reply);
void complete_dropbox_oauth(const CommandCall& call, PendingReply reply);
void authenticate_dropbox_token(const CommandCall& call, PendingReply reply);
void get_dropbox_connection_health(const CommandCall& call, PendingReply reply);

}  // namespace quillset::commands
