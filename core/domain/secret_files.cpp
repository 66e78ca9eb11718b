/*
 * Sorts a path into secret, template of a secret or neither, by comparing its lower-cased file
 * name with fixed endings, beginnings, whole names and key words. The template test runs before
 * the secret test, because a name can pass both.
 */
#include "core/domain/secret_files.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/common/unicode.hpp"

namespace quillset {

namespace {

bool ends_with_any(std::string_view name, std::initializer_list<std::string_view> suffixes) {
    return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return name.ends_with(s); });
}
bool starts_with_any(std::string_view name, std::initializer_list<std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return name.starts_with(p); });
}
bool contains_any(std::string_view name, std::initializer_list<std::string_view> parts) {
    return std::any_of(parts.begin(), parts.end(),
                       [&](std::string_view part) { return name.find(part) != std::string_view::npos; });
}

// The last segment, lower-cased.
std::string lower_file_name(std::string_view path) {
    // Both separators count, whatever the platform. A path without one is a file name as a whole,
    // and one ending in a separator gives an empty name, which matches nothing.
    const std::size_t slash = path.find_last_of("/\\");
    return unicode::to_lower(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool is_template(std::string_view name) {
    return ends_with_any(name, {".sample", ".example", ".template"}) ||
           contains_any(name, {".sample.", ".example."}) || name.starts_with(".envrc.sample");
}

bool is_secret(std::string_view name) {
    // The ending also catches names such as "prod.env", while the inner ".env." catches
    // ".env.local".
    if (ends_with_any(name, {".env", ".envrc"}) || contains_any(name, {".env."}) || name.starts_with(".envrc.")) {
        return true;
    }
    if (ends_with_any(name, {".pem", ".key", ".p12", ".pfx", ".pkcs12", ".keystore", ".jks"})) return true;
    // Only the beginning counts, so "id_ed25519_work" matches too.
    if (starts_with_any(name, {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"})) return true;
    // These must equal the whole name; the looser forms follow in the condition.
    constexpr std::array<std::string_view, 6> kCredentialNames = {
        "credentials", "credentials.json", "credentials.ini", "secrets.json", "secrets.yaml", "secrets.yml"};
    if (std::find(kCredentialNames.begin(), kCredentialNames.end(), name) != kCredentialNames.end() ||
        name.ends_with(".credentials") || (name.starts_with("service-account") && name.ends_with(".json"))) {
        return true;
    }
    return contains_any(name, {"auth_token", "access_token", "secret_key", "api_key"});
}

}  // namespace

SecretFileMatch is_potential_secret_file(std::string_view relative_path) {
    const std::string name = lower_file_name(relative_path);
    // A template of a secret is reported as such; other templates are judged like any name.
    if (is_template(name) && contains_any(name, {".env", "secret", "token", "credential"})) {
        return SecretFileMatch::SecretTemplate;
    }
    return is_secret(name) ? SecretFileMatch::Secret : SecretFileMatch::NoMatch;
}

}  // namespace quillset
