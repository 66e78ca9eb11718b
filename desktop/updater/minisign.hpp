#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/error.hpp"

namespace quillset {

// An Ed25519 public key of minisign with its 8-byte key id.
struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The key from the text of a minisign public-key file (its comment line and
// key line) encoded in base64 as a whole, the form the settings hold.
Result<MinisignPublicKey> read_minisign_public_key(std::string_view base64_key_file);

// Checks `data` against a minisign signature file given as the base64 text of
// the whole file. The signature must come from `key` (same key id); "ED"
// signs the BLAKE2b-512 hash of the data, the legacy "Ed" the data itself;
// the global signature covers the signature and the trusted comment.
Result<void> verify_minisign_signature(const MinisignPublicKey& key, std::string_view data,
                                       std::string_view base64_signature_file);

// The key id as minisign prints it: the number in upper-case hex, without
// leading zeros.
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace quillset
