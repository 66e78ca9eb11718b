#pragma once

#include <nlohmann/json.hpp>

#include "core/common/error.hpp"

namespace quillset {

// The value a failed command hands the front end: the error's JSON object with
// message and details redacted like log lines. Bytes that are not UTF-8 become
// U+FFFD; should the object still not be writable, the writer's complaint as a
// JSON string.
nlohmann::json into_ipc_error(AppError error);

}  // namespace quillset
