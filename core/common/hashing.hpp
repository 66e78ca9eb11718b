#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.hpp"
#include "core/common/file_fingerprint.hpp"

namespace quillset {

// SHA-256 of the bytes as 64 lowercase hex digits.
std::string hash_bytes_sha256(std::string_view bytes);
// MD5 of the bytes as 32 lowercase hex digits: only to compare with a store's
// own checksum (Google Drive's md5Checksum), never to vouch for content alone.
std::string hash_bytes_md5(std::string_view bytes);

// The same digest over bytes that arrive in pieces.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(std::string_view bytes);
    // The digest of everything given so far; the stream is spent afterwards.
    std::string finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The same digest of a file's bytes, read in 16 KiB pieces and never held whole.
Result<std::string> hash_file_sha256(const std::filesystem::path& path);

// The digest of the rest of an open file, read as hash_file_sha256 reads;
// `path` names it in errors.
Result<std::string> hash_open_file_sha256(int fd, const std::filesystem::path& path);

// The digest of the regular file `name` inside the open folder `folder`
// (AT_FDCWD for a path), links at the name followed. None when nothing is
// there; anything but a regular file (a named pipe, a device, a folder) is
// "VALIDATION_ERROR" "Not a regular file: '<path>'" at once, never read.
Result<std::optional<std::string>> hash_regular_file_sha256(int folder, const std::string& name,
                                                            const std::filesystem::path& path);

// What one read of a file learns: its digest, its first bytes, and the
// identity of the file as opened.
struct FileDigest {
    std::string content_hash;
    std::string head;  // at most the bytes asked for
    FileIdentity identity;
    std::int64_t hashed_at_ns = 0;  // the wall clock before the file was opened
};

// The digest of hash_file_sha256 (with its errors) and the file's first
// `head_bytes` bytes, in the same single pass.
Result<FileDigest> digest_file(const std::filesystem::path& path, std::size_t head_bytes);

}  // namespace quillset
