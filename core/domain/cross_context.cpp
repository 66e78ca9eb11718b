/*
 * Supplies the texts and tables behind copying context files: names for modes and statuses, the
 * text that append mode writes, a summary line per copy, and the JSON layout of both result
 * records. The functions work on their arguments alone and touch no files. The JSON tables are
 * function-local statics, built on first use and then shared by reference.
 */
#include "core/domain/cross_context.hpp"

#include <fmt/format.h>

#include "core/common/unicode.hpp"

namespace quillset {

// The views point at string literals, so callers may keep them. The return after the switch is
// reached only by a value outside the three enumerators, which then reads as "createnew".
std::string_view copy_mode_activity_text(CopyMode mode) {
    switch (mode) {
        case CopyMode::CreateNew: return "createnew";
        case CopyMode::Overwrite: return "overwrite";
        case CopyMode::Append: return "append";
    }
    return "createnew";
}

// The unnamed tag argument only selects the overload for CopyStatus. A new status needs its own
// pair here.
const json::EnumTexts<CopyStatus>& json_enum_texts(json::EnumTag<CopyStatus>) {
    static const json::EnumTexts<CopyStatus> texts(
        {{CopyStatus::Success, "success"}, {CopyStatus::CollisionDetected, "collision_detected"}});
    return texts;
}

std::string join_appended_content(std::string_view existing, std::string_view addition) {
    const std::string_view trimmed = unicode::trim(addition);
    std::string joined;
    // Trimming only decides whether existing text counts as blank; what gets copied is the
    // untrimmed original, so its own spacing survives.
    if (!unicode::trim(existing).empty()) {
        joined = existing;
        // The second check must see the result of the first: "text" gains two line feeds, "text\n"
        // one and "text\n\n" none.
        if (!joined.ends_with('\n')) joined += '\n';
        if (!joined.ends_with("\n\n")) joined += '\n';
    }
    joined += trimmed;
    joined += '\n';
    return joined;
}

std::string copy_resource_summary(const std::optional<std::string>& source_label, std::string_view destination_label,
                                  CopyMode mode) {
    // No source label means the content came from a snippet, so only the destination can be named.
    if (!source_label) {
        if (mode == CopyMode::Append) return fmt::format("Appended context snippet to '{}'", destination_label);
        return fmt::format("Created context file '{}' from snippet", destination_label);
    }
    // The Overwrite text names the destination first, so its arguments are swapped against the
    // other two cases.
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

// Registers as optional the members that depend on the outcome: the source path, the created file
// and the existing content.
const json::Record<CopyResourceResult>& CopyResourceResult::json_record() {
    using T = CopyResourceResult;
    static const auto record = json::Record<T>("CopyResourceResult")
                                   .required("status", &T::status)
                                   .optional("sourcePath", &T::source_path)
                                   .required("destinationPath", &T::destination_path)
                                   .optional("createdFile", &T::created_file)
                                   .optional("existingContent", &T::existing_content)
                                   .required("message", &T::message);
    return record;
}

const json::Record<CopyFolderResult>& CopyFolderResult::json_record() {
    using T = CopyFolderResult;
    static const auto record = json::Record<T>("CopyFolderResult")
                                   .required("sourceFolder", &T::source_folder)
                                   .required("targetFolder", &T::target_folder)
                                   .required("targetProjectPath", &T::target_project_path)
                                   .required("filesCopied", &T::files_copied)
                                   .required("filesSkipped", &T::files_skipped)
                                   .required("copiedFiles", &T::copied_files)
                                   .required("skippedFiles", &T::skipped_files)
                                   .required("message", &T::message);
    return record;
}


}  // namespace quillset
