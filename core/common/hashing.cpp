#include "core/common/hashing.hpp"

#include "core/common/posix_file.hpp"

#include <array>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace quillset {

namespace {

constexpr size_t kReadSize = 16 * 1024;

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

DigestContext new_sha256() {
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::bad_alloc();
    }
    return context;
}

std::string finish_hex(EVP_MD_CTX* context) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest.data(), &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex(static_cast<size_t>(length) * 2, '0');
    for (unsigned int i = 0; i < length; ++i) {
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    return hex;
}

}  // namespace

std::string hash_bytes_sha256(std::string_view bytes) {
    const DigestContext context = new_sha256();
    EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
    return finish_hex(context.get());
}

Result<std::string> hash_file_sha256(const std::filesystem::path& path) {
    auto file = open_for_reading(path);
    if (!file) {
        return fail(ErrorCode::IoError,
                    fmt::format("Failed to open file for hashing {}: {}", path.string(), file.error().message()));
    }
    const DigestContext context = new_sha256();
    while (true) {
        auto chunk = read_once(file->get(), kReadSize);
        if (!chunk) {
            return fail(ErrorCode::IoError,
                        fmt::format("Failed to read file for hashing {}: {}", path.string(), chunk.error().message()));
        }
        if (chunk->empty()) break;
        EVP_DigestUpdate(context.get(), chunk->data(), chunk->size());
    }
    return finish_hex(context.get());
}

}  // namespace quillset
