#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace quillset {

// The kinds of failure. The order is internal and never written anywhere.
enum class ErrorCode : std::uint8_t {
    DatabaseError,
    MigrationError,
    IoError,
    SecurityViolation,
    ConfigError,
    ValidationError,
    ProviderError,
    NotFound,
    ConflictError,
    SerializationError,
    InternalError,
    UnsupportedFormat,
    StaleRemoteError,
};

inline constexpr int kErrorCodeCount = 13;

// "ValidationError": used by the one-line text form.
std::string_view error_code_display_name(ErrorCode code);
// "VALIDATION_ERROR": used by the JSON form.
std::string_view error_code_wire_text(ErrorCode code);

struct AppError {
    ErrorCode code;
    std::string message;
    // Absent and present-but-empty are different values.
    std::optional<std::string> details;

    AppError(ErrorCode code, std::string message, std::optional<std::string> details = std::nullopt)
        : code(code), message(std::move(message)), details(std::move(details)) {}

    static AppError validation(std::string message);
    static AppError provider(std::string message);
    static AppError conflict(std::string message);

    // Conversions from foreign failures keep the cause's text as details.
    static AppError from_sqlite_error(std::string driver_text);
    static AppError from_io_error(const std::error_code& error);
    static AppError from_io_error_text(std::string os_text);
    static AppError from_json_error(std::string reader_text);

    // "[Kind] message (details: ...)".
    std::string to_string() const;
    // The debugging form: AppError { code: ..., message: ..., details: ... }.
    std::string debug_string() const;
    // {"code", "details"?, "message"}: keys sorted, details left out when absent.
    nlohmann::json serialize() const;

    bool operator==(const AppError&) const = default;
};

template <typename T>
using Result = std::expected<T, AppError>;

// Shorthand for returning a failure: `return fail(AppError::validation("..."));`
inline std::unexpected<AppError> fail(AppError error) { return std::unexpected<AppError>(std::move(error)); }
inline std::unexpected<AppError> fail(ErrorCode code, std::string message,
                                      std::optional<std::string> details = std::nullopt) {
    return std::unexpected<AppError>(AppError(code, std::move(message), std::move(details)));
}

}  // namespace quillset
