#pragma once

#include <filesystem>
#include <string_view>

namespace quillset {

// True for paths that are never tracked (build output, dependencies, caches,
// system clutter, editor temporaries). Purely textual.
bool is_ignored_path(std::string_view relative_path);

// Component-wise prefix test: "/tmp/a" contains "/tmp/a/x" and itself, never "/tmp/ab".
bool is_path_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace quillset
