#include "core/logging/rolling_log_file.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace quillset {

namespace {

AppError errno_error() { return AppError::from_io_error(std::error_code(errno, std::generic_category())); }

}  // namespace

RollingLogFile::RollingLogFile(std::filesystem::path folder) : folder_(std::move(folder)) {}

RollingLogFile::~RollingLogFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::string RollingLogFile::file_name_for(Timestamp time) { return "quillset.log." + time.utc_date_text(); }

Result<void> RollingLogFile::open_for(Timestamp time) {
    std::string day = time.utc_date_text();
    if (fd_ >= 0 && day == open_day_) {
        return {};
    }
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) {
        return fail(AppError::from_io_error(error));
    }
    const std::filesystem::path path = folder_ / file_name_for(time);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return fail(errno_error());
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    open_day_ = std::move(day);
    return {};
}

Result<void> RollingLogFile::write_line(Timestamp logged_at, std::string_view text) {
    if (auto opened = open_for(logged_at); !opened) {
        return opened;
    }
    while (!text.empty()) {
        const ssize_t written = ::write(fd_, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error());
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace quillset
