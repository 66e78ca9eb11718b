// test-label: records
#include "core/domain/diagnostics.hpp"

#include <gtest/gtest.h>

namespace quillset {
namespace {

// Compares the complete text, so key order, indentation, nulls and empty lists are all pinned at
// once. A deliberate change to the format has to be made in the expected text too.
TEST(DiagnosticsBundleTest, ExportLayout) {
    DiagnosticsBundle bundle;
    // 1,767,225,600 seconds are 20,454 days of 86,400 seconds after the epoch, which is midnight
    // UTC on 2026-01-01.
    bundle.generated_at = Timestamp::from_unix(1'767'225'600);
    // Filled by position, so the nullopt is commit_hash and 42 is uptime_seconds. Moving fields in
    // the struct would change what this line means.
    bundle.system = {"Quillset", "1.0.0", std::nullopt, "linux", "6.1", "x86_64", "dev-1", "/data", 42};
    bundle.database = {true, "/data/quillset.db", 4096, 8, true, "ok", {{"projects", 2}}, std::nullopt};
    // The nullopt is last_event_at, and "overflow" lands in last_error; a degraded watcher can
    // carry an error without any event.
    bundle.watcher = {WatcherState::Degraded, 1, std::nullopt, "overflow", 3};
    bundle.sanitized_logs = {"line ~"};
    // The project and the details stay unset to show that a nested activity writes null for them
    // too.
    SyncActivity activity;
    activity.id = "a1";
    activity.status = SyncActivityStatus::AlreadySyncing;
    activity.summary = "busy";
    // 250,000,000 nanoseconds are a quarter of a second and come out as ".250Z"; generated_at has
    // no fraction and gets none.
    activity.created_at = Timestamp::from_unix(1'767'225'600, 250'000'000);
    bundle.recent_activities = {activity};

    // provider, projects and pending_changes were never assigned, so this also fixes the output of
    // their defaults. The expected text ends at the closing brace, without a final line feed.
    EXPECT_EQ(bundle.serialize(), R"({
  "generatedAt": "2026-01-01T00:00:00Z",
  "system": {
    "appName": "Quillset",
    "appVersion": "1.0.0",
    "commitHash": null,
    "osType": "linux",
    "osVersion": "6.1",
    "platformArch": "x86_64",
    "deviceId": "dev-1",
    "dataDir": "/data",
    "uptimeSeconds": 42
  },
  "database": {
    "isConnected": true,
    "dbPath": "/data/quillset.db",
    "fileSizeBytes": 4096,
    "schemaVersion": 8,
    "integrityOk": true,
    "integrityMessage": "ok",
    "tableCounts": {
      "projects": 2
    },
    "lastBackupPath": null
  },
  "watcher": {
    "state": "degraded",
    "watchedProjectsCount": 1,
    "lastEventAt": null,
    "lastError": "overflow",
    "pendingQueueCount": 3
  },
  "provider": {
    "hasActiveConnection": false,
    "providerType": null,
    "accountName": null,
    "destinationPath": null,
    "isConnected": false,
    "lastError": null,
    "rateLimitRemaining": null,
    "rateLimitReset": null
  },
  "projects": [],
  "pendingChanges": [],
  "recentActivities": [
    {
      "id": "a1",
      "projectId": null,
      "status": "already_syncing",
      "summary": "busy",
      "detailsJson": null,
      "createdAt": "2026-01-01T00:00:00.250Z"
    }
  ],
  "sanitizedLogs": [
    "line ~"
  ]
})");
}

TEST(DiagnosticsBundleTest, PartsInDeclaredOrder) {
    // The empty local_path must come out as "" while the unset identity beside it becomes null.
    // The counts 1, 2 and 3 differ so that swapped keys would show.
    ProjectDiagnostics project{"p1", "notes", std::nullopt, "", "interval:300s", true, false, 1, 2, 3};
    EXPECT_EQ(json::write_compact(project),
              R"({"id":"p1","name":"notes","canonicalIdentity":null,"localPath":"","syncPolicy":"interval:300s",)"
              R"("syncEnabled":true,"isPaused":false,"trackedContextCount":1,"fileStateCount":2,"pendingChangeCount":3})");
    // 1,000 nanoseconds are one microsecond, so the fraction needs six digits here, where a
    // quarter second takes three.
    PendingChangeSummary change{"c1", "p1", "notes", "a.md", "modify", Timestamp::from_unix(0, 1'000), 2, "failed"};
    EXPECT_EQ(json::write_compact(change),
              R"({"id":"c1","projectId":"p1","projectName":"notes","relativePath":"a.md","changeType":"modify",)"
              R"("detectedAt":"1970-01-01T00:00:00.000001Z","retryCount":2,"status":"failed"})");
    // The opposite of the default provider above: all values are set except last_error.
    ProviderDiagnostics provider{true, "github", "me", "repo", true, std::nullopt, 4999, "2026-01-01T01:00:00Z"};
    EXPECT_EQ(json::write_compact(provider),
              R"({"hasActiveConnection":true,"providerType":"github","accountName":"me","destinationPath":"repo",)"
              R"("isConnected":true,"lastError":null,"rateLimitRemaining":4999,"rateLimitReset":"2026-01-01T01:00:00Z"})");
}

}  // namespace
}  // namespace quillset
