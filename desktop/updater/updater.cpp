#include "desktop/updater/updater.hpp"

#include <charconv>

#include <fmt/format.h>

#include "core/common/json/codec.hpp"
#include "core/platform/program_file.hpp"
#include "core/provider/http/status_text.hpp"
#include "desktop/updater/semantic_version.hpp"

namespace quillset {

namespace {

constexpr int kNoContent = 204;
// A package is far larger than a manifest; slow links still get there.
constexpr std::chrono::minutes kDownloadTimeout{15};

AppError update_error(ErrorCode code, std::string message) { return AppError(code, std::move(message)); }

std::optional<std::uint64_t> content_length(const http::HttpHeaders& headers) {
    const auto value = http::find_header(headers, "Content-Length");
    if (!value) return std::nullopt;
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
    if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
    return length;
}

}  // namespace

const json::Record<UpdateRelease>& UpdateRelease::json_record() {
    static const auto record = json::Record<UpdateRelease>("UpdateRelease")
                                   .required("rid", &UpdateRelease::rid)
                                   .required("version", &UpdateRelease::version)
                                   .required("currentVersion", &UpdateRelease::current_version)
                                   .optional("date", &UpdateRelease::date)
                                   .optional("body", &UpdateRelease::body)
                                   .required("rawJson", &UpdateRelease::raw_json);
    return record;
}

std::string DownloadEvent::to_json_text() const {
    nlohmann::ordered_json event;
    switch (kind) {
        case Kind::Started:
            event["event"] = "Started";
            event["data"]["contentLength"] = content_length ? nlohmann::ordered_json(*content_length) : nullptr;
            break;
        case Kind::Progress:
            event["event"] = "Progress";
            event["data"]["chunkLength"] = chunk_length;
            break;
        case Kind::Finished:
            event["event"] = "Finished";
            break;
    }
    return event.dump();
}

Updater::Updater(UpdaterOptions options)
    : options_(std::move(options)),
      environment_(update_environment_for(options_.program_file ? std::optional<std::string_view>(
                                                                      options_.program_file->native())
                                                                : std::nullopt)) {}

std::vector<std::string> Updater::targets() const {
    const std::string platform = "linux-" + options_.architecture;
    return {platform + "-" + environment_.package_type, platform};
}

Result<std::optional<UpdateRelease>> Updater::check() {
    auto request = http::HttpRequest::get(options_.endpoint);
    request.header("Accept", "application/json");
    const auto answer = options_.client.send(request);
    if (!answer) {
        return std::unexpected(
            update_error(ErrorCode::ProviderError, fmt::format("Could not reach the update server: {}", answer.error().message)));
    }
    if (answer->status == kNoContent) return std::nullopt;
    if (!answer->is_success()) {
        return std::unexpected(update_error(
            ErrorCode::ProviderError, fmt::format("The update server answered {}", http::status_text(answer->status))));
    }
    const auto text = answer->bytes();
    if (!text) {
        return std::unexpected(update_error(
            ErrorCode::ProviderError, fmt::format("Could not read the update server's answer: {}", text.error())));
    }
    auto manifest = read_release_manifest(*text);
    if (!manifest) return std::unexpected(manifest.error());
    const auto offered = parse_release_version(manifest->version);
    if (!offered) {
        return std::unexpected(update_error(
            ErrorCode::SerializationError,
            fmt::format("The release manifest's version '{}' is not a semantic version", manifest->version)));
    }
    auto platform = select_release_platform(*manifest, targets());
    if (!platform) return std::unexpected(platform.error());
    const auto running = parse_release_version(options_.current_version);
    if (!running) return std::unexpected(running.error());
    if (compare_precedence(*offered, *running) <= 0) return std::nullopt;

    UpdateRelease release{.rid = 0,
                          .version = manifest->version,
                          .current_version = options_.current_version,
                          .date = manifest->pub_date,
                          .body = manifest->notes,
                          .raw_json = json::parse_value(*text).value_or(nullptr)};
    std::lock_guard lock(releases_mutex_);
    release.rid = next_rid_++;
    releases_[release.rid] = KeptRelease{manifest->version, std::move(*platform)};
    return release;
}

Result<std::string> Updater::download(const std::string& url,
                                      const std::function<void(const DownloadEvent&)>& on_event) const {
    bool started = false;
    const auto start = [&](const http::HttpHeaders& headers) {
        if (started) return;
        started = true;
        on_event(DownloadEvent{.kind = DownloadEvent::Kind::Started, .content_length = content_length(headers)});
    };
    auto request = http::HttpRequest::get(url);
    request.timeout(kDownloadTimeout);
    request.on_body_piece = [&](const http::HttpBodyPiece& piece) {
        if (piece.status < 200 || piece.status > 299 || piece.bytes.empty()) return;
        start(piece.headers);
        on_event(DownloadEvent{.kind = DownloadEvent::Kind::Progress, .chunk_length = piece.bytes.size()});
    };
    auto answer = options_.client.send(request);
    if (!answer) {
        return std::unexpected(
            update_error(ErrorCode::ProviderError, fmt::format("Could not download the update: {}", answer.error().message)));
    }
    if (!answer->is_success()) {
        return std::unexpected(update_error(
            ErrorCode::ProviderError, fmt::format("The update download answered {}", http::status_text(answer->status))));
    }
    if (answer->body_error) {
        return std::unexpected(update_error(ErrorCode::ProviderError,
                                            fmt::format("The update download was cut short: {}", *answer->body_error)));
    }
    start(answer->headers);
    on_event(DownloadEvent{.kind = DownloadEvent::Kind::Finished});
    return std::move(answer->body);
}

Result<void> Updater::download_and_install(std::uint32_t rid,
                                           const std::function<void(const DownloadEvent&)>& on_event) {
    std::optional<KeptRelease> release;
    {
        std::lock_guard lock(releases_mutex_);
        if (const auto found = releases_.find(rid); found != releases_.end()) release = found->second;
    }
    if (!release) {
        return std::unexpected(update_error(ErrorCode::NotFound, fmt::format("No update is kept under resource id {}", rid)));
    }
    // A copy the package manager installed is the package manager's to replace.
    if (!options_.program_file) {
        return std::unexpected(update_error(ErrorCode::IoError, "The running program's own file cannot be found"));
    }
    if (!environment_.supports_in_app_update) {
        return std::unexpected(update_error(
            ErrorCode::ValidationError,
            "This copy of Quillset was installed by the system's package manager; update it through the package manager"));
    }
    std::lock_guard install(install_mutex_);
    auto package = download(release->platform.url, on_event);
    if (!package) return std::unexpected(package.error());
    if (auto verified = verify_minisign_signature(options_.public_key, *package, release->platform.signature);
        !verified) {
        return verified;
    }
    return replace_program_file(*options_.program_file, *package);
}

}  // namespace quillset
