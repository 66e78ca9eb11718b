#pragma once

#include <optional>
#include <string>

namespace quillset {

// The value of an environment variable when it is set and valid UTF-8;
// an empty value counts as set.
std::optional<std::string> environment_text(const char* name);

}  // namespace quillset
