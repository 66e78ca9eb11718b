#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillset {

// What a Dropbox error answer says, read from its documented fields. Route
// errors (HTTP 409) and authentication errors (401) come as
// {"error_summary": ..., "error": <union>}; a rate limit (429) as
// {"error_summary": ..., "error": {"reason": {".tag": ...}, "retry_after": n}}.
struct DropboxErrorAnswer {
    // error[".tag"]: the route's union ("path", "path_lookup", "path_write",
    // "too_many_write_operations") or the AuthError ("expired_access_token",
    // "missing_scope", ...). Empty for a rate limit, whose error has no tag.
    std::string tag;
    // The union below it: error[<tag>][".tag"] (a LookupError or WriteError),
    // else error["reason"][".tag"] (the WriteError of UploadWriteFailed, the
    // reason of RateLimitError).
    std::string reason;
    // One level further: the kind of a write conflict ("file", "folder", "file_ancestor").
    std::string detail;
    // TokenScopeError's "required_scope" of a missing_scope.
    std::string required_scope;
    // RateLimitError's "retry_after", in seconds.
    std::optional<std::uint64_t> retry_after;

    // Dropbox asks for the request again: its write lock on the account is contended.
    bool too_many_write_operations() const;
};

// None for a body that is not a JSON object holding an "error" object (Dropbox
// answers bad input, and some rate limits, in plain text).
std::optional<DropboxErrorAnswer> read_dropbox_error(std::string_view body);

}  // namespace quillset
