#include "core/logging/log_buffer.hpp"

#include <algorithm>

#include "core/common/unicode.hpp"
#include "core/common/redaction.hpp"

namespace quillset {

namespace {

// White space as everywhere else: the Unicode White_Space property.
std::string_view trim_trailing_space(std::string_view text) {
    const std::string_view kept = unicode::trim(text);
    if (kept.empty()) return {};
    return text.substr(0, static_cast<std::size_t>(kept.data() - text.data()) + kept.size());
}

}  // namespace

LogBuffer::LogBuffer() { ring_.reserve(kCapacity); }

void LogBuffer::append(std::string_view line) {
    std::string redacted = replace_home_paths(redact_log_text(trim_trailing_space(line)));
    if (redacted.empty()) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (ring_.size() < kCapacity) {
        ring_.push_back(std::move(redacted));
        return;
    }
    ring_[next_] = std::move(redacted);
    next_ = (next_ + 1) % kCapacity;
}

std::vector<std::string> LogBuffer::snapshot(std::size_t max_lines) const {
    std::lock_guard lock(mutex_);
    const std::size_t count = std::min(max_lines, ring_.size());
    std::vector<std::string> lines;
    lines.reserve(count);
    // Oldest first: the oldest line sits at next_ once the ring is full.
    const std::size_t oldest = ring_.size() < kCapacity ? 0 : next_;
    for (std::size_t i = ring_.size() - count; i < ring_.size(); ++i) {
        lines.push_back(ring_[(oldest + i) % ring_.size()]);
    }
    return lines;
}

LogBuffer& global_log_buffer() {
    // Never destroyed: threads may still log while the process exits.
    static LogBuffer* const buffer = new LogBuffer;
    return *buffer;
}

void append_log_buffer(std::string_view line) { global_log_buffer().append(line); }

std::vector<std::string> snapshot_log_buffer(std::size_t max_lines) { return global_log_buffer().snapshot(max_lines); }

}  // namespace quillset
