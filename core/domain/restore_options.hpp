#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/common/json/enums.hpp"
#include "core/common/json/record.hpp"

namespace quillset {

// What a restore does with one local file that differs from the cloud copy.
enum class RestoreStrategy : std::uint8_t { Overwrite, KeepLocal, BackupLocal };

// "overwrite", "keep_local", "backup_local".
const json::EnumTexts<RestoreStrategy>& json_enum_texts(json::EnumTag<RestoreStrategy>);

// The user's choices for a restore from the cloud copy.
struct RestoreOptions {
    // Divergent files without a strategy of their own are overwritten.
    bool overwrite_divergent = false;
    // By relative path; absent and empty both mean no per-file choices.
    std::optional<std::map<std::string, RestoreStrategy>> strategies;

    // {"overwriteDivergent" (required), "strategies" (object or null)}, or both values in order.
    static const json::Record<RestoreOptions>& json_record();

    bool operator==(const RestoreOptions&) const = default;
};

}  // namespace quillset
