#include "core/domain/cross_context.hpp"

#include <fmt/format.h>

#include "core/common/unicode.hpp"

namespace quillset {

std::string_view copy_mode_activity_text(CopyMode mode) {
    switch (mode) {
        case CopyMode::CreateNew: return "createnew";
        case CopyMode::Overwrite: return "overwrite";
        case CopyMode::Append: return "append";
    }
    return "createnew";
}

const json::EnumTexts<CopyStatus>& json_enum_texts(json::EnumTag<CopyStatus>) {
    static const json::EnumTexts<CopyStatus> texts(
        {{CopyStatus::Success, "success"}, {CopyStatus::CollisionDetected, "collision_detected"}});
    return texts;
}

std::string join_appended_content(std::string_view existing, std::string_view addition) {
    const std::string_view trimmed = unicode::trim(addition);
    std::string joined;
    if (!unicode::trim(existing).empty()) {
        joined = existing;
        if (!joined.ends_with('\n')) joined += '\n';
        if (!joined.ends_with("\n\n")) joined += '\n';
    }
    joined += trimmed;
    joined += '\n';
    return joined;
}

std::string copy_resource_summary(const std::optional<std::string>& source_label, std::string_view destination_label,
                                  CopyMode mode) {
    if (!source_label) {
        if (mode == CopyMode::Append) return fmt::format("Appended context snippet to '{}'", destination_label);
        return fmt::format("Created context file '{}' from snippet", destination_label);
    }
    switch (mode) {
        case CopyMode::CreateNew:
            return fmt::format("Copied context file from '{}' to '{}'", *source_label, destination_label);
        case CopyMode::Overwrite:
            return fmt::format("Overwrote context file '{}' from '{}'", destination_label, *source_label);
        case CopyMode::Append:
            return fmt::format("Appended context from '{}' to '{}'", *source_label, destination_label);
    }
    return {};
}

}  // namespace quillset
