#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/domain/project.hpp"
#include "core/domain/sync_state.hpp"
#include "testing/fake_clock.hpp"
#include "testing/temp_database.hpp"
#include "testing/temp_dir.hpp"

namespace quillset::testing {

// A registered project with a real folder and a real database, and shortcuts to
// give it files, file states, queued changes, tracked paths and decisions. Every
// record goes through its repository, so the rows are what the app would write.
// Each shortcut throws when the write fails.
class SyncProject {
public:
    SyncProject();

    sqlite::Connection& connection() { return db_.connection(); }
    const Project& project() const { return project_; }
    Project& project() { return project_; }
    const std::filesystem::path& folder() const { return folder_; }
    ManualClock& clock() { return clock_; }

    // Writes a file below the project folder and answers its content hash.
    std::string write(std::string_view relative_path, std::string_view content);

    void add_file_state(std::string_view relative_path, std::optional<std::string> local_hash,
                        std::optional<std::string> base_hash, std::optional<std::string> remote_version = std::nullopt,
                        std::optional<std::string> provider_metadata_json = std::nullopt);
    // Queued one second after the previous one, so the queue's order is the call order.
    void add_pending(std::string_view relative_path, ChangeType change_type, std::optional<std::string> content_hash);
    void track(std::string_view relative_path, bool active = true);
    void decide(std::string_view relative_path, ReconciliationDecisionType type, std::optional<std::string> local_hash,
                std::optional<std::string> remote_hash);

    bool has_file_state(std::string_view relative_path);
    std::int64_t pending_rows(std::string_view relative_path);

private:
    TempDatabase db_;
    TempDir dir_;
    std::filesystem::path folder_;
    ManualClock clock_;
    Project project_;
};

// The SHA-256 text of the bytes, as content hashes are written.
std::string content_hash(std::string_view bytes);

}  // namespace quillset::testing
