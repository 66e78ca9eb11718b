/*
 * Finds the executable behind the running process through /proc and swaps new bytes in for a
 * program file. The replacement is completed under a temporary name and renamed last, so a process
 * still running the old file keeps that file's contents. Once the temporary file exists, failures
 * go through one local helper that cleans up and names the step that failed.
 */
#include "core/platform/program_file.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/common/posix_file.hpp"

namespace quillset {

namespace {

AppError install_error(const std::filesystem::path& program, std::string_view step, std::error_code cause) {
    return AppError(ErrorCode::IoError,
                    fmt::format("Failed to install the update over {}: {}: {}", program.string(), step, cause.message()));
}

}  // namespace

std::optional<std::filesystem::path> running_program_file() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::nullopt;
    return path;
}

Result<void> replace_program_file(const std::filesystem::path& program, std::string_view bytes) {
    struct stat status {};
    if (::stat(program.c_str(), &status) != 0) return std::unexpected(install_error(program, "stat", last_system_error()));
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(install_error(program, "stat", std::make_error_code(std::errc::not_supported)));
    }
    // The same folder keeps the rename within one file system. For /opt/app/tool the template is
    // /opt/app/.tool.update-XXXXXX, and mkostemp overwrites the six X in place with the name it
    // chose.
    std::string temporary =
        (program.parent_path() / fmt::format(".{}.update-XXXXXX", program.filename().string())).string();
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(install_error(program, "create a temporary file", last_system_error()));

    // `cause` is captured before the close and unlink here, which could change errno.
    const auto fail = [&](std::string_view step, std::error_code cause) -> Result<void> {
        fd.reset();
        ::unlink(temporary.c_str());
        return std::unexpected(install_error(program, step, cause));
    };
    if (auto error = write_all(fd.get(), bytes)) return fail("write", error);
    // mkostemp creates the file with mode 0600, so without this the program would lose its execute
    // bits. The mask drops the file type: 0100755 becomes 0755.
    if (::fchmod(fd.get(), status.st_mode & 07777) != 0) return fail("set the mode", last_system_error());
    if (::fsync(fd.get()) != 0) return fail("flush", last_system_error());
    if (auto error = fd.close()) return fail("close", error);
    if (::rename(temporary.c_str(), program.c_str()) != 0) return fail("rename", last_system_error());
    // The rename itself reaches the disk with the folder.
    if (UniqueFd folder(::open(program.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); folder.valid()) {
        ::fsync(folder.get());
    }
    return {};
}

}  // namespace quillset
