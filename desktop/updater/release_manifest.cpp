#include "desktop/updater/release_manifest.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/common/json/codec.hpp"

namespace quillset {

namespace {

AppError manifest_error(std::string why) {
    return AppError(ErrorCode::SerializationError, fmt::format("The release manifest could not be read: {}", why));
}

}  // namespace

const json::Record<ReleasePlatform>& ReleasePlatform::json_record() {
    static const auto record = json::Record<ReleasePlatform>("ReleasePlatform")
                                   .required("url", &ReleasePlatform::url)
                                   .required("signature", &ReleasePlatform::signature)
                                   .without_array_form();
    return record;
}

const json::Record<ReleaseManifest>& ReleaseManifest::json_record() {
    static const auto record = json::Record<ReleaseManifest>("ReleaseManifest")
                                   .required("version", &ReleaseManifest::version)
                                   .optional("notes", &ReleaseManifest::notes)
                                   .optional("pub_date", &ReleaseManifest::pub_date)
                                   .optional("platforms", &ReleaseManifest::platforms)
                                   .optional("url", &ReleaseManifest::url)
                                   .optional("signature", &ReleaseManifest::signature)
                                   .without_array_form();
    return record;
}

Result<ReleaseManifest> read_release_manifest(std::string_view text) {
    auto manifest = json::parse<ReleaseManifest>(text);
    if (!manifest) return std::unexpected(manifest_error(manifest.error().to_string()));
    if (!manifest->platforms && !(manifest->url && manifest->signature)) {
        return std::unexpected(manifest_error("it has neither \"platforms\" nor a top-level \"url\" and \"signature\""));
    }
    return std::move(*manifest);
}

Result<ReleasePlatform> select_release_platform(const ReleaseManifest& manifest, std::span<const std::string> targets) {
    if (!manifest.platforms) return ReleasePlatform{*manifest.url, *manifest.signature};
    for (const std::string& target : targets) {
        if (const auto found = manifest.platforms->find(target); found != manifest.platforms->end()) return found->second;
    }
    return std::unexpected(AppError(
        ErrorCode::NotFound,
        fmt::format("The release manifest has no entry for this platform ({})", fmt::join(targets, " or "))));
}

}  // namespace quillset
