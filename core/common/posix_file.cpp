#include "core/common/posix_file.hpp"

#include <array>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/common/unicode.hpp"

namespace quillset {

std::error_code last_system_error() { return {errno, std::generic_category()}; }

bool is_plain_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::error_code UniqueFd::close() {
    if (fd_ < 0) return {};
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 || errno == EINTR ? std::error_code{} : last_system_error();
}

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<UniqueFd, std::error_code> open_for_reading(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_system_error());
    return UniqueFd(fd);
}

std::expected<std::optional<OpenRegularFile>, std::error_code> open_regular_file(int folder, const std::string& name) {
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        // What cannot be opened for reading at all: a socket, a device without its driver.
        if (errno == ENXIO) return std::optional<OpenRegularFile>{};
        return std::unexpected(last_system_error());
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_system_error());
    if (!S_ISREG(info.st_mode)) return std::optional<OpenRegularFile>{};
    return std::optional<OpenRegularFile>(OpenRegularFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)});
}

std::expected<std::size_t, std::error_code> read_once_into(int fd, std::span<char> buffer) {
    while (true) {
        const ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) return std::unexpected(last_system_error());
    }
}

std::expected<std::string, std::error_code> read_once(int fd, std::size_t limit) {
    std::string buffer(limit, '\0');
    auto count = read_once_into(fd, buffer);
    if (!count) return std::unexpected(count.error());
    buffer.resize(*count);
    return buffer;
}

std::expected<std::string, std::error_code> read_to_end(int fd) {
    std::string content;
    std::array<char, 64 * 1024> buffer{};
    while (true) {
        auto count = read_once_into(fd, buffer);
        if (!count) return std::unexpected(count.error());
        if (*count == 0) return content;
        content.append(buffer.data(), *count);
    }
}

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
    auto file = open_for_reading(path);
    if (!file) return std::unexpected(file.error());
    return read_to_end(file->get());
}

std::expected<std::string, std::string> read_whole_utf8_file(const std::filesystem::path& path) {
    auto bytes = read_whole_file(path);
    if (!bytes) return std::unexpected(bytes.error().message());
    if (!unicode::is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return std::move(*bytes);
}

std::error_code write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return last_system_error();
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return {};
}

bool for_each_folder_entry(int fd, const std::function<void(std::string_view name, unsigned char type)>& visit) {
    alignas(8) char buffer[32 * 1024];
    while (true) {
        const ssize_t size = ::getdents64(fd, buffer, sizeof buffer);
        if (size < 0) return false;
        if (size == 0) return true;
        for (ssize_t offset = 0; offset < size;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            visit(name, entry->d_type);
        }
    }
}

}  // namespace quillset
