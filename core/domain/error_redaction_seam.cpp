#include <string>
#include <string_view>

#include "core/logging/redaction.hpp"

namespace quillset {

// Messages and details that leave for the front end are redacted like log lines.
std::string redact_for_ipc(std::string_view text) { return redact_log_text(text); }

}  // namespace quillset
