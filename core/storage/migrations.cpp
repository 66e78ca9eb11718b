#include "core/storage/migrations.hpp"

namespace quillset {

namespace {

constexpr std::string_view kInitialSchema = R"sql(
CREATE TABLE IF NOT EXISTS _schema_migrations (
    version INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    applied_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS projects (
    id TEXT PRIMARY KEY NOT NULL,
    canonical_identity TEXT,
    local_path TEXT NOT NULL,
    storage_connection_id TEXT,
    sync_policy TEXT NOT NULL DEFAULT 'manual',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS tracked_contexts (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    relative_path TEXT NOT NULL,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS file_states (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    relative_path TEXT NOT NULL,
    current_local_hash TEXT,
    base_hash TEXT,
    remote_version_id TEXT,
    last_sync_timestamp TEXT,
    updated_at TEXT NOT NULL,
    UNIQUE(project_id, relative_path)
);

CREATE TABLE IF NOT EXISTS pending_changes (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    relative_path TEXT NOT NULL,
    change_type TEXT NOT NULL,
    content_hash TEXT,
    detected_at TEXT NOT NULL,
    retry_count INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS sync_activities (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT REFERENCES projects(id) ON DELETE SET NULL,
    status TEXT NOT NULL,
    summary TEXT NOT NULL,
    details_json TEXT,
    created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS app_metadata (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_tracked_contexts_project ON tracked_contexts(project_id);
CREATE INDEX IF NOT EXISTS idx_file_states_project ON file_states(project_id);
CREATE INDEX IF NOT EXISTS idx_pending_changes_project ON pending_changes(project_id);
CREATE INDEX IF NOT EXISTS idx_sync_activities_project ON sync_activities(project_id);
)sql";

constexpr std::string_view kDomainEntities = R"sql(
CREATE TABLE IF NOT EXISTS devices (
    id TEXT PRIMARY KEY NOT NULL,
    device_name TEXT NOT NULL,
    os_type TEXT NOT NULL,
    app_version TEXT NOT NULL,
    created_at TEXT NOT NULL,
    last_active_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS storage_connections (
    id TEXT PRIMARY KEY NOT NULL,
    provider_type TEXT NOT NULL,
    account_name TEXT,
    destination_path TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS shortcut_settings (
    id TEXT PRIMARY KEY NOT NULL,
    action_id TEXT UNIQUE NOT NULL,
    key_combination TEXT NOT NULL,
    scope TEXT NOT NULL DEFAULT 'app',
    is_enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS context_resources (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    relative_path TEXT NOT NULL,
    resource_type TEXT NOT NULL DEFAULT 'file',
    content_hash TEXT,
    size_bytes INTEGER,
    is_active INTEGER NOT NULL DEFAULT 1,
    metadata_json TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE(project_id, relative_path)
);

CREATE INDEX IF NOT EXISTS idx_devices_last_active ON devices(last_active_at);
CREATE INDEX IF NOT EXISTS idx_storage_connections_active ON storage_connections(is_active);
CREATE INDEX IF NOT EXISTS idx_shortcut_settings_action ON shortcut_settings(action_id);
CREATE INDEX IF NOT EXISTS idx_context_resources_project ON context_resources(project_id);
)sql";

constexpr std::string_view kPauseControls = R"sql(
ALTER TABLE projects ADD COLUMN paused_until TEXT;
ALTER TABLE projects ADD COLUMN sync_enabled INTEGER NOT NULL DEFAULT 1;
)sql";

// Lets local_path be NULL (cloud-only workspaces) and adds the display name.
// Runs with foreign keys off, so dropping the old table touches no child row.
constexpr std::string_view kCloudWorkspaces = R"sql(
CREATE TABLE IF NOT EXISTS projects_new (
    id TEXT PRIMARY KEY NOT NULL,
    canonical_identity TEXT,
    local_path TEXT,
    storage_connection_id TEXT,
    sync_policy TEXT NOT NULL DEFAULT 'manual',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    paused_until TEXT,
    sync_enabled INTEGER NOT NULL DEFAULT 1,
    name TEXT
);

INSERT INTO projects_new (id, canonical_identity, local_path, storage_connection_id, sync_policy,
                          created_at, updated_at, paused_until, sync_enabled, name)
SELECT id, canonical_identity, local_path, storage_connection_id, sync_policy,
       created_at, updated_at, paused_until, sync_enabled, NULL
FROM projects;

DROP TABLE projects;

ALTER TABLE projects_new RENAME TO projects;
)sql";

constexpr std::string_view kProviderMetadata = R"sql(
ALTER TABLE file_states ADD COLUMN provider_metadata_json TEXT;
)sql";

constexpr std::string_view kRemoteIngestPolicy = R"sql(
ALTER TABLE projects ADD COLUMN remote_ingest_policy TEXT NOT NULL DEFAULT 'prompt_always';
)sql";

constexpr std::string_view kPromptAlwaysDefault = R"sql(
UPDATE projects SET remote_ingest_policy = 'prompt_always'
WHERE remote_ingest_policy = 'apply_to_local' OR remote_ingest_policy IS NULL;
)sql";

constexpr std::string_view kReconciliationDecisions = R"sql(
CREATE TABLE IF NOT EXISTS reconciliation_decisions (
    id TEXT PRIMARY KEY NOT NULL,
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    storage_connection_id TEXT,
    remote_destination TEXT,
    relative_path TEXT NOT NULL,
    decision_type TEXT NOT NULL,
    base_hash TEXT,
    local_hash TEXT,
    remote_hash TEXT,
    remote_version_id TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    is_active INTEGER NOT NULL DEFAULT 1,
    UNIQUE(project_id, relative_path)
);

CREATE INDEX IF NOT EXISTS idx_reconciliation_decisions_project ON reconciliation_decisions(project_id);
)sql";

// One row per (project, path), so writing a path's row finds it through the
// index instead of reading every row of the project. Of duplicates the oldest
// row stays, active when any of them was (readers took any active row as
// tracking the path).
constexpr std::string_view kTrackedContextsUnique = R"sql(
UPDATE tracked_contexts SET is_active = 1
WHERE is_active = 0
  AND (project_id, relative_path) IN (SELECT project_id, relative_path FROM tracked_contexts WHERE is_active <> 0);

DELETE FROM tracked_contexts
WHERE rowid IN (
    SELECT rowid FROM (
        SELECT rowid, ROW_NUMBER() OVER (PARTITION BY project_id, relative_path ORDER BY created_at, rowid) AS rank
        FROM tracked_contexts)
    WHERE rank > 1);

CREATE UNIQUE INDEX IF NOT EXISTS idx_tracked_contexts_project_path ON tracked_contexts(project_id, relative_path);
)sql";

// What identifies the bytes a file was last hashed from, with that hash, so a
// scan can skip reading a file that has not changed since. A cache: any row
// may lack it, and it is never the file's synchronized state.
constexpr std::string_view kFileFingerprints = R"sql(
ALTER TABLE file_states ADD COLUMN fingerprint_size INTEGER;
ALTER TABLE file_states ADD COLUMN fingerprint_mtime_ns INTEGER;
ALTER TABLE file_states ADD COLUMN fingerprint_ctime_ns INTEGER;
ALTER TABLE file_states ADD COLUMN fingerprint_inode INTEGER;
ALTER TABLE file_states ADD COLUMN fingerprint_device INTEGER;
ALTER TABLE file_states ADD COLUMN fingerprint_hashed_at_ns INTEGER;
ALTER TABLE file_states ADD COLUMN fingerprint_hash TEXT;
ALTER TABLE file_states ADD COLUMN fingerprint_binary INTEGER;
)sql";

// Files this device's batches sent that a failed batch may have left in the
// store with no manifest listing them, kept until a later sync finds them
// listed, gone, changed or removed. Written before the batch goes out.
constexpr std::string_view kUnlistedUploads = R"sql(
CREATE TABLE IF NOT EXISTS unlisted_uploads (
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    storage_connection_id TEXT NOT NULL,
    relative_path TEXT NOT NULL,
    content_hash TEXT NOT NULL,
    sent_at TEXT NOT NULL,
    PRIMARY KEY (project_id, storage_connection_id, relative_path, content_hash)
);
)sql";

