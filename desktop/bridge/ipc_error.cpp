#include "desktop/bridge/ipc_error.hpp"

#include "core/common/redaction.hpp"
#include "core/common/unicode.hpp"

namespace quillset {

nlohmann::json into_ipc_error(AppError error) {
    // A message may quote a file name or system text that is not UTF-8; the
    // user still gets the message, with U+FFFD for the bytes that cannot be shown.
    error.message = redact_log_text(unicode::decode_lossy(error.message));
    if (error.details) {
        error.details = redact_log_text(unicode::decode_lossy(*error.details));
    }
    try {
        nlohmann::json object = error.serialize();
        (void)object.dump();  // texts that are not UTF-8 cannot be written
        return object;
    } catch (const nlohmann::json::exception& e) {
        return nlohmann::json(std::string(e.what()));
    }
}

}  // namespace quillset
