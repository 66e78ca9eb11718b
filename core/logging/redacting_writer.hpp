#pragma once

#include <cstddef>
#include <string_view>

#include "core/common/error.hpp"
#include "core/logging/line_output.hpp"
#include "core/logging/log_buffer.hpp"

namespace quillset {

// Sits in front of each log output: nothing reaches the output or the
// buffer before it has been redacted. Without a buffer the line goes to the
// output alone (one output keeps the buffer, so each line is in it once).
class RedactingWriter {
public:
    RedactingWriter(LineOutput& output, LogBuffer* buffer) : output_(output), buffer_(buffer) {}

    // One formatted line. Reports all input bytes as written (the redacted
    // text may differ in length), or the output's error.
    Result<std::size_t> write(std::string_view bytes);

private:
    LineOutput& output_;
    LogBuffer* buffer_;
};

}  // namespace quillset
