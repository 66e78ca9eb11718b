#pragma once

#include <string>
#include <string_view>

namespace quillset {

// The values of one authorization attempt, made together and used together:
// the verifier stays with the caller until the code exchange, the challenge
// and the state go into the authorization address, and the state must come
// back unchanged in the redirect.
struct PkcePair {
    std::string code_verifier;   // 43 characters of base64url
    std::string code_challenge;  // 43 characters: S256 of the verifier
    std::string state;           // 22 characters of base64url

    bool operator==(const PkcePair&) const = default;
};

// Fresh values from the system's cryptographic random source (through the
// UUID v4 generator). Throws when that source fails rather than hand out a
// predictable verifier or state.
PkcePair generate_pkce_pair();

// PKCE method "S256": base64url without padding of the SHA-256 digest of the
// verifier's text.
std::string pkce_code_challenge(std::string_view code_verifier);

}  // namespace quillset
