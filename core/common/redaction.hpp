#pragma once

#include <string>
#include <string_view>

namespace quillset {

// Token shapes (GitHub, Google and Dropbox tokens, bearer and token values,
// private-key blocks) become "[REDACTED]", and so do the values of
// secret-named key/value pairs ("password=...", "\"refresh_token\":\"...\"").
std::string redact_log_text(std::string_view text);

// The user's home folder (HOME, USERPROFILE) and any "/home/<user>",
// "/Users/<user>" or "<drive>:\Users\<user>" prefix become "~".
std::string replace_home_paths(std::string_view text);

// The redaction of notification bodies: short GitHub token prefixes and
// bearer values from ten characters on, plus every token shape of
// `redact_log_text`. Key/value pairs are left as they are.
std::string redact_secrets(std::string_view text);

}  // namespace quillset
