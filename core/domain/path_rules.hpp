#pragma once

#include <filesystem>
#include <string_view>

namespace quillset {

// How the atomic writer's temporary beside its target begins. Such a file is
// only ever one step of a write (a watcher or scan may still catch it on disk),
// never context.
inline constexpr std::string_view kAtomicTemporaryPrefix = ".tmp_quill_";

// True for paths that are never tracked (build output, dependencies, caches,
// system clutter, editor and atomic-write temporaries, restore backups). Purely textual.
bool is_ignored_path(std::string_view relative_path);

// True for a file a restore moved aside: "<name>.bak.<digits>", or
// "<name>.bak.<digits>.<digits>" when that name was taken. It stays on disk for
// the user and is never synced either way.
bool is_restore_backup_path(std::string_view relative_path);

// True for a name that makes every path through it ignored (".git",
// "node_modules", ...): nothing inside a folder of that name is ever tracked.
bool is_ignored_name(std::string_view name);

// Component-wise prefix test: "/tmp/a" contains "/tmp/a/x" and itself, never "/tmp/ab".
bool is_path_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace quillset