// The conflicts a halted sync met, per project and path, kept until a sync of
// the project completes or the path's conflict is resolved: the history can be
// cleared, and other work adds success lines to it that settle nothing. An
// existing database keeps, from its history, each path's latest halt with no
// success after it.
constexpr std::string_view kStandingConflicts = R"sql(
CREATE TABLE IF NOT EXISTS standing_conflicts (
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    relative_path TEXT NOT NULL,
    conflict_json TEXT NOT NULL,
    halted_at TEXT NOT NULL,
    PRIMARY KEY (project_id, relative_path)
);

INSERT OR IGNORE INTO standing_conflicts (project_id, relative_path, conflict_json, halted_at)
SELECT project_id, relative_path, conflict_json, halted_at FROM (
    SELECT halt.project_id AS project_id,
           json_extract(listed.value, '$.relativePath') AS relative_path,
           listed.value AS conflict_json,
           halt.created_at AS halted_at,
           ROW_NUMBER() OVER (PARTITION BY halt.project_id, json_extract(listed.value, '$.relativePath')
                              ORDER BY halt.created_at DESC, halt.rowid DESC) AS rank
    FROM sync_activities AS halt,
         json_each(CASE WHEN json_valid(halt.details_json) THEN halt.details_json ELSE '[]' END) AS listed
    WHERE halt.status = 'conflict'
      AND halt.project_id IN (SELECT id FROM projects)
      AND CASE WHEN json_valid(halt.details_json) THEN json_type(halt.details_json) END = 'array'
      AND listed.type = 'object'
      AND json_type(listed.value, '$.relativePath') = 'text'
      AND NOT EXISTS (SELECT 1 FROM sync_activities AS later
                      WHERE later.project_id = halt.project_id AND later.status = 'success'
                        AND later.created_at > halt.created_at))
