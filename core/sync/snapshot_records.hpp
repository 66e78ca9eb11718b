#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillset {

// One path in one of a project's three snapshots. No content hash means the
// path is absent on that side.
struct SnapshotEntry {
    std::string relative_path;
    std::optional<std::string> content_hash{};
    std::optional<std::uint64_t> size_bytes{};
    std::optional<std::string> remote_version_id{};
    std::optional<std::string> origin{};  // where a remote resource came from

    bool operator==(const SnapshotEntry&) const = default;
};

// What both sides held after the last sync (base), what is on disk (local) and
// what the cloud copy lists (remote), with the revision the base belongs to.
struct SyncSnapshots {
    std::vector<SnapshotEntry> base;    // by relative path
    std::vector<SnapshotEntry> local;   // by relative path
    std::vector<SnapshotEntry> remote;  // in manifest order; a copy of the base without a manifest
    std::optional<std::string> base_remote_version;

    bool operator==(const SyncSnapshots&) const = default;
};

}  // namespace quillset
