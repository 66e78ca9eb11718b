#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/common/time.hpp"

namespace quillset {

// What a store answered about one file of a project at this device's last look.
struct LookedFile {
    // The store's own marks of the bytes at the path (a revision, a checksum,
    // or size and times), compared as a whole.
    std::string marks{};
    // SHA-256 of the bytes those marks stand for, and their size; empty when none was taken.
    std::string content_hash{};
    std::uint64_t size_bytes = 0;
    // When those bytes were written, by the store's clock, where it tells.
    std::optional<Timestamp> written_at{};
    // A version the manifest listed at the path, and a time, as the provider
    // follows them: on Dropbox the listing this device first saw there and
    // when that manifest had landed, by the store's clock; on the folder store
    // the listing the bytes there last were, and since when the listing has
    // moved on without them.
    std::string listed_hash{};
    std::optional<Timestamp> listed_since{};

    bool operator==(const LookedFile&) const = default;
};

// What a store answered about a project at this device's last look, kept per
// storage connection so that the next look asks only what moved since.
struct StoreLook {
    // Where the store's feed of changes stood after the look (a cursor, a page
    // token); empty when the store has none.
    std::string position;
    std::map<std::string, LookedFile, std::less<>> files{};  // by relative path

    bool operator==(const StoreLook&) const = default;
};

}  // namespace quillset
