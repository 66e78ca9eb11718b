#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"

namespace quillset {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release{};  // the dot-separated identifiers after "-"
    std::string build{};                     // after "+"; no part of the order
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "MAJOR.MINOR.PATCH" without pre-release or build parts, no leading zeros:
// the form of the program's own version.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

// Any semantic version, with optional "-pre.release" and "+build" parts.
Result<SemanticVersion> parse_release_version(std::string_view text);

// Semantic-version precedence: the build part is ignored, a pre-release comes
// before its release, numeric identifiers compare as numbers and below
// alphanumeric ones, and a longer list of equal leading identifiers is greater.
std::strong_ordering compare_precedence(const SemanticVersion& left, const SemanticVersion& right);

}  // namespace quillset
