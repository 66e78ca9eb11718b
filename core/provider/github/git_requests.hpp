#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/common/json/record.hpp"

namespace quillset {

// The request bodies of the Git data interface, written as compact JSON
// with their keys in declared order.

struct CreateBlobRequest {
    std::string content;  // the bytes in base64
    std::string encoding = "base64";

    static const json::Record<CreateBlobRequest>& json_record();
};

struct CreateTreeEntry {
    std::string path;
    std::string mode;
    std::string type;
    // Always written; null removes the path from the base tree.
    std::optional<std::string> sha;

    static const json::Record<CreateTreeEntry>& json_record();
    bool operator==(const CreateTreeEntry&) const = default;
};

struct CreateTreeRequest {
    std::optional<std::string> base_tree;  // left out when absent
    std::vector<CreateTreeEntry> tree;

    static const json::Record<CreateTreeRequest>& json_record();
};

struct CreateCommitRequest {
    std::string message;
    std::string tree;
    std::vector<std::string> parents;  // written as [] when empty

    static const json::Record<CreateCommitRequest>& json_record();
};

struct UpdateRefRequest {
    std::string sha;
    bool force = false;

    static const json::Record<UpdateRefRequest>& json_record();
};

// PUT .../contents/<path>: a new file committed on `branch`.
struct CreateFileRequest {
    std::string message;
    std::string content;  // the bytes in base64
    std::string branch;

    static const json::Record<CreateFileRequest>& json_record();
};

struct CreateRefRequest {
    std::string ref;  // "refs/heads/<branch>"
    std::string sha;

    static const json::Record<CreateRefRequest>& json_record();
};

}  // namespace quillset
