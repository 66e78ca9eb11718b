// test-label: desktop
#include "desktop/updater/minisign.hpp"

#include <gtest/gtest.h>

#include "core/common/base64.hpp"
#include "testing/release_signer.hpp"

namespace quillset {
namespace {

using testing::ReleaseSigner;

// A fresh key, and one whose id starts with a zero: the tool writes that id
// one digit or more shorter, so its files are shorter too.
struct Signers {
    ReleaseSigner fresh;
    ReleaseSigner leading_zero{ReleaseSigner::KeyId::leading_zero};
};

TEST(Minisign, SignaturesOfTheMinisignToolVerifyOnlyForTheSignedBytesKeyAndComment) {
    const Signers signers;
    const ReleaseSigner stranger;
    constexpr char kPackage[] = "\x7f" "ELF package bytes\n\x00\x01\x02 end";
    const std::string package(kPackage, sizeof kPackage - 1);
    std::string flipped = package;
    flipped[5] = static_cast<char>(flipped[5] ^ 0x01);

    struct Case {
        std::string name;
        std::string data;
        std::string signature;
        std::string refusal;  // empty: verifies
    };
    for (const ReleaseSigner* signer : {&signers.fresh, &signers.leading_zero}) {
        const auto key = read_minisign_public_key(signer->public_key_setting());
        ASSERT_TRUE(key.has_value()) << key.error().message;
        for (const bool legacy : {false, true}) {
            const std::string signature = signer->sign(package, {.legacy = legacy});
            for (const Case& c : std::vector<Case>{
                     {"signed bytes", package, signature, ""},
                     {"one flipped byte", flipped, signature, "does not match the downloaded package"},
                     {"a truncated package", package.substr(0, package.size() - 1), signature,
                      "does not match the downloaded package"},
                     {"another key", package, stranger.sign(package, {.legacy = legacy}), "signed with another key"},
                     {"altered trusted comment", package, ReleaseSigner::alter_trusted_comment(signature),
                      "trusted comment does not match"},
                     {"not base64", package, "not a signature", "not a minisign signature"},
                 }) {
                const auto verified = verify_minisign_signature(*key, c.data, c.signature);
                const std::string label = c.name + (legacy ? " (legacy)" : " (prehashed)") + ", key id " +
                                          minisign_key_id_text(key->key_id);
                if (c.refusal.empty()) {
                    EXPECT_TRUE(verified.has_value()) << label << ": " << verified.error().message;
                } else {
                    ASSERT_FALSE(verified.has_value()) << label;
                    EXPECT_NE(verified.error().message.find(c.refusal), std::string::npos)
                        << label << ": " << verified.error().message;
                }
            }
        }
    }
}

TEST(Minisign, TheKeySettingIsAWholeBase64PublicKeyFile) {
    const Signers signers;
    for (const ReleaseSigner* signer : {&signers.fresh, &signers.leading_zero}) {
        const auto file = base64::decode(signer->public_key_setting());
        ASSERT_TRUE(file.has_value()) << file.error();
        const auto key = read_minisign_public_key(signer->public_key_setting());
        ASSERT_TRUE(key.has_value()) << key.error().message << "\n" << *file;
        // The comment names the key id as the tool prints it; the key line holds algorithm, id and key.
        const std::string comment = "untrusted comment: minisign public key " + minisign_key_id_text(key->key_id) + "\n";
        ASSERT_TRUE(file->starts_with(comment) && file->ends_with("\n")) << *file;
        const std::string key_line = file->substr(comment.size(), file->size() - comment.size() - 1);
        std::string expected_key_line = "Ed";
        expected_key_line.append(key->key_id.begin(), key->key_id.end());
        expected_key_line.append(key->key.begin(), key->key.end());
        EXPECT_EQ(base64::decode(key_line), expected_key_line) << *file;

        for (const std::string& refused : {std::string(), key_line, base64::encode(key_line),
                                           base64::encode("untrusted comment: x\n"),
                                           base64::encode("untrusted comment: x\nRWQAAAA=\n"),
                                           base64::encode(file->substr(0, file->size() - 5))}) {
            EXPECT_FALSE(read_minisign_public_key(refused).has_value()) << refused;
        }
    }
    EXPECT_LT(minisign_key_id_text(read_minisign_public_key(signers.leading_zero.public_key_setting())->key_id).size(),
              16u);
}

TEST(Minisign, KeyIdsAreNamedWithoutLeadingZeros) {
    using Id = std::array<std::uint8_t, 8>;
    for (const auto& [id, text] : std::vector<std::pair<Id, std::string>>{
             {{0x2D, 0x22, 0x4D, 0x35, 0x1A, 0xEC, 0x8B, 0xFD}, "FD8BEC1A354D222D"},
             {{0x2D, 0x22, 0x4D, 0x35, 0x1A, 0xEC, 0x8B, 0x0D}, "D8BEC1A354D222D"},
             {{0x2D, 0x22, 0x4D, 0x35, 0x1A, 0xEC, 0x00, 0x00}, "EC1A354D222D"},
             {{0x01, 0, 0, 0, 0, 0, 0, 0}, "1"},
             {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
         }) {
        EXPECT_EQ(minisign_key_id_text(id), text);
    }
}

}  // namespace
}  // namespace quillset
