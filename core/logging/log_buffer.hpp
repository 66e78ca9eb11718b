#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillset {

// The newest log lines, kept in memory for the diagnostics bundle. Holds
// only redacted text, whoever appends.
class LogBuffer {
public:
    static constexpr std::size_t kCapacity = 250;

    LogBuffer();

    // Trims trailing white space and redacts again; a line that ends up
    // empty is not stored. The oldest line leaves when the buffer is full.
    void append(std::string_view line);
    // The newest lines, at most `max_lines`, oldest first.
    std::vector<std::string> snapshot(std::size_t max_lines) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> ring_;
    std::size_t next_ = 0;  // where the next line goes once the ring is full
};

// The one buffer of the process, which the logger fills.
LogBuffer& global_log_buffer();
void append_log_buffer(std::string_view line);
std::vector<std::string> snapshot_log_buffer(std::size_t max_lines);

}  // namespace quillset
