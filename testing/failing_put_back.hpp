#pragma once

#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "core/common/posix_file.hpp"
#include "core/platform/file_writer.hpp"

namespace quillset::testing {

// Swaps as the system does, except that the second swap fails: another
// writer's file that a planned write swapped out cannot be put back.
class PutBackFails final : public FileOperations {
public:
    std::error_code exchange(int folder, const std::string& first, const std::string& second) const override {
        if (++exchanges_ == 2) return std::make_error_code(std::errc::io_error);
        return FileOperations::exchange(folder, first, second);
    }

private:
    mutable int exchanges_ = 0;
};

// Swaps as the system does, except that just before the second swap another
// program writes `later` into the file at the target: a planned write puts
// back the file it swapped out, and that later change comes out instead of
// the writer's own bytes.
class ChangedAgainBeforePutBack final : public FileOperations {
public:
    explicit ChangedAgainBeforePutBack(std::string later) : later_(std::move(later)) {}

    std::error_code exchange(int folder, const std::string& first, const std::string& second) const override {
        if (++exchanges_ == 2) {
            const UniqueFd file(::openat(folder, second.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
            if (!file.valid() || write_all(file.get(), later_)) return std::make_error_code(std::errc::io_error);
        }
        return FileOperations::exchange(folder, first, second);
    }

private:
    std::string later_;
    mutable int exchanges_ = 0;
};

}  // namespace quillset::testing
