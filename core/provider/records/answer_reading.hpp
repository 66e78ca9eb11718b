#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/common/json/codec.hpp"
#include "core/common/error.hpp"
#include "core/common/redaction.hpp"
#include "core/common/unicode.hpp"
#include "core/provider/http/http_types.hpp"
#include "core/provider/records/drive_about.hpp"
#include "core/provider/records/dropbox_account.hpp"
#include "core/provider/records/github_account.hpp"

namespace quillset {

// Reads a successful GitHub answer as a T. A body that did not arrive whole
// or does not read fails as PROVIDER_ERROR
// "<prefix>: error decoding response body: <cause>".
template <json::Readable T>
Result<T> read_github_answer(const http::HttpResponse& response, std::string_view prefix) {
    const auto bytes = response.bytes();
    if (!bytes) {
        return fail(ErrorCode::ProviderError, fmt::format("{}: error decoding response body: {}", prefix, bytes.error()));
    }
    auto record = json::parse<T>(*bytes);
    if (!record) {
        return fail(ErrorCode::ProviderError,
                    fmt::format("{}: error decoding response body: {}", prefix, record.error().to_string()));
    }
    return std::move(*record);
}

// GET /user/repos: "Failed to parse repositories list: ...".
Result<std::vector<GitHubRepo>> read_repository_list(const http::HttpResponse& response);
// POST /user/repos: "Failed to parse created repository: ...".
Result<GitHubRepo> read_created_repository(const http::HttpResponse& response);

// Reads a successful answer of a Google or Dropbox service as a T; one that
// does not read is SERIALIZATION_ERROR
// "Failed to deserialize <service> response: <reader text>. Body: <body>",
// the body redacted (it can hold tokens and is shown to the user).
template <json::Readable T>
Result<T> read_service_answer(std::string_view body, std::string_view service) {
    auto record = json::parse<T>(body);
    if (record) return std::move(*record);
    return fail(ErrorCode::SerializationError,
                fmt::format("Failed to deserialize {} response: {}. Body: {}", service, record.error().to_string(),
                            redact_log_text(unicode::decode_lossy(body))));
}

template <json::Readable T>
Result<T> read_drive_answer(std::string_view body) {
    return read_service_answer<T>(body, "Google Drive");
}

template <json::Readable T>
Result<T> read_dropbox_answer(std::string_view body) {
    return read_service_answer<T>(body, "Dropbox");
}

// SERIALIZATION_ERROR "Failed to deserialize Google Drive response: <reader text>. Body: <body>",
// the body redacted.
Result<DriveAbout> read_drive_about(std::string_view body);
// SERIALIZATION_ERROR "Failed to deserialize Dropbox response: <reader text>. Body: <body>",
// the body redacted.
Result<DropboxAccount> read_dropbox_account(std::string_view body);

}  // namespace quillset
