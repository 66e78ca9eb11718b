#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/time.hpp"
#include "core/domain/manifest.hpp"
#include "core/provider/provider_records.hpp"

namespace quillset {

// A listed file whose bytes in the store are not the version the manifest
// lists, written by another program than this one once no batch of any
// device could still be under way: a change made in the store.
struct StoreEdit {
    std::string relative_path;
    std::string content_hash;  // SHA-256 of the store's bytes
    std::uint64_t size_bytes = 0;
    // The entry as the manifest file lists it; filled in by `fold_store_edits`.
    std::optional<ManifestResource> listed{};

    bool operator==(const StoreEdit&) const = default;
};

// A listed file whose bytes in the store are not the version the manifest
// lists while a batch of some device may still be writing them.
struct HeldFile {
    std::string relative_path;
    // How long until no batch can be under way any more, by the store's clock.
    std::chrono::seconds settles_in{0};

    bool operator==(const HeldFile&) const = default;
};

// Takes each edit into the manifest as the version its path lists: the
// store's hash and size, now as its time, and its metadata exactly
// {"origin": "direct_remote_edit"}; the entry keeps its path and kind.
// Answers the edits taken in, each with the entry it replaced; an edit of a
// path the manifest does not list is left out.
std::vector<StoreEdit> fold_store_edits(CloudManifest& manifest, std::vector<StoreEdit> edits, const Clock& clock);

// Whether the hash a manifest lists (kept as written: any case, perhaps behind
// "sha256:") names the bytes whose SHA-256 is `content_hash`.
bool lists_content(std::string_view listed_hash, std::string_view content_hash);

// Whether a conditional batch's change may go over (or delete) a listed file
// whose bytes in the store hash to `found_hash`: they are the version the
// writer read there (`listed_hash`), bytes this device left there unlisted
// (`ResourceChange::own_unlisted_hashes`), or the very bytes the change writes.
bool may_replace(const ResourceChange& change, std::string_view listed_hash, std::string_view found_hash);

// Whether a store's clock at `now` is past the hold since `since`: no batch
// started before `since` can still be writing.
bool hold_has_passed(Timestamp since, std::chrono::seconds hold, Timestamp now);
// How long the store's clock still has to run until then; zero once it has.
std::chrono::seconds hold_left(Timestamp since, std::chrono::seconds hold, Timestamp now);

}  // namespace quillset
