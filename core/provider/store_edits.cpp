#include "core/provider/store_edits.hpp"

#include <algorithm>

#include "core/common/hashing.hpp"

namespace quillset {

std::vector<StoreEdit> fold_store_edits(CloudManifest& manifest, std::vector<StoreEdit> edits, const Clock& clock) {
    std::vector<StoreEdit> folded;
    folded.reserve(edits.size());
    for (StoreEdit& edit : edits) {
        const ManifestResource* listed = manifest.find_resource(edit.relative_path);
        if (listed == nullptr) continue;
        edit.listed = *listed;
        ManifestResource changed = *listed;
        changed.hash = edit.content_hash;
        changed.size_bytes = edit.size_bytes;
        changed.modified_at = clock.now();
        nlohmann::json metadata = nlohmann::json::object();
        metadata[std::string(kOriginKey)] = kDirectRemoteEditOrigin;
        changed.metadata = std::move(metadata);
        if (manifest.upsert_resource(std::move(changed), clock)) folded.push_back(std::move(edit));
    }
    return folded;
}

bool lists_content(std::string_view listed_hash, std::string_view content_hash) {
    constexpr std::string_view kPrefix = "sha256:";
    if (listed_hash.starts_with(kPrefix)) listed_hash.remove_prefix(kPrefix.size());
    if (listed_hash.size() != content_hash.size()) return false;
    for (std::size_t i = 0; i < listed_hash.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(listed_hash[i]) != lower(content_hash[i])) return false;
    }
    return true;
}

bool may_replace(const ResourceChange& change, std::string_view listed_hash, std::string_view found_hash) {
    if (lists_content(listed_hash, found_hash)) return true;
    if (std::ranges::find(change.own_unlisted_hashes, found_hash) != change.own_unlisted_hashes.end()) return true;
    if (!change.is_upsert()) return false;
    return (change.source ? change.source->content_hash : hash_bytes_sha256(change.content)) == found_hash;
}

bool hold_has_passed(Timestamp since, std::chrono::seconds hold, Timestamp now) { return !(now < since.plus(hold)); }

std::chrono::seconds hold_left(Timestamp since, std::chrono::seconds hold, Timestamp now) {
    const Timestamp settles = since.plus(hold);
    if (!(now < settles)) return std::chrono::seconds(0);
    return std::chrono::ceil<std::chrono::seconds>(settles.since(now));
}

}  // namespace quillset
