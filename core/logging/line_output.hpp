#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

#include "core/common/time.hpp"
#include "core/common/error.hpp"

namespace quillset {

// Where formatted log lines go. Called from any logging thread.
class LineOutput {
public:
    virtual ~LineOutput() = default;
    virtual Result<void> write(std::string_view text) = 0;
};

// A C stream such as stdout, one whole line at a time.
class StdioOutput final : public LineOutput {
public:
    explicit StdioOutput(std::FILE* stream) : stream_(stream) {}
    Result<void> write(std::string_view text) override;

private:
    std::mutex mutex_;
    std::FILE* stream_;
};

// The receiving end of the background file writer, called on its thread.
class TimedLineSink {
public:
    virtual ~TimedLineSink() = default;
    // `logged_at` is when the line was logged, which picks the day's file.
    virtual Result<void> write_line(Timestamp logged_at, std::string_view text) = 0;
};

}  // namespace quillset
