#include "core/platform/context_file_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/common/hashing.hpp"
#include "core/common/posix_file.hpp"
#include "core/common/unicode.hpp"
#include "core/domain/validation.hpp"
#include "core/platform/project_paths.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

AppError io_error(std::string_view what, std::string_view rel, std::error_code error) {
    return {ErrorCode::IoError, fmt::format("{} '{}': {}", what, rel, error.message())};
}

}  // namespace

Result<ContextFileContent> read_context_file_checked(const fs::path& project_root, std::string_view relative_path,
                                                     const std::function<void()>& between_check_and_read) {
    auto target = resolve_safe_project_path(project_root, relative_path);
    if (!target) return fail(std::move(target.error()));
    const std::string as_passed = unicode::decode_lossy(relative_path);
    // Opened once, without blocking, and judged as opened: a named pipe or a
    // device put at the path is refused at once, and every byte read below
    // is of the file judged.
    auto file = open_regular_file(AT_FDCWD, target->native());
    if (!file && (file.error() == std::errc::no_such_file_or_directory || file.error() == std::errc::not_a_directory)) {
        return fail(ErrorCode::NotFound, fmt::format("Context file not found: '{}'", as_passed));
    }
    if (file && !*file) {
        return fail(AppError::validation(fmt::format("Target path is not a regular file: '{}'", as_passed)));
    }
    auto rel = normalize_relative_path(relative_path);
    if (!rel) return fail(std::move(rel.error()));
    if (!file) return fail(io_error("Failed to open file", *rel, file.error()));
    if (between_check_and_read) between_check_and_read();
    const int fd = (*file)->fd.get();
    const std::uint64_t size = (*file)->size;

    ContextFileContent result;
    result.relative_path = *rel;
    result.canonical_path = unicode::decode_lossy(target->native());
    result.size_bytes = size;
    result.resource_type = resource_type_for_path(*rel);
    const auto binary = [&] {
        return fail(ErrorCode::UnsupportedFormat,
                    fmt::format("File '{}' contains binary content and cannot be displayed in the text viewer", *rel));
    };

    if (size > kContextFileReadLimit) {
        auto sample = read_once(fd, kBinarySampleBytes);
        if (!sample) return fail(io_error("Failed to read file", *rel, sample.error()));
        if (looks_binary(*sample)) return binary();
        if (::lseek(fd, 0, SEEK_SET) != 0) return fail(io_error("Failed to read file", *rel, last_system_error()));
        auto hash = hash_open_file_sha256(fd, *target);
        if (!hash) return fail(std::move(hash.error()));
        result.content_hash = std::move(*hash);
        result.is_oversized = true;
        return result;
    }

    auto bytes = read_to_end(fd);
    if (!bytes) return fail(io_error("Failed to read file", *rel, bytes.error()));
    if (looks_binary(std::string_view(*bytes).substr(0, kBinarySampleBytes))) return binary();
    if (!unicode::is_valid_utf8(*bytes)) {
        return fail(ErrorCode::UnsupportedFormat,
                    fmt::format("File '{}' contains non-UTF8 encoding or binary characters", *rel));
    }
    result.content_hash = hash_bytes_sha256(*bytes);
    result.line_count = count_text_lines(*bytes);
    result.char_count = unicode::count_scalars(*bytes);
    result.content = std::move(*bytes);
    return result;
}

}  // namespace quillset
