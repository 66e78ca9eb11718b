#include "core/logging/line_output.hpp"

#include <cerrno>
#include <system_error>

namespace quillset {

Result<void> StdioOutput::write(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size() || std::fflush(stream_) != 0) {
        return fail(AppError::from_io_error(std::error_code(errno, std::generic_category())));
    }
    return {};
}

}  // namespace quillset
