#include "core/logging/redacting_writer.hpp"

#include "core/common/unicode.hpp"
#include "core/common/redaction.hpp"

namespace quillset {

Result<std::size_t> RedactingWriter::write(std::string_view bytes) {
    const std::string text = replace_home_paths(redact_log_text(unicode::decode_lossy(bytes)));
    if (buffer_) buffer_->append(text);
    if (auto written = output_.write(text); !written) {
        return fail(std::move(written.error()));
    }
    return bytes.size();
}

}  // namespace quillset
