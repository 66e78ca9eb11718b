#include "desktop/updater/minisign.hpp"

#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "core/common/base64.hpp"

namespace quillset {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kSignatureBytes = 64;
constexpr std::size_t kKeyLineBytes = 2 + 8 + 32;          // algorithm, key id, key
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;    // algorithm, key id, signature

AppError key_error(std::string_view why) {
    return AppError(ErrorCode::ConfigError, fmt::format("The update public key is not a minisign public key: {}", why));
}

AppError signature_error(std::string message) { return AppError(ErrorCode::SecurityViolation, std::move(message)); }

AppError malformed_signature(std::string_view why) {
    return signature_error(fmt::format("The update's signature is not a minisign signature: {}", why));
}

void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) std::abort();  // the library cannot start: nothing here can be checked
}

// The lines of a text file, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    // Stored little-endian; minisign prints the number without leading zeros.
    std::uint64_t number = 0;
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) number = (number << 8) | *it;
    return fmt::format("{:X}", number);
}

Result<MinisignPublicKey> read_minisign_public_key(std::string_view base64_key_file) {
    const auto file = base64::decode(base64_key_file);
    if (!file) return std::unexpected(key_error(file.error()));
    const auto lines = lines_of(*file);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
        return std::unexpected(key_error("expected a comment line and a key line"));
    }
    const auto key_line = base64::decode(lines[1]);
    if (!key_line) return std::unexpected(key_error(key_line.error()));
    if (key_line->size() != kKeyLineBytes || !key_line->starts_with("Ed")) {
        return std::unexpected(key_error("the key line does not hold an Ed25519 key"));
    }
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), key_line->data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), key_line->data() + 10, key.key.size());
    return key;
}

Result<void> verify_minisign_signature(const MinisignPublicKey& key, std::string_view data,
                                       std::string_view base64_signature_file) {
    ensure_sodium();
    const auto file = base64::decode(base64_signature_file);
    if (!file) return std::unexpected(malformed_signature(file.error()));
    const auto lines = lines_of(*file);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
        return std::unexpected(malformed_signature("expected four lines with an untrusted and a trusted comment"));
    }
    const auto signature_line = base64::decode(lines[1]);
    const auto global_signature = base64::decode(lines[3]);
    if (!signature_line || signature_line->size() != kSignatureLineBytes) {
        return std::unexpected(malformed_signature("the signature line has the wrong form"));
    }
    if (!global_signature || global_signature->size() != kSignatureBytes) {
        return std::unexpected(malformed_signature("the global signature has the wrong form"));
    }
    const std::string_view algorithm = std::string_view(*signature_line).substr(0, 2);
    if (algorithm != "ED" && algorithm != "Ed") {
        return std::unexpected(malformed_signature(fmt::format("unknown signature algorithm '{}'", algorithm)));
    }
    std::array<std::uint8_t, 8> key_id{};
    std::memcpy(key_id.data(), signature_line->data() + 2, key_id.size());
    if (key_id != key.key_id) {
        return std::unexpected(signature_error(fmt::format(
            "The update was signed with another key (key id {}, expected {})", minisign_key_id_text(key_id),
            minisign_key_id_text(key.key_id))));
    }
    const std::string_view signature = std::string_view(*signature_line).substr(10);

    std::string signed_bytes;
    if (algorithm == "ED") {
        signed_bytes.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash(reinterpret_cast<unsigned char*>(signed_bytes.data()), signed_bytes.size(), bytes_of(data),
                           data.size(), nullptr, 0);
    }
    const std::string_view message = algorithm == "ED" ? std::string_view(signed_bytes) : data;
    if (crypto_sign_verify_detached(bytes_of(signature), bytes_of(message), message.size(), key.key.data()) != 0) {
        return std::unexpected(signature_error("The update's signature does not match the downloaded package"));
    }
    const std::string_view trusted_comment = lines[2].substr(kTrustedPrefix.size());
    std::string global_message(signature);
    global_message += trusted_comment;
    if (crypto_sign_verify_detached(bytes_of(*global_signature), bytes_of(global_message), global_message.size(),
                                    key.key.data()) != 0) {
        return std::unexpected(signature_error("The update's trusted comment does not match its signature"));
    }
    return {};
}

}  // namespace quillset
