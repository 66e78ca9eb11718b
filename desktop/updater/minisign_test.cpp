// test-label: desktop
#include "desktop/updater/minisign.hpp"

#include <gtest/gtest.h>

#include "core/common/base64.hpp"
#include "testing/release_signer.hpp"

namespace quillset {
namespace {

using testing::ReleaseSigner;

TEST(Minisign, SignaturesOfTheMinisignToolVerifyOnlyForTheSignedBytesKeyAndComment) {
    ReleaseSigner signer;
    ReleaseSigner stranger;
    ASSERT_EQ(signer.public_key_setting().size(), 152u);
    const auto key = read_minisign_public_key(signer.public_key_setting());
    ASSERT_TRUE(key.has_value()) << key.error().message;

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
    for (const bool legacy : {false, true}) {
        const std::string signature = signer.sign(package, {.legacy = legacy});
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
            const std::string label = c.name + (legacy ? " (legacy)" : " (prehashed)");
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

TEST(Minisign, TheKeySettingIsAWholeBase64PublicKeyFile) {
    ReleaseSigner signer;
    const auto file = base64::decode(signer.public_key_setting()).value();
    const std::string key_line = file.substr(file.find('\n') + 1, file.size() - file.find('\n') - 2);
    for (const std::string& refused : {std::string(), key_line, base64::encode(key_line),
                                       base64::encode("untrusted comment: x\n"),
                                       base64::encode("untrusted comment: x\nRWQAAAA=\n"),
                                       base64::encode(file.substr(0, file.size() - 5))}) {
        EXPECT_FALSE(read_minisign_public_key(refused).has_value()) << refused;
    }
    const auto key = read_minisign_public_key(signer.public_key_setting()).value();
    // The file's comment names the key id the way minisign prints it: no leading zeros.
    EXPECT_NE(file.find(minisign_key_id_text(key.key_id)), std::string::npos) << file;
    EXPECT_EQ(minisign_key_id_text({0x2D, 0x22, 0x4D, 0x35, 0x1A, 0xEC, 0x8B, 0x0D}), "D8BEC1A354D222D");
}

}  // namespace
}  // namespace quillset
