/*
 * Holds the checks and error texts that credential stores share, independent of where the secrets
 * are kept. An entry check covers service and account, a second check covers the secret, and both
 * report through map_keyring_error, so every refusal has the same code and a context in front.
 * Nothing here touches a keyring.
 */
#include "core/platform/credential_store.hpp"

#include <array>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "core/common/unicode.hpp"

namespace quillset {

namespace {

constexpr std::size_t kMaxUserBytes = 513;
constexpr std::size_t kMaxTargetBytes = 32767;
// Two bytes per UTF-16 code unit, so 2560 bytes are 1280 units.
constexpr std::size_t kMaxSecretUtf16Bytes = 2560;

constexpr std::array<std::string_view, 8> kSecretServiceMarkers = {
    "dbus", "D-Bus", "org.freedesktop.secrets", "SecretService", "No such interface", "PlatformFailure",
    "Cannot connect", "ZBus",
};

AppError too_long(std::string_view context, std::string_view attribute, std::size_t limit) {
    return map_keyring_error(context,
                             fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit));
}

// Counts from lead bytes alone, so the text must already be valid UTF-8. For "é🔑" it adds 1 for
// the two-byte letter and 2 for the four-byte one: 3 units.
std::size_t utf16_units(std::string_view utf8) {
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) continue;   // continuation byte
        units += (byte >= 0xF0) ? 2 : 1;       // four-byte sequences need a surrogate pair
    }
    return units;
}

}  // namespace

AppError map_keyring_error(std::string_view context, std::string_view description) {
    // A case-sensitive substring search; one marker anywhere in the description is enough.
    for (const auto marker : kSecretServiceMarkers) {
        if (description.find(marker) != std::string_view::npos) {
            return {ErrorCode::SecurityViolation,
                    fmt::format("{}: Linux Secret Service / D-Bus daemon is unavailable. Please ensure a Secret "
                                "Service provider (such as gnome-keyring or ksecretservice) is running. Plaintext "
                                "fallback is forbidden for security. Details: {}",
                                context, description)};
        }
    }
    return {ErrorCode::SecurityViolation, fmt::format("{}: {}", context, description)};
}

Result<void> check_credential_entry(std::string_view service, std::string_view account) {
    // The Secret Service takes C strings: an embedded NUL would name another entry.
    if (account.find('\0') != std::string_view::npos || service.find('\0') != std::string_view::npos) {
        return fail(map_keyring_error(kKeyringEntryContext, "Attribute 'user' or 'target' contains a NUL character"));
    }
    if (account.size() > kMaxUserBytes) {
        return fail(too_long(kKeyringEntryContext, "user", kMaxUserBytes));
    }
    // The 1 is the dot that joins the two names. An account of 513 bytes leaves 32253 for the
    // service.
    if (account.size() + 1 + service.size() > kMaxTargetBytes) {
        return fail(too_long(kKeyringEntryContext, "target", kMaxTargetBytes));
    }
    return {};
}

Result<void> check_credential_secret(std::string_view secret) {
    // Must come first, because utf16_units relies on well-formed sequences.
    if (!unicode::is_valid_utf8(secret)) {
        return fail(map_keyring_error(kKeyringStoreContext, "Data is not UTF-8 encoded"));
    }
    if (utf16_units(secret) * 2 > kMaxSecretUtf16Bytes) {
        return fail(too_long(kKeyringStoreContext, "password encoded as UTF-16", kMaxSecretUtf16Bytes));
    }
    return {};
}

void wipe_secret(std::string& text) {
    if (!text.empty()) {
        // A plain memset before the release could be optimized away as a dead store. This has to
        // run before clear(), which sets the size to 0.
        OPENSSL_cleanse(text.data(), text.size());
    }
    text.clear();
}

}  // namespace quillset
