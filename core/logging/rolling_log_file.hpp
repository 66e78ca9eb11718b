#pragma once

#include <filesystem>
#include <string>

#include "core/logging/line_output.hpp"

namespace quillset {

// Appends to "quillset.log.YYYY-MM-DD" (the UTC day) in the log folder,
// starting the next file at each UTC midnight. Old files are kept.
// Used by one thread at a time.
class RollingLogFile final : public TimedLineSink {
public:
    explicit RollingLogFile(std::filesystem::path folder);
    ~RollingLogFile() override;
    RollingLogFile(const RollingLogFile&) = delete;
    RollingLogFile& operator=(const RollingLogFile&) = delete;

    // Creates the folder when missing and opens the file of that day.
    Result<void> open_for(Timestamp time);
    Result<void> write_line(Timestamp logged_at, std::string_view text) override;

    static std::string file_name_for(Timestamp time);

private:
    std::filesystem::path folder_;
    std::string open_day_;
    int fd_ = -1;
};

}  // namespace quillset
