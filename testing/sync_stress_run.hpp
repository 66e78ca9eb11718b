#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/sync_result.hpp"
#include "testing/sync_device.hpp"
#include "testing/sync_stress_store.hpp"

// The randomized multi-device run: three devices edit (create, add and remove
// lines, delete, rename, nested and non-ASCII names) and sync in random order
// against one store, up to three syncs at once, conflicts settled by each of
// the three choices, with faults of every kind armed now and then, another
// program's edit of a listed file in the store among them. After
// settling, every line a device wrote and nobody deliberately removed must be
// on every device, and every device must hold exactly what the manifest lists.
// Options add batches cut off before their manifests and a check after each
// round that no device is left unable to sync.
namespace quillset::testing {

// What a run adds to its faults and checks.
struct StressOptions {
    // Batches are cut off now and then after their uploads, before their manifests.
    bool cut_off_batches = false;
    // After each round the faults stop and every device syncs in turn; one
    // that still cannot once the store's clock has passed its hold on unlisted
    // bytes (`StressStore::unlisted_bytes_hold`) makes the round broken.
    bool check_each_round = false;
};

struct StressFigures {
    std::uint64_t rounds = 0;
    std::uint64_t broken_rounds = 0;
    std::uint64_t held_rounds = 0;  // rounds where a device synced only once the hold had passed
    std::uint64_t holds_reached = 0;  // syncs held off by unlisted bytes that went through once the hold passed
    unsigned faults_planned = 0;
    unsigned faults_fired = 0;
    unsigned overlapping = 0;  // syncs started while another one (or the user) was at work
    unsigned outside_edits = 0;  // lines another program added to listed files in the store
    std::size_t lines_written = 0;
    std::size_t lines_lost = 0;
};

// Three devices editing and syncing at random against one store.
class StressRun {
public:
    StressRun(StressStore& store, std::uint64_t seed, StressOptions options = {});
    ~StressRun();

    // Plays the rounds, settles and checks; every problem found, one per line.
    std::string run(std::uint64_t rounds, StressFigures& figures);
    std::vector<std::string> steps() const;

private:
    using Random = std::mt19937_64;

    static int pick(Random& random, int low, int high);
    void step(std::string text);
    void problem(std::string text);
    std::string new_line(int device);
    // A line of another program's, which edits the store directly.
    std::string new_outside_line();
    // Lines now on the device's disk, and the step that put them there.
    void saved(const std::vector<std::string>& lines, std::string text);

    // The user's own file operations, each atomic against a sync's writes.
    void edit(int index, Random& random, const std::optional<std::string>& path = std::nullopt);
    // Adds a new line to the file if it still holds `read` (none: while there is no file).
    void append_line(int index, const std::string& path, const std::optional<std::string>& read);
    void first_syncs();
    Result<SyncResult> sync(int index, bool resolve_conflicts = true);
    // A sync with nothing else at work, its answer checked against the device and the store.
    Result<SyncResult> checked_sync(int index, bool carefully = false);
    void resolve(int index, const std::vector<SyncConflict>& conflicts, bool carefully);
    void syncs_at_once(std::vector<int> indices, StressFigures& figures);
    void edit_while_syncing(int index, StressFigures& figures);
    void arm_fault(int kind, int index, std::string_view push);
    void plan_fault(int index, StressFigures& figures);
    void hold_off(int index, StressFigures& figures);
    void manifest_after_the_hold(int index, int other);
    // Another program adds a line to the listed file in the store, as the
    // store's web page, app or a file manager would: now, or right before the
    // next batch or download of any device.
    void edit_in_store(const std::string& path);
    void plan_outside_edit(StressFigures& figures);
    void after_cut_offs();
    // With the faults stopped, every device syncs; false when one still cannot.
    bool every_device_syncs(StressFigures& figures);
    std::string settle_and_check(StressFigures& figures);
    // The manifest's listing as the store holds it, path -> hash; none without a manifest.
    std::map<std::string, std::string> listed_hashes();
    // The same as a provider reads it: what the store says it holds (GitHub's
    // read takes files edited on the branch in, as every store's takes in
    // another program's edits once no batch can be under way).
    std::map<std::string, std::string> read_hashes();

    StressStore& store_;
    StressOptions options_;
    Random random_;
    std::vector<std::unique_ptr<SyncDevice>> devices_;
    unsigned wire_faults_ = 0;

    mutable std::mutex mutex_;  // what follows: written from the threads of a round too
    std::set<std::string> alive_;  // lines written and not deliberately removed
    std::size_t next_line_ = 0;
    std::size_t written_ = 0;
    std::vector<std::string> steps_;
    std::string problems_;
};

}  // namespace quillset::testing
