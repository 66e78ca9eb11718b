#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/error.hpp"
#include "core/common/file_fingerprint.hpp"
#include "core/common/time.hpp"
#include "core/storage/db.hpp"
#include "core/storage/sqlite.hpp"
#include "core/sync/scan_records.hpp"

namespace quillset {

// Brings a project's context index in line with a scan of its folder: every
// scanned file gets an active resource row without metadata and an active
// tracked row, and the resource and tracked rows of paths the scan no longer
// found are deleted (file states stay, taking the fingerprints the scan
// `learned`). Rows that already say what the scan says are left alone, so a
// scan of an unchanged folder only reads. The writes go in short transactions,
// the lock given up between them; each file's rows share one, and the
// deletions come last. A resource record that cannot be built ends the
// enrolment with its error, keeping the rows written before it; the other
// write failures are dropped, and without a readable resource list nothing is
// pruned.
Result<void> enrol_scanned_resources(DatabaseHandle& db, std::string_view project_id, const ContextScanResult& scan,
                                     const std::vector<std::pair<std::string, FileFingerprint>>& learned,
                                     const Clock& clock);

}  // namespace quillset
