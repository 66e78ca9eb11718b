#pragma once

#include <cstdint>

#include "core/common/json/enums.hpp"

namespace quillset {

// How a context file copied into another project meets a file already at its destination.
enum class CopyMode : std::uint8_t { CreateNew, Overwrite, Append };

// Whether a project moved to another storage connection takes its context files along or starts afresh there.
enum class MigrationMode : std::uint8_t { Migrate, StartFresh };

// "create_new", "overwrite", "append".
inline const json::EnumTexts<CopyMode>& json_enum_texts(json::EnumTag<CopyMode>) {
    using enum CopyMode;
    static const json::EnumTexts<CopyMode> texts({{CreateNew, "create_new"}, {Overwrite, "overwrite"}, {Append, "append"}});
    return texts;
}

// "migrate", "start_fresh".
inline const json::EnumTexts<MigrationMode>& json_enum_texts(json::EnumTag<MigrationMode>) {
    using enum MigrationMode;
    static const json::EnumTexts<MigrationMode> texts({{Migrate, "migrate"}, {StartFresh, "start_fresh"}});
    return texts;
}

}  // namespace quillset
