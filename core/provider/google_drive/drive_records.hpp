#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/common/json/record.hpp"

namespace quillset {

// A Drive number field that may come as a JSON string or number: a string is
// kept as it is, an integer as its digits, any other number as the JSON
// writer prints it ("1000.0"), true, false, arrays and objects as compact JSON.
struct LenientText {
    std::string text;

    bool operator==(const LenientText&) const = default;
};

// One file or folder of Google Drive as the v3 interface answers it. Only
// `id` and `name` are required; the rest is whatever the request's `fields`
// asked for.
struct DriveFile {
    std::string id;
    std::string name;
    std::optional<std::string> mimeType{};
    std::optional<std::vector<std::string>> parents{};
    std::optional<std::string> etag{};
    std::optional<LenientText> version{};
    std::optional<std::string> md5Checksum{};
    std::optional<std::string> headRevisionId{};
    std::optional<std::string> createdTime{};
    std::optional<std::string> modifiedTime{};
    std::optional<LenientText> size{};
    std::optional<bool> trashed{};

    static const json::Record<DriveFile>& json_record();
    bool operator==(const DriveFile&) const = default;
};

// One stored version of a file's content.
struct DriveRevision {
    std::string id;
    std::optional<std::string> md5Checksum{};

    static const json::Record<DriveRevision>& json_record();
    bool operator==(const DriveRevision&) const = default;
};

struct DriveRevisionList {
    std::vector<DriveRevision> revisions;
    std::optional<std::string> nextPageToken;

    static const json::Record<DriveRevisionList>& json_record();
    bool operator==(const DriveRevisionList&) const = default;
};

// One page of a file listing.
struct DriveFileList {
    std::vector<DriveFile> files;
    std::optional<std::string> nextPageToken;

    static const json::Record<DriveFileList>& json_record();
    bool operator==(const DriveFileList&) const = default;
};

// One entry of the changes feed: a file that changed, its state now (none
// when it was removed for good or the app lost sight of it).
struct DriveChange {
    std::string fileId;
    bool removed = false;
    std::optional<DriveFile> file{};

    static const json::Record<DriveChange>& json_record();
    bool operator==(const DriveChange&) const = default;
};

// One page of the changes feed: a next page, or, on the last, where the feed
// goes on from.
struct DriveChangeList {
    std::vector<DriveChange> changes;
    std::optional<std::string> nextPageToken;
    std::optional<std::string> newStartPageToken;

    static const json::Record<DriveChangeList>& json_record();
    bool operator==(const DriveChangeList&) const = default;
};

struct DriveStartPageToken {
    std::string startPageToken;

    static const json::Record<DriveStartPageToken>& json_record();
};

// One entry of `errors` in Google's error answer.
struct GoogleErrorItem {
    std::optional<std::string> domain;
    std::optional<std::string> reason;

    static const json::Record<GoogleErrorItem>& json_record();
};

struct GoogleErrorBody {
    std::vector<GoogleErrorItem> errors;

    static const json::Record<GoogleErrorBody>& json_record();
};

// Google's error answer: {"error":{"code","message","errors":[{"domain","reason","message"}],"status"}}.
struct GoogleErrorAnswer {
    std::optional<GoogleErrorBody> error;

    static const json::Record<GoogleErrorAnswer>& json_record();
};

}  // namespace quillset

namespace quillset::json {

template <>
struct Codec<LenientText> {
    static bool read(Reader& reader, LenientText& out);
    static void write(Writer& writer, const LenientText& value) { writer.string(value.text); }
};

}  // namespace quillset::json
