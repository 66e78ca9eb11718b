#include "core/provider/oauth/pkce.hpp"

#include <array>
#include <new>

#include <openssl/evp.h>

#include "core/common/base64.hpp"
#include "core/common/uuid.hpp"

namespace quillset {

namespace {

std::string_view as_text(const uuid::Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string pkce_code_challenge(std::string_view code_verifier) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(code_verifier.data(), code_verifier.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        throw std::bad_alloc();
    }
    return base64::encode_url_unpadded({reinterpret_cast<const char*>(digest.data()), length});
}

PkcePair generate_pkce_pair() {
    std::string verifier_bytes(as_text(uuid::new_v4_bytes()));
    verifier_bytes += as_text(uuid::new_v4_bytes());
    PkcePair pair;
    pair.code_verifier = base64::encode_url_unpadded(verifier_bytes);
    pair.code_challenge = pkce_code_challenge(pair.code_verifier);
    pair.state = base64::encode_url_unpadded(as_text(uuid::new_v4_bytes()));
    return pair;
}

}  // namespace quillset
