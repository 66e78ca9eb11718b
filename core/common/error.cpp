#include "core/common/error.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/common/unicode.hpp"

namespace quillset {

namespace {

struct CodeTexts {
    std::string_view display;
    std::string_view wire;
};

constexpr std::array<CodeTexts, kErrorCodeCount> kCodeTexts{{
    {"DatabaseError", "DATABASE_ERROR"},
    {"MigrationError", "MIGRATION_ERROR"},
    {"IoError", "IO_ERROR"},
    {"SecurityViolation", "SECURITY_VIOLATION"},
    {"ConfigError", "CONFIG_ERROR"},
    {"ValidationError", "VALIDATION_ERROR"},
    {"ProviderError", "PROVIDER_ERROR"},
    {"NotFound", "NOT_FOUND"},
    {"ConflictError", "CONFLICT_ERROR"},
    {"SerializationError", "SERIALIZATION_ERROR"},
    {"InternalError", "INTERNAL_ERROR"},
    {"UnsupportedFormat", "UNSUPPORTED_FORMAT"},
    {"StaleRemoteError", "STALE_REMOTE_ERROR"},
}};

}  // namespace

std::string_view error_code_display_name(ErrorCode code) {
    return kCodeTexts[static_cast<std::size_t>(code)].display;
}

std::string_view error_code_wire_text(ErrorCode code) {
    return kCodeTexts[static_cast<std::size_t>(code)].wire;
}

AppError AppError::validation(std::string message) { return {ErrorCode::ValidationError, std::move(message)}; }
AppError AppError::provider(std::string message) { return {ErrorCode::ProviderError, std::move(message)}; }
AppError AppError::conflict(std::string message) { return {ErrorCode::ConflictError, std::move(message)}; }

AppError AppError::from_sqlite_error(std::string driver_text) {
    return {ErrorCode::DatabaseError, "SQLite operation failed", std::move(driver_text)};
}

AppError AppError::from_io_error(const std::error_code& error) { return from_io_error_text(error.message()); }

AppError AppError::from_io_error_text(std::string os_text) {
    return {ErrorCode::IoError, "Filesystem I/O operation failed", std::move(os_text)};
}

AppError AppError::from_json_error(std::string reader_text) {
    return {ErrorCode::SerializationError, "JSON serialization / deserialization failed", std::move(reader_text)};
}

std::string AppError::to_string() const {
    std::string text = fmt::format("[{}] {}", error_code_display_name(code), message);
    if (details) {
        text += fmt::format(" (details: {})", *details);
    }
    return text;
}

std::string AppError::debug_string() const {
    return fmt::format("AppError {{ code: {}, message: {:?}, details: {} }}", error_code_display_name(code),
                       message, details ? fmt::format("Some({:?})", *details) : std::string("None"));
}

nlohmann::json AppError::serialize() const {
    // nlohmann::json objects keep their keys sorted: code, details, message.
    nlohmann::json object = nlohmann::json::object();
    object["code"] = error_code_wire_text(code);
    object["message"] = message;
    if (details) {
        object["details"] = *details;
    }
    return object;
}

}  // namespace quillset
