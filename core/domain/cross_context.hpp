#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json/enums.hpp"
#include "core/common/json/record.hpp"
#include "core/domain/context_file.hpp"
#include "core/domain/transfer_modes.hpp"

// Copying context files into a project and between projects: the records the
// user interface receives and the pure rules of the copy.
namespace quillset {

// The mode as the sync history writes it: "createnew", "overwrite", "append".
std::string_view copy_mode_activity_text(CopyMode mode);

enum class CopyStatus : std::uint8_t { Success, CollisionDetected };
// "success", "collision_detected".
const json::EnumTexts<CopyStatus>& json_enum_texts(json::EnumTag<CopyStatus>);

// The outcome of copying one file or snippet.
struct CopyResourceResult {
    CopyStatus status = CopyStatus::Success;
    std::optional<std::string> source_path;  // the normalized source, when one was named
    std::string destination_path;            // the normalized relative path, or the absolute path as given
    std::optional<ContextFileContent> created_file;  // absent on collision
    std::optional<std::string> existing_content;     // only on collision
    std::string message;

    static const json::Record<CopyResourceResult>& json_record();

    bool operator==(const CopyResourceResult&) const = default;
};

// The outcome of copying a folder of context files into another project.
struct CopyFolderResult {
    std::string source_folder;
    std::string target_folder;
    std::string target_project_path;
    std::uint64_t files_copied = 0;
    std::uint64_t files_skipped = 0;
    std::vector<std::string> copied_files;   // in the order written
    std::vector<std::string> skipped_files;  // in walk order
    std::string message;

    static const json::Record<CopyFolderResult>& json_record();

    bool operator==(const CopyFolderResult&) const = default;
};

inline constexpr std::string_view kCopySucceededMessage = "Context file copied and enrolled successfully";
inline constexpr std::string_view kCopyCollisionMessage = "Destination file already exists on disk";

// What append mode writes: the existing text, a blank line, the trimmed
// addition and one line feed; over blank existing text only the addition and
// its line feed.
std::string join_appended_content(std::string_view existing, std::string_view addition);

// The history line of a single-file copy, decided by the mode alone.
std::string copy_resource_summary(const std::optional<std::string>& source_label, std::string_view destination_label,
                                  CopyMode mode);

}  // namespace quillset
