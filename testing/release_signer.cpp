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

}  // namespace

ReleaseSigner::ReleaseSigner() {
    run_minisign({"-G", "-W", "-p", (folder_ / "release.pub").string(), "-s", (folder_ / "release.key").string()});
    public_key_setting_ = base64::encode(read_test_file(folder_ / "release.pub"));
}

std::string ReleaseSigner::sign(std::string_view bytes, const SignOptions& options) const {
    const auto package = folder_ / "package";
    const auto signature = folder_ / "package.minisig";
    write_test_file(package, bytes);
    std::vector<std::string> argv = {"-S", "-s", (folder_ / "release.key").string(), "-m", package.string(), "-x",
                                     signature.string(), "-t", options.trusted_comment};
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
    first = first == 'x' ? 'y' : 'x';
    return base64::encode(file);
}

}  // namespace quillset::testing
