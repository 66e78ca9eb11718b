#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json/record.hpp"

namespace quillset {

// The "core" window of GET /rate_limit; the other windows are skipped.
struct GitHubRateLimitCore {
    std::uint64_t limit = 0;
    std::uint64_t remaining = 0;
    std::uint64_t reset = 0;
    std::optional<std::uint64_t> used;  // absent in older answers

    static const json::Record<GitHubRateLimitCore>& json_record();
    bool operator==(const GitHubRateLimitCore&) const = default;
};

struct RateLimitResources {
    GitHubRateLimitCore core;

    static const json::Record<RateLimitResources>& json_record();
    bool operator==(const RateLimitResources&) const = default;
};

struct RateLimitResponse {
    RateLimitResources resources;

    static const json::Record<RateLimitResponse>& json_record();
    bool operator==(const RateLimitResponse&) const = default;
};

// The object a reference points at; for a branch, the head commit.
struct GitRefObject {
    std::string sha;
    std::string type;
    std::optional<std::string> url;

    static const json::Record<GitRefObject>& json_record();
    bool operator==(const GitRefObject&) const = default;
};

struct GitRef {
    std::string ref;
    std::optional<std::string> node_id;
    std::optional<std::string> url;
    GitRefObject object;

    static const json::Record<GitRef>& json_record();
    bool operator==(const GitRef&) const = default;
};

struct GitCommitTree {
    std::string sha;
    std::optional<std::string> url;

    static const json::Record<GitCommitTree>& json_record();
    bool operator==(const GitCommitTree&) const = default;
};

struct GitCommitParent {
    std::string sha;

    static const json::Record<GitCommitParent>& json_record();
    bool operator==(const GitCommitParent&) const = default;
};

struct GitCommit {
    std::string sha;
    GitCommitTree tree;
    std::optional<std::string> message;
    // Absent or null: none; an empty array: an empty list.
    std::optional<std::vector<GitCommitParent>> parents;

    static const json::Record<GitCommit>& json_record();
    bool operator==(const GitCommit&) const = default;
};

struct GitTreeItem {
    std::string path;
    std::string mode;  // "100644" for the files the provider writes
    std::string type;
    std::optional<std::string> sha;
    std::optional<std::uint64_t> size;

    static const json::Record<GitTreeItem>& json_record();
    bool operator==(const GitTreeItem&) const = default;
};

struct GitTree {
    std::string sha;
    std::vector<GitTreeItem> tree;
    std::optional<bool> truncated;

    static const json::Record<GitTree>& json_record();
    bool operator==(const GitTree&) const = default;
};

// A blob with its content in the encoding GitHub names.
struct GitBlob {
    std::string sha;
    std::optional<std::uint64_t> size;
    std::string content;
    std::string encoding;

    static const json::Record<GitBlob>& json_record();
    bool operator==(const GitBlob&) const = default;
};

struct CreateBlobResponse {
    std::string sha;
    std::optional<std::string> url;

    static const json::Record<CreateBlobResponse>& json_record();
    bool operator==(const CreateBlobResponse&) const = default;
};

struct CreateTreeResponse {
    std::string sha;

    static const json::Record<CreateTreeResponse>& json_record();
    bool operator==(const CreateTreeResponse&) const = default;
};

struct CreateCommitResponse {
    std::string sha;

    static const json::Record<CreateCommitResponse>& json_record();
    bool operator==(const CreateCommitResponse&) const = default;
};

// The answer of PUT .../contents/<path>; only the new commit is used.
struct CreateFileCommit {
    std::string sha;

    static const json::Record<CreateFileCommit>& json_record();
    bool operator==(const CreateFileCommit&) const = default;
};

struct CreateFileResponse {
    CreateFileCommit commit;

    static const json::Record<CreateFileResponse>& json_record();
    bool operator==(const CreateFileResponse&) const = default;
};

// The body of a GitHub error answer, when it is one: {"message", "documentation_url", ...}.
struct GitHubErrorAnswer {
    std::optional<std::string> message;

    static const json::Record<GitHubErrorAnswer>& json_record();
};

}  // namespace quillset
