#pragma once

#include "desktop/dispatch/dispatcher.hpp"

namespace quillset::commands {

// Incoming remote changes held for review, settled while the project's sync
// guard is held: written into the folder by selection, recorded in the app's
// own index only, or answered path by path.
void apply_remote_preview_to_disk(const CommandCall& call, PendingReply reply);
void ingest_remote_preview_only(const CommandCall& call, PendingReply reply);
void resolve_reconciliation_items(const CommandCall& call, PendingReply reply);

}  // namespace quillset::commands
