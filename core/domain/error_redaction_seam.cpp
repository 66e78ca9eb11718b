#include <string>
#include <string_view>

namespace quillset {

// Until logging with redaction exists, texts pass unchanged.
std::string redact_for_ipc(std::string_view text) { return std::string(text); }

}  // namespace quillset
