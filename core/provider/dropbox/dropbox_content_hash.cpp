#include "core/provider/dropbox/dropbox_content_hash.hpp"

#include "core/common/hashing.hpp"
#include "core/common/hex.hpp"

namespace quillset {
namespace {

constexpr std::size_t kBlockSize = 4 * 1024 * 1024;

// The 32 bytes a SHA-256 hex text stands for; none when it is not one.
std::optional<std::string> digest_of(std::string_view hex) {
    if (hex.starts_with("sha256:")) hex.remove_prefix(7);
    if (hex.size() != 64) return std::nullopt;
    std::string digest;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hex_digit_value(hex[i]);
        const int low = hex_digit_value(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        digest.push_back(static_cast<char>(high * 16 + low));
    }
    return digest;
}

}  // namespace

std::string dropbox_content_hash(std::string_view bytes) {
    std::string digests;
    for (std::size_t at = 0; at < bytes.size(); at += kBlockSize) {
        auto digest = digest_of(hash_bytes_sha256(bytes.substr(at, kBlockSize)));
        digests += digest.value_or(std::string());
    }
    return hash_bytes_sha256(digests);
}

std::optional<std::string> dropbox_content_hash_of_listed(std::string_view sha256, std::uint64_t size_bytes) {
    if (size_bytes > kBlockSize) return std::nullopt;
    auto digest = digest_of(sha256);
    if (!digest) return std::nullopt;
    // The empty file has no block: known by its own hash, never by a size of 0,
    // which says nothing about the bytes another hash stands for.
    static const std::string empty_digest = *digest_of(hash_bytes_sha256(""));
    return hash_bytes_sha256(*digest == empty_digest ? std::string() : *digest);
}

}  // namespace quillset