WHERE rank = 1;
)sql";

// Bytes a committed manifest of this device lists that the store may not
// hold: another device wrote over them before the manifest landed, and
// putting them back failed. One per project, store and path, kept until a
// later sync puts them back or finds the path moved on.
constexpr std::string_view kOwedPutBacks = R"sql(
CREATE TABLE IF NOT EXISTS owed_put_backs (
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    storage_connection_id TEXT NOT NULL,
    relative_path TEXT NOT NULL,
    content_hash TEXT NOT NULL,
    size_bytes INTEGER NOT NULL,
    listed_at TEXT NOT NULL,
    PRIMARY KEY (project_id, storage_connection_id, relative_path)
);
)sql";

// The paths whose incoming change a sync held back for the user's review, per
// project, kept until a sync of the project completes or the change is taken
// in: copies, ingests, rebuilds and clearing the history add or remove
// success lines that settle nothing. An existing database keeps, from its
// history, the paths of each project's latest review with no success after it.
constexpr std::string_view kStandingReviews = R"sql(
CREATE TABLE IF NOT EXISTS standing_reviews (
    project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    relative_path TEXT NOT NULL,
    held_at TEXT NOT NULL,
    PRIMARY KEY (project_id, relative_path)
);

INSERT OR IGNORE INTO standing_reviews (project_id, relative_path, held_at)
SELECT review.project_id, listed.value, review.created_at
FROM (
    SELECT project_id, details_json, created_at,
           ROW_NUMBER() OVER (PARTITION BY project_id ORDER BY created_at DESC, rowid DESC) AS rank
    FROM sync_activities
    WHERE status = 'success' AND instr(summary, 'awaiting user review') > 0
      AND project_id IN (SELECT id FROM projects)) AS review,
     json_each(CASE WHEN json_valid(review.details_json) AND json_type(review.details_json) = 'array'
                    THEN review.details_json ELSE '[]' END) AS listed
WHERE review.rank = 1
  AND listed.type = 'text'
  AND NOT EXISTS (SELECT 1 FROM sync_activities AS later
                  WHERE later.project_id = review.project_id AND later.status = 'success'
                    AND later.created_at > review.created_at);
)sql";

// What each store answered at this device's last look at a project, per
// storage connection and project key: where its feed of changes stood, and
// per file the store's own marks of its bytes with the hash they hold, so the
// next look asks only what moved.
constexpr std::string_view kStoreLooks = R"sql(
CREATE TABLE IF NOT EXISTS store_looks (
    storage_connection_id TEXT NOT NULL REFERENCES storage_connections(id) ON DELETE CASCADE,
    project_key TEXT NOT NULL,
    position TEXT NOT NULL,
    PRIMARY KEY (storage_connection_id, project_key)
);

CREATE TABLE IF NOT EXISTS store_look_files (
    storage_connection_id TEXT NOT NULL,
    project_key TEXT NOT NULL,
    relative_path TEXT NOT NULL,
    marks TEXT NOT NULL,
    content_hash TEXT NOT NULL,
    size_bytes INTEGER NOT NULL,
    written_at TEXT,
    listed_hash TEXT NOT NULL,
    listed_since TEXT,
    PRIMARY KEY (storage_connection_id, project_key, relative_path),
    FOREIGN KEY (storage_connection_id, project_key)
        REFERENCES store_looks(storage_connection_id, project_key) ON DELETE CASCADE
);
)sql";

}  // namespace

const std::array<Migration, 15> MIGRATIONS{{
    {"0001_initial_schema", 1, kInitialSchema},
    {"0002_domain_entities_and_resources", 2, kDomainEntities},
    {"0003_sync_scheduler_and_pause_controls", 3, kPauseControls},
    {"0004_cloud_workspaces_and_metadata", 4, kCloudWorkspaces, true},
    {"0005_canonical_sync_state_and_metadata", 5, kProviderMetadata},
    {"0006_remote_ingest_policy", 6, kRemoteIngestPolicy},
    {"0007_remote_ingest_policy_prompt_always_default", 7, kPromptAlwaysDefault},
    {"0008_reconciliation_decisions", 8, kReconciliationDecisions},
    {"0009_tracked_contexts_unique_path", 9, kTrackedContextsUnique},
    {"0010_file_state_fingerprints", 10, kFileFingerprints},
    {"0011_unlisted_uploads", 11, kUnlistedUploads},
    {"0012_standing_conflicts", 12, kStandingConflicts},
    {"0013_owed_put_backs", 13, kOwedPutBacks},
    {"0014_standing_reviews", 14, kStandingReviews},
    {"0015_store_looks", 15, kStoreLooks},
}};

}  // namespace quillset
