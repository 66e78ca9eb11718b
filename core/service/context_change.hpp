#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/common/error.hpp"
#include "core/common/time.hpp"
#include "core/domain/sync_state.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// Evaluates one changed path of a project against the database: brings its
// tracking rows and file state up to date and queues the change. Answers the
// pending change that stands for the path afterwards, none when nothing is
// queued for it (untracked, unchanged, back at its base). The caller holds the
// database lock. Errors: the path normalizer's, "IO_ERROR" (canonical form or
// hashing), "SECURITY_VIOLATION" "Path escapes project root: <path>", and the
// repositories' database errors.
Result<std::optional<PendingChange>> process_context_file_change(sqlite::Connection& connection,
                                                                 std::string_view project_id,
                                                                 const std::filesystem::path& project_root,
                                                                 std::string_view relative_path,
                                                                 const Clock& clock = SystemClock::instance());

}  // namespace quillset
