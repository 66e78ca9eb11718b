#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace quillset {

// An owned file descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports what close said (a deferred write error shows up here).
    std::error_code close();
    void reset();

private:
    int fd_ = -1;
};

// errno as an error code whose message() is the system's text.
std::error_code last_system_error();

// Whether `path` names a regular file, following a final link.
bool is_plain_file(const std::filesystem::path& path);

std::expected<UniqueFd, std::error_code> open_for_reading(const std::filesystem::path& path);

// A regular file open for reading, and its size when it was opened.
struct OpenRegularFile {
    UniqueFd fd;
    std::uint64_t size = 0;
};

// Opens `name` inside the open folder `folder` (AT_FDCWD for a path) for
// reading, a link at the name followed, without ever blocking: a named pipe
// or a device opens at once and is closed again. None when what is there is
// not a regular file; the system's error when nothing can be opened there.
// The file is judged as opened, so everything read from it is of that file.
std::expected<std::optional<OpenRegularFile>, std::error_code> open_regular_file(int folder, const std::string& name);
// One read of up to `limit` bytes, retried only on EINTR.
std::expected<std::string, std::error_code> read_once(int fd, std::size_t limit);
// The same into the caller's buffer: the number of bytes read, 0 at the end.
std::expected<std::size_t, std::error_code> read_once_into(int fd, std::span<char> buffer);
std::expected<std::string, std::error_code> read_to_end(int fd);
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);
// The whole file as UTF-8 text, or the cause as text: the system's, or
// "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_whole_utf8_file(const std::filesystem::path& path);
std::error_code write_all(int fd, std::string_view bytes);

// Calls `visit(name, type)` for each entry of an open folder except "." and
// "..", read straight from the kernel; `type` is the listing's DT_* value
// (DT_UNKNOWN on file systems that leave it out). False when reading failed.
bool for_each_folder_entry(int fd, const std::function<void(std::string_view name, unsigned char type)>& visit);

}  // namespace quillset
