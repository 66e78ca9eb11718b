#include "core/common/hashing.hpp"

#include "core/common/hex.hpp"
#include "core/common/posix_file.hpp"

#include <array>
#include <cerrno>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace quillset {

namespace {

constexpr size_t kReadSize = 16 * 1024;

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

DigestContext new_digest(const EVP_MD* kind) {
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), kind, nullptr) != 1) {
        throw std::bad_alloc();
    }
    return context;
}

DigestContext new_sha256() { return new_digest(EVP_sha256()); }

std::string finish_hex(EVP_MD_CTX* context) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest.data(), &length);
    return hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

}  // namespace

struct Sha256Stream::Context {
    DigestContext digest = new_sha256();
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {}
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) { EVP_DigestUpdate(context_->digest.get(), bytes.data(), bytes.size()); }

std::string Sha256Stream::finish() { return finish_hex(context_->digest.get()); }

std::string hash_bytes_sha256(std::string_view bytes) {
    const DigestContext context = new_sha256();
    EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
    return finish_hex(context.get());
}

std::string hash_bytes_md5(std::string_view bytes) {
    const DigestContext context = new_digest(EVP_md5());
    EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
    return finish_hex(context.get());
}

namespace {

// Reads the open file to its end in pieces, feeding each to the digest and to `piece`.
Result<std::string> hash_open_file(int fd, const std::filesystem::path& path,
                                   const std::function<void(std::string_view)>& piece) {
    const DigestContext context = new_sha256();
    std::array<char, kReadSize> buffer;  // filled by each read, never cleared first
    while (true) {
        auto count = read_once_into(fd, buffer);
        if (!count) {
            return fail(ErrorCode::IoError,
                        fmt::format("Failed to read file for hashing {}: {}", path.string(), count.error().message()));
        }
        if (*count == 0) break;
        const std::string_view chunk(buffer.data(), *count);
        EVP_DigestUpdate(context.get(), chunk.data(), chunk.size());
        if (piece) piece(chunk);
    }
    return finish_hex(context.get());
}

Result<UniqueFd> open_for_hashing(const std::filesystem::path& path) {
    auto file = open_for_reading(path);
    if (!file) {
        return fail(ErrorCode::IoError,
                    fmt::format("Failed to open file for hashing {}: {}", path.string(), file.error().message()));
    }
    return std::move(*file);
}

}  // namespace

Result<std::string> hash_file_sha256(const std::filesystem::path& path) {
    auto file = open_for_hashing(path);
    if (!file) return fail(std::move(file.error()));
    return hash_open_file(file->get(), path, nullptr);
}

Result<std::string> hash_open_file_sha256(int fd, const std::filesystem::path& path) {
    return hash_open_file(fd, path, nullptr);
}

Result<std::optional<std::string>> hash_regular_file_sha256(int folder, const std::string& name,
                                                            const std::filesystem::path& path) {
    auto file = open_regular_file(folder, name);
    if (!file) {
        if (file.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>{};
        return fail(ErrorCode::IoError,
                    fmt::format("Failed to open file for hashing {}: {}", path.string(), file.error().message()));
    }
    if (!*file) return fail(AppError::validation(fmt::format("Not a regular file: '{}'", path.string())));
    auto hash = hash_open_file((*file)->fd.get(), path, nullptr);
    if (!hash) return fail(std::move(hash.error()));
    return std::optional<std::string>(std::move(*hash));
}

Result<FileDigest> digest_file(const std::filesystem::path& path, std::size_t head_bytes) {
    FileDigest digest;
    digest.hashed_at_ns = wall_clock_ns();
    auto file = open_for_hashing(path);
    if (!file) return fail(std::move(file.error()));
    struct stat info {};
    if (::fstat(file->get(), &info) != 0) {
        return fail(ErrorCode::IoError,
                    fmt::format("Failed to read file for hashing {}: {}", path.string(), last_system_error().message()));
    }
    digest.identity = FileIdentity::of(info);
    auto hash = hash_open_file(file->get(), path, [&](std::string_view chunk) {
        if (digest.head.size() < head_bytes) digest.head.append(chunk.substr(0, head_bytes - digest.head.size()));
    });
    if (!hash) return fail(std::move(hash.error()));
    digest.content_hash = std::move(*hash);
    return digest;
}

}  // namespace quillset
