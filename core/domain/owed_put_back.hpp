#pragma once

#include <cstdint>
#include <string>

#include "core/common/time.hpp"

namespace quillset {

// Bytes a committed manifest of this device lists at a path that the store
// may not hold: another device wrote over them before that manifest landed,
// and putting them back failed. This device owes the put-back until the
// store holds them again or the path moves on past that manifest.
struct OwedPutBack {
    std::string relative_path;
    std::string content_hash;  // SHA-256 of the listed bytes, as the manifest lists them
    std::uint64_t size_bytes = 0;
    Timestamp listed_at;  // when the manifest listing them landed, by the store's clock

    bool operator==(const OwedPutBack&) const = default;
};

}  // namespace quillset
