#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/error.hpp"
#include "core/common/json/record.hpp"
#include "core/domain/update_environment.hpp"
#include "core/provider/http/http_client.hpp"
#include "desktop/updater/minisign.hpp"
#include "desktop/updater/release_manifest.hpp"

namespace quillset {

// A newer release the check found, kept by the updater under `rid`.
struct UpdateRelease {
    std::uint32_t rid = 0;
    std::string version;
    std::string current_version;
    std::optional<std::string> date;
    std::optional<std::string> body;
    nlohmann::json raw_json;  // the manifest as the endpoint served it

    static const json::Record<UpdateRelease>& json_record();
};

// One progress report of a download, in the page's form:
// {"event":"Started","data":{"contentLength":<bytes or null>}},
// {"event":"Progress","data":{"chunkLength":<bytes since the last>}},
// {"event":"Finished"}.
struct DownloadEvent {
    enum class Kind { Started, Progress, Finished };
    Kind kind = Kind::Started;
    std::optional<std::uint64_t> content_length{};
    std::uint64_t chunk_length = 0;

    std::string to_json_text() const;
};

struct UpdaterOptions {
    std::string endpoint;
    MinisignPublicKey public_key;
    std::string current_version;
    std::string architecture;                           // as uname names it
    std::optional<std::filesystem::path> program_file;  // the file an update replaces
    http::HttpClient client;
};

// Checks the release manifest at the endpoint and installs a release in place
// of the program file once its signature holds. Safe to call from any thread.
class Updater {
public:
    explicit Updater(UpdaterOptions options);

    // None when the endpoint answers 204 or offers nothing above the running
    // version; a failure carries its text.
    Result<std::optional<UpdateRelease>> check();

    // Downloads the release kept under `rid`, reporting progress, checks its
    // signature and only then replaces the program file. The program file is
    // left as it was on any failure.
    Result<void> download_and_install(std::uint32_t rid, const std::function<void(const DownloadEvent&)>& on_event);

    // The manifest entries looked for, in order: "linux-<arch>-<kind>", "linux-<arch>".
    std::vector<std::string> targets() const;

private:
    struct KeptRelease {
        std::string version;
        ReleasePlatform platform;
    };

    Result<std::string> download(const std::string& url, const std::function<void(const DownloadEvent&)>& on_event) const;

    UpdaterOptions options_;
    UpdateEnvironment environment_;
    std::mutex releases_mutex_;
    std::map<std::uint32_t, KeptRelease> releases_;
    std::uint32_t next_rid_ = 1;
    std::mutex install_mutex_;  // one installation at a time
};

}  // namespace quillset
