#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillset::testing {

// A fresh folder under the system temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

// Writes the bytes to a file, creating its missing folders; a failure throws.
void write_test_file(const std::filesystem::path& path, std::string_view bytes = {});

// The bytes of a file; a file that cannot be opened throws.
std::string read_test_file(const std::filesystem::path& path);
// The bytes of the file, or nothing while it cannot be read (not yet written).
std::string read_file(const std::filesystem::path& path);

}  // namespace quillset::testing
