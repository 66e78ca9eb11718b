#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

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

// Why an operation failed, where a caller decides on it: whether renewing a
// token can help, whether to wait. Set where the error is made; never read
// from the message.
enum class ErrorReason : std::uint8_t {
    Unspecified,
    NoResponse,          // the request got no answer: no connection, TLS failure, time-out
    CredentialRejected,  // the service refused the credential it was sent (HTTP 401); renewing it may help
    ReconnectNeeded,     // the service will not take the credential again (revoked, invalid): only a new sign-in helps
    ScopeMissing,        // the credential lacks a permission the call needs: a new sign-in granting it helps
    AccountSuspended,    // the service suspended the account itself: no credential helps
    RateLimited,         // the service's request allowance is used up: wait, a new credential will not help
    RepositoryEmpty,     // the repository has no commit yet
};

// "ValidationError": used by the one-line text form.
std::string_view error_code_display_name(ErrorCode code);
// "VALIDATION_ERROR": used by the JSON form.
std::string_view error_code_wire_text(ErrorCode code);

struct AppError {
    ErrorCode code;
    std::string message;
    // Absent and present-but-empty are different values.
    std::optional<std::string> details;
    // Not part of the text or JSON forms, nor of equality: errors that read alike are equal.
    ErrorReason reason = ErrorReason::Unspecified;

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

    // `AppError(...).because(ErrorReason::RateLimited)`
    AppError because(ErrorReason why) && {
        reason = why;
        return std::move(*this);
    }

    bool operator==(const AppError& other) const {
        return code == other.code && message == other.message && details == other.details;
    }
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
