/*
 * Drives the minisign command to make real keys and signatures for tests. The constructor
 * generates a key pair in a temporary folder, sign uses its secret half from there, and results
 * leave as base64 of whole files. File names in the folder are fixed, so each signature overwrites
 * the last and calls on one signer must not overlap.
 */
#include "testing/release_signer.hpp"

#include <chrono>
#include <stdexcept>

#include "core/common/base64.hpp"
#include "testing/child_process.hpp"

namespace quillset::testing {

namespace {

void run_minisign(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "/usr/bin/minisign");  // Debian's package
    ChildProcess tool({.argv = argv, .env = {}, .unset = {}, .pipe_fd = std::nullopt});
    const auto status = tool.wait(std::chrono::seconds(60));
    if (status != 0) throw std::runtime_error("minisign failed: " + tool.output());
}

// Whether the most significant hex digit of the key id in the public-key file is a zero.
bool key_id_has_leading_zero(const std::string& public_key_file) {
    // If there is no newline, npos + 1 wraps to 0 and the whole text is decoded, which the size
    // check below is there to reject.
    const auto line_start = public_key_file.find('\n') + 1;
    const auto key_line =
        base64::decode(public_key_file.substr(line_start, public_key_file.find('\n', line_start) - line_start));
    if (!key_line || key_line->size() != 2 + 8 + 32) throw std::runtime_error("minisign wrote no key line");
    // The id is stored little-endian after the two algorithm bytes.
    return (static_cast<unsigned char>((*key_line)[2 + 7]) >> 4) == 0;
}

}  // namespace

ReleaseSigner::ReleaseSigner(KeyId key_id) {
    // One key in sixteen fits; a thousand misses in a row happen about once in 10^28.
    constexpr int kMaxKeys = 1000;
    for (int made = 0; made < kMaxKeys; ++made) {
        // -W makes a key without a password, so the tool does not prompt; -f lets a retry replace
        // the pair of the previous round.
        run_minisign({"-G", "-W", "-f", "-p", (folder_ / "release.pub").string(), "-s",
                      (folder_ / "release.key").string()});
        const std::string file = read_test_file(folder_ / "release.pub");
        if (key_id == KeyId::any || key_id_has_leading_zero(file)) {
            public_key_setting_ = base64::encode(file);
            return;
        }
    }
    throw std::runtime_error("minisign made no key whose id starts with a zero in " + std::to_string(kMaxKeys) +
                             " tries");
}

std::string ReleaseSigner::sign(std::string_view bytes, const SignOptions& options) const {
    const auto package = folder_ / "package";
    const auto signature = folder_ / "package.minisig";
    write_test_file(package, bytes);
    std::vector<std::string> argv = {"-S", "-s", (folder_ / "release.key").string(), "-m", package.string(), "-x",
                                     signature.string(), "-t", options.trusted_comment};
    // Placed directly after -S, ahead of the options that take values.
    if (options.legacy) argv.insert(argv.begin() + 1, "-l");
    run_minisign(std::move(argv));
    return base64::encode(read_test_file(signature));
}

std::string ReleaseSigner::alter_trusted_comment(std::string_view signature) {
    std::string file = base64::decode(signature).value();
    const std::string marker = "\ntrusted comment: ";  // not the untrusted one
    const auto at = file.find(marker);
    if (at == std::string::npos) throw std::runtime_error("no trusted comment");
    char& first = file[at + marker.size()];
    // "timestamp" becomes "ximestamp", and a comment that already starts with x gets y, so the
    // text differs in either case. The signature lines stay as they were.
    first = first == 'x' ? 'y' : 'x';
    return base64::encode(file);
}

}  // namespace quillset::testing
