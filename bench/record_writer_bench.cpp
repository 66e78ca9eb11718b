// Writing command answers: a scan result of 10,000 resources and a sync plan
// of 10,000 steps, by the record writers against building the same value as
// an ordered nlohmann tree and dumping it. Both sides are checked to give the
// same text before anything is timed.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/common/json/codec.hpp"
#include "core/sync/scan_records.hpp"
#include "core/sync/sync_plan.hpp"

namespace {

using namespace quillset;
using Tree = nlohmann::ordered_json;

// Both fixtures take their size from this one number, so the record writer and the tree face equal
// work. make_plan also copies it into the summary's total of actions.
constexpr int kCount = 10'000;

// An empty optional becomes a JSON null rather than a missing member, so the key keeps its place
// in the text.
Tree optional_text(const std::optional<std::string>& value) { return value ? Tree(*value) : Tree(nullptr); }
Tree optional_count(const std::optional<std::uint64_t>& value) { return value ? Tree(*value) : Tree(nullptr); }

// Builds the value in memory without touching the disk. Everything follows from the index, so each
// call gives the same scan and the two scan benchmarks work on equal input.
ContextScanResult make_scan() {
    ContextScanResult scan;
    scan.project_root = "/home/user/projects/widgets";
    for (int i = 0; i < kCount; ++i) {
        // The accented letter puts non-ASCII text into every path, which the tree's dump() passes
        // through as UTF-8 instead of escaping it.
        const std::string path = fmt::format(".cursor/rules/r\u00e9gle-{:05}.mdc", i);
        ScannedResource resource;
        resource.relative_path = path;
        resource.canonical_path = scan.project_root + "/" + path;
        resource.resource_type = ContextResourceType::rule();
        // The index as 64 hex digits has the length of a SHA-256 digest without hashing anything:
        // 255 gives 62 zeros and then "ff".
        resource.content_hash = fmt::format("{:064x}", i);
        // Sizes run from 1,000 to 10,999, so total_bytes grows by 59,995,000 over the loop.
        resource.size_bytes = 1000u + static_cast<std::uint64_t>(i);
        // Indexes 0, 100, 200 up to 9,900 are marked, so 100 resources get a warning from the next
        // line.
        resource.is_oversized = i % 100 == 0;
        if (resource.is_oversized) resource.warnings.push_back("File exceeds size limit");
        scan.total_bytes += resource.size_bytes;
        scan.resources.push_back(std::move(resource));
    }
    scan.total_files = scan.resources.size();
    scan.warnings.push_back({"big.bin", "oversized", "File exceeds size limit"});
    return scan;
}

// The ordered tree writes its keys in the order they are inserted here, so names and order must
// both match the record writer's. A member added to the written record needs its counterpart at
// the same position, or same_text ends the benchmark with an error.
Tree scan_tree(const ContextScanResult& scan) {
    Tree resources = Tree::array();
    for (const ScannedResource& r : scan.resources) {
        resources.push_back({{"relativePath", r.relative_path},
                             {"canonicalPath", r.canonical_path},
                             {"resourceType", r.resource_type.to_text()},
                             {"contentHash", r.content_hash},
                             {"sizeBytes", r.size_bytes},
                             {"isBinary", r.is_binary},
                             {"isOversized", r.is_oversized},
                             {"warnings", r.warnings}});
    }
    Tree warnings = Tree::array();
    for (const ScanWarning& w : scan.warnings) {
        warnings.push_back({{"path", w.path}, {"warningType", w.warning_type}, {"message", w.message}});
    }
    // The two large arrays are moved in, so the timed tree is not charged for a deep copy of
    // 10,000 resources.
    return {{"projectRoot", scan.project_root},          {"resources", std::move(resources)},
            {"excludedSecrets", scan.excluded_secrets}, {"skippedSymlinks", scan.skipped_symlinks},
            {"warnings", std::move(warnings)},          {"totalFiles", scan.total_files},
            {"totalBytes", scan.total_bytes}};
}

// Deals the steps out by index modulo 3: 3,334 uploads, 3,333 downloads and 3,333 base advances,
// the first kind getting one more because 10,000 leaves a remainder of 1.
SyncPlan make_plan() {
    SyncPlan plan;
    plan.project_id = "5b2e8c1d-7f3a-4e9b-a6c0-d1e2f3a4b5c6";
    plan.base_remote_version = "v41";
    for (int i = 0; i < kCount; ++i) {
        const std::string path = fmt::format("docs/step-{:05}.md", i);
        const std::string hash = fmt::format("{:064x}", i);
        switch (i % 3) {
            case 0:
                // The empty optional gives each upload one null to write.
                plan.uploads.push_back({path, hash, std::nullopt, "v41", 2048u});
                break;
            case 1:
                plan.downloads.push_back({path, hash, hash, "v42", 4096u, std::nullopt});
                break;
            default:
                plan.advance_base.push_back({path, hash, "v41"});
        }
    }
    // Counted after the loop, when the lists are complete; 3,334 + 3,333 + 3,333 matches the
    // total. Counts not named here keep their defaults.
    plan.summary = {.upload_count = plan.uploads.size(),
                    .download_count = plan.downloads.size(),
                    .advance_base_count = plan.advance_base.size(),
                    .total_actions = static_cast<std::uint64_t>(kCount),
                    .is_clean = false};
    // A fixed time rather than the clock keeps the text the same from run to run.
    plan.created_at = Timestamp::parse_rfc3339("2026-03-04T05:06:07.250Z").value();
    return plan;
}

Tree plan_tree(const SyncPlan& plan) {
    Tree uploads = Tree::array();
    for (const PlannedUpload& u : plan.uploads) {
        uploads.push_back({{"relativePath", u.relative_path},
                           {"localHash", u.local_hash},
                           {"baseHash", optional_text(u.base_hash)},
                           {"expectedRemoteVersion", optional_text(u.expected_remote_version)},
                           {"sizeBytes", optional_count(u.size_bytes)}});
    }
    Tree downloads = Tree::array();
    for (const PlannedDownload& d : plan.downloads) {
        // Held in a variable, unlike the uploads, because its last member is conditional.
        Tree step = {{"relativePath", d.relative_path},
                     {"remoteHash", d.remote_hash},
                     {"baseHash", optional_text(d.base_hash)},
                     {"remoteVersionId", optional_text(d.remote_version_id)},
                     {"sizeBytes", optional_count(d.size_bytes)}};
        // Unlike the other optionals, an empty origin is left out altogether instead of written as
        // null. Assigning a new key appends it, so it lands after sizeBytes.
        if (d.origin) step["origin"] = *d.origin;
        downloads.push_back(std::move(step));
    }
    Tree advance = Tree::array();
    for (const PlannedBaseAdvance& a : plan.advance_base) {
        advance.push_back({{"relativePath", a.relative_path},
                           {"newBaseHash", optional_text(a.new_base_hash)},
                           {"remoteVersionId", optional_text(a.remote_version_id)}});
    }
    const SyncPlanSummary& s = plan.summary;
    // The deletions, conflicts and moves are written as fixed empty arrays because make_plan adds
    // none. Giving the fixture any of them means converting them here too.
    return {{"projectId", plan.project_id},
            {"baseRemoteVersion", optional_text(plan.base_remote_version)},
            {"currentRemoteVersion", optional_text(plan.current_remote_version)},
            {"staleRemoteDetected", plan.stale_remote_detected},
            {"uploads", std::move(uploads)},
            {"downloads", std::move(downloads)},
            {"remoteDeletions", Tree::array()},
            {"localDeletions", Tree::array()},
            {"advanceBase", std::move(advance)},
            {"conflicts", Tree::array()},
            {"detectedMoves", Tree::array()},
            {"unchangedCount", plan.unchanged_count},
            {"summary",
             {{"uploadCount", s.upload_count},
              {"downloadCount", s.download_count},
              {"remoteDeleteCount", s.remote_delete_count},
              {"localDeleteCount", s.local_delete_count},
              {"advanceBaseCount", s.advance_base_count},
              {"conflictCount", s.conflict_count},
              {"unchangedCount", s.unchanged_count},
              {"totalActions", s.total_actions},
              {"requiresConfirmation", s.requires_confirmation},
              {"deletionThresholdExceeded", s.deletion_threshold_exceeded},
              {"staleRemoteDetected", s.stale_remote_detected},
              {"isClean", s.is_clean}}},
            {"createdAt", plan.created_at.to_json_text()}};
}

// Compares whole texts, byte for byte; dump() without an indent gives the compact form.
// SkipWithError only marks the run as failed and does not leave the benchmark function, so a
// caller has to return on false.
template <typename T>
bool same_text(benchmark::State& state, const T& value, const Tree& tree) {
    if (json::write_compact(value).value_or("") == tree.dump()) return true;
    state.SkipWithError("the tree does not give the writer's text");
    return false;
}

// The scan and the comparison are finished before the loop starts, so only write_compact is timed.
void BM_ScanResult_RecordWriter(benchmark::State& state) {
    const ContextScanResult scan = make_scan();
    if (!same_text(state, scan, scan_tree(scan))) return;
    for (auto _ : state) benchmark::DoNotOptimize(json::write_compact(scan));
}
BENCHMARK(BM_ScanResult_RecordWriter)->Unit(benchmark::kMillisecond);

void BM_ScanResult_OrderedJsonTree(benchmark::State& state) {
    const ContextScanResult scan = make_scan();
    // The tree is rebuilt on every pass since building it is part of the cost being compared; made
    // once outside, only dump() would be measured.
    for (auto _ : state) benchmark::DoNotOptimize(scan_tree(scan).dump());
}
BENCHMARK(BM_ScanResult_OrderedJsonTree)->Unit(benchmark::kMillisecond);

void BM_SyncPlan_RecordWriter(benchmark::State& state) {
    const SyncPlan plan = make_plan();
    if (!same_text(state, plan, plan_tree(plan))) return;
    for (auto _ : state) benchmark::DoNotOptimize(json::write_compact(plan));
}
BENCHMARK(BM_SyncPlan_RecordWriter)->Unit(benchmark::kMillisecond);

// Leaves the text comparison to BM_SyncPlan_RecordWriter, which checks plan_tree on an equal plan
// from make_plan.
void BM_SyncPlan_OrderedJsonTree(benchmark::State& state) {
    const SyncPlan plan = make_plan();
    for (auto _ : state) benchmark::DoNotOptimize(plan_tree(plan).dump());
}
BENCHMARK(BM_SyncPlan_OrderedJsonTree)->Unit(benchmark::kMillisecond);

}  // namespace
