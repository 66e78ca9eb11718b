#pragma once

#include <string>
#include <string_view>

#include "testing/temp_dir.hpp"

namespace quillset::testing {

struct SignOptions {
    bool legacy = false;  // "Ed": the bytes themselves; else "ED", their BLAKE2b-512 hash
    std::string trusted_comment = "timestamp:1765000000\tfile:quillset";
};

// A release-signing key pair made with Debian's minisign tool (no password),
// signing as a release pipeline does.
class ReleaseSigner {
public:
    enum class KeyId {
        any,
        // The tool prints a key id without leading zeros, so this key's
        // comment line is shorter than most (one key in sixteen).
        leading_zero,
    };

    explicit ReleaseSigner(KeyId key_id = KeyId::any);

    // The public-key file encoded in base64 as a whole: the updater's setting.
    const std::string& public_key_setting() const { return public_key_setting_; }

    // The signature file of `bytes`, encoded in base64 as a whole: the
    // manifest's "signature".
    std::string sign(std::string_view bytes, const SignOptions& options = {}) const;

    // The same signature with one character of its trusted comment changed.
    static std::string alter_trusted_comment(std::string_view signature);

private:
    TempDir folder_;
    std::string public_key_setting_;
};

}  // namespace quillset::testing
