#pragma once

#include <string>
#include <system_error>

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

}  // namespace quillset::testing
