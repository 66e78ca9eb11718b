#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/common/file_fingerprint.hpp"
#include "core/domain/sync_state.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// A project's file states as sync planning reads them, in byte order of the
// path, each with the fingerprint stored beside it. The texts are views into
// one buffer the record owns: valid while it lives, moved or not.
class PlanningFileStates {
public:
    struct State {
        std::string_view relative_path;
        std::optional<std::string_view> current_local_hash;
        std::optional<std::string_view> base_hash;
        std::optional<std::string_view> remote_version_id;
        std::optional<FingerprintView> fingerprint;  // when stored whole
    };

    const std::vector<State>& states() const { return states_; }

private:
    friend struct FileStateRepository;
    std::vector<char> texts_;
    std::vector<State> states_;
};

// The synchronized base of each file in `file_states`, keyed on (project, path).
// The caller holds the database lock.
struct FileStateRepository {
    static Result<std::optional<FileState>> find(sqlite::Connection& connection, std::string_view project_id,
                                                 std::string_view relative_path);
    // In byte order of the path.
    static Result<std::vector<FileState>> list_for_project(sqlite::Connection& connection,
                                                           std::string_view project_id);
    // An existing row for the path keeps its id; every other column takes the
    // record's value, absent ones included.
    static Result<void> upsert(sqlite::Connection& connection, const FileState& state);
    // True when a row was deleted.
    static Result<bool> remove(sqlite::Connection& connection, std::string_view project_id,
                               std::string_view relative_path);

    // One read of what a sync plans from; it fails on exactly the rows `list_for_project` fails on.
    static Result<PlanningFileStates> list_for_planning(sqlite::Connection& connection, std::string_view project_id);

    // The relative paths of the project's file states.
    static Result<std::vector<std::string>> list_paths(sqlite::Connection& connection, std::string_view project_id);
    // The fingerprints stored beside the project's file states, by path. They
    // are kept apart from the records: writing a state leaves its row's
    // fingerprint as it was, and a new row has none.
    static Result<std::unordered_map<std::string, FileFingerprint>> list_fingerprints(sqlite::Connection& connection,
                                                                                      std::string_view project_id);
    // Stores each fingerprint on its path's row; a path without a row is skipped.
    static Result<void> record_fingerprints(sqlite::Connection& connection, std::string_view project_id,
                                            const std::vector<std::pair<std::string, FileFingerprint>>& fingerprints);
    // Drops every fingerprint of the project: its files are read again.
    static Result<void> forget_fingerprints(sqlite::Connection& connection, std::string_view project_id);

    static Result<FileState> map_row(const sqlite::Row& row);
};

}  // namespace quillset
