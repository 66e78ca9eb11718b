#include "testing/sync_stress_run.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <fcntl.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/common/hashing.hpp"
#include "core/domain/path_rules.hpp"
#include "core/service/conflict_resolution.hpp"
#include "core/service/conflict_review.hpp"
#include "core/storage/db.hpp"

namespace quillset::testing {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUpToDate = "Project is up to date (no changes to sync)";

// Nested folders, non-ASCII names, and every tool's place.
constexpr std::string_view kPaths[] = {"AGENTS.md",
                                       "CLAUDE.md",
                                       "GEMINI.md",
                                       ".cursor/rules/a.mdc",
                                       ".cursor/rules/b.mdc",
                                       ".cursor/rules/deep/c.mdc",
                                       ".claude/r\xc3\xa9sum\xc3\xa9.md",
                                       ".claude/agents/reviewer.md",
                                       ".agents/plan.md",
                                       ".github/copilot-instructions.md",
                                       ".github/instructions/stil-\xc3\xbc.md"};

std::string describe(const Result<SyncResult>& result) {
    if (!result) return "error: " + result.error().to_string();
    return fmt::format("{}: {}", to_text(result->status), result->message);
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string text_of(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::optional<std::string> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The user's editor, as it saves: the new text goes to a temporary file beside
// the project, which then replaces the file in one step, and only while the
// file still holds what the editor read (none: while there is no file). A
// sync that wrote the file in between wins; the edit is then not made. The
// replaced file is looked at only once it is swapped out, so no write of a
// sync lands between the look and the save unseen.
bool save_if_unchanged(SyncDevice& device, const std::string& path, const std::optional<std::string>& read,
                       const std::string& text) {
    const fs::path target = device.folder() / path;
    const fs::path temporary = device.folder().parent_path() / fmt::format("editor-{}", std::hash<std::string>{}(path));
    write_test_file(temporary, text);
    fs::create_directories(target.parent_path());
    bool saved = false;
    if (!read) {
        saved = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
    } else if (read_bytes(target) == read &&
               ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        saved = read_bytes(temporary) == read;
        if (!saved) (void)::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
    }
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return saved;
}

// Takes the file out of the project in one step and answers what it held; none when there was none.
std::optional<std::string> take_file(SyncDevice& device, const std::string& path) {
    const fs::path taken = device.folder().parent_path() / "taken";
    if (::rename((device.folder() / path).c_str(), taken.c_str()) != 0) return std::nullopt;
    auto bytes = read_bytes(taken);
    fs::remove(taken);
    return bytes;
}

// `mv`, refusing to replace a file at the target.
bool move_file(SyncDevice& device, const std::string& from, const std::string& to) {
    const fs::path target = device.folder() / to;
    fs::create_directories(target.parent_path());
    return ::renameat2(AT_FDCWD, (device.folder() / from).c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

// ---- the run

StressRun::StressRun(StressStore& store, std::uint64_t seed, StressOptions options)
    : store_(store), options_(options), random_(seed) {
    for (int i = 0; i < 3; ++i) devices_.push_back(store.new_device());
}

StressRun::~StressRun() = default;

int StressRun::pick(Random& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

void StressRun::step(std::string text) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(text));
}

void StressRun::problem(std::string text) {
    step("PROBLEM: " + text);
    std::lock_guard lock(mutex_);
    problems_ += text + "\n";
}

std::vector<std::string> StressRun::steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
}

std::string StressRun::new_line(int device) {
    std::lock_guard lock(mutex_);
    // Every third line carries letters beyond ASCII.
    std::string line = fmt::format("line {} by device {}{}", next_line_, device, next_line_ % 3 == 0 ? " \xc3\xa9t\xc3\xa9" : "");
    ++next_line_;
    return line;
}

std::string StressRun::new_outside_line() {
    std::lock_guard lock(mutex_);
    return fmt::format("line {} by another program", next_line_++);
}

void StressRun::saved(const std::vector<std::string>& lines, std::string text) {
    std::lock_guard lock(mutex_);
    alive_.insert(lines.begin(), lines.end());
    written_ += lines.size();
    steps_.push_back(std::move(text));
}

void StressRun::edit(int index, Random& random, const std::optional<std::string>& chosen) {
    SyncDevice& device = *devices_[static_cast<std::size_t>(index)];
    const auto files = device.files();
    std::vector<std::string> present;
    // A user edits their files, never the program's own half-done temporaries.
    for (const auto& [path, bytes] : files) {
        if (!is_ignored_path(path)) present.push_back(path);
    }
    const auto any_path = [&] { return std::string(kPaths[pick(random, 0, static_cast<int>(std::size(kPaths)) - 1)]); };
    const std::string path =
        chosen ? *chosen
               : present.empty() || pick(random, 0, 4) == 0
                     ? any_path()
                     : present[static_cast<std::size_t>(pick(random, 0, static_cast<int>(present.size()) - 1))];
    const auto existing = files.find(path);
    if (existing == files.end()) {
        const std::string first = new_line(index);
        const std::string second = new_line(index);
        if (save_if_unchanged(device, path, std::nullopt, text_of({first, second}))) {
            saved({first, second}, fmt::format("device {} creates {} with \"{}\", \"{}\"", index, path, first, second));
        } else {
            step(fmt::format("device {} could not create {}: it appeared meanwhile", index, path));
        }
        return;
    }
    std::vector<std::string> lines = lines_of(existing->second);
    switch (pick(random, 0, 6)) {
        case 0: {  // deleted: every line it held goes deliberately
            auto taken = take_file(device, path);
            if (!taken) break;
            std::lock_guard lock(mutex_);
            for (const std::string& line : lines_of(*taken)) alive_.erase(line);
            steps_.push_back(fmt::format("device {} deletes {}", index, path));
            return;
        }
        case 1: {  // renamed, where nothing is yet
            const std::string target = any_path();
            if (move_file(device, path, target)) {
                step(fmt::format("device {} renames {} to {}", index, path, target));
                return;
            }
            break;
        }
        case 2: {  // one line removed on purpose
            if (lines.size() < 2) break;
            const auto at = static_cast<std::size_t>(pick(random, 0, static_cast<int>(lines.size()) - 1));
            const std::string removed = lines[at];
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
            if (save_if_unchanged(device, path, existing->second, text_of(lines))) {
                std::lock_guard lock(mutex_);
                alive_.erase(removed);
                steps_.push_back(fmt::format("device {} removes \"{}\" from {}", index, removed, path));
                return;
            }
            lines = lines_of(existing->second);
            break;
        }
        default: break;
    }
    append_line(index, path, existing->second);
}

void StressRun::append_line(int index, const std::string& path, const std::optional<std::string>& read) {
    SyncDevice& device = *devices_[static_cast<std::size_t>(index)];
    std::vector<std::string> lines = lines_of(read.value_or(""));
    const std::string added = new_line(index);
    lines.push_back(added);
    if (save_if_unchanged(device, path, read, text_of(lines))) {
        saved({added}, fmt::format("device {} adds \"{}\" to {}", index, added, path));
    } else {
        step(fmt::format("device {} could not add to {}: a sync changed it meanwhile", index, path));
    }
}

Result<SyncResult> StressRun::sync(int index, bool resolve_conflicts) {
    auto result = devices_[static_cast<std::size_t>(index)]->sync();
    step(fmt::format("device {} syncs: {}", index, describe(result)));
    if (resolve_conflicts && result && result->status == SyncActivityStatus::Conflict) {
        resolve(index, result->conflicts, false);
    }
    return result;
}

std::map<std::string, std::string> StressRun::listed_hashes() {
    std::map<std::string, std::string> listed;
    const auto files = store_.shared().stored_files(devices_.front()->key());
    const auto manifest_text = files.find(std::string(CloudManifest::kFileName));
    if (manifest_text == files.end()) return listed;
    auto manifest = CloudManifest::from_json(manifest_text->second);
    if (!manifest) return listed;
    for (const ManifestResource& resource : manifest->tracked_resources) listed[resource.relative_path] = resource.hash;
    return listed;
}

std::map<std::string, std::string> StressRun::read_hashes() {
    std::map<std::string, std::string> listed;
    auto provider = devices_.front()->connected_provider();
    auto manifest = provider->read_manifest(devices_.front()->key());
    if (!manifest || !*manifest) return listed;
    for (const ManifestResource& resource : (*manifest)->tracked_resources) listed[resource.relative_path] = resource.hash;
    return listed;
}

// A sync with nothing else at work: what it answers must be true of the device and the store.
Result<SyncResult> StressRun::checked_sync(int index, bool carefully) {
    SyncDevice& device = *devices_[static_cast<std::size_t>(index)];
    const std::string key = device.key();
    const auto files_before = device.files();
    const auto stored_before = store_.shared().stored_files(key);
    auto result = sync(index, false);
    store_.clear_faults();
    if (result && result->status == SyncActivityStatus::Success) {
        std::map<std::string, std::string> held;
        for (const auto& [path, bytes] : device.files()) held[path] = hash_bytes_sha256(bytes);
        if (result->message == kUpToDate && held != read_hashes()) {
            problem(fmt::format("device {} answered up to date while its files differ from the manifest", index));
        }
        if (result->message.starts_with("Successfully synced") && device.files() == files_before &&
            store_.shared().stored_files(key) == stored_before) {
            problem(fmt::format("device {} said \"{}\" but changed nothing", index, result->message));
        }
    }
    if (result && result->status == SyncActivityStatus::Conflict) resolve(index, result->conflicts, carefully);
    return result;
}

// As a user settles conflicts in the app: looks at both sides, then keeps
// one or merges their lines. Keeping a side removes the other side's lines
// as shown, on purpose; a careful user (while settling) always merges.
void StressRun::resolve(int index, const std::vector<SyncConflict>& conflicts, bool carefully) {
    SyncDevice& device = *devices_[static_cast<std::size_t>(index)];
    for (const SyncConflict& conflict : conflicts) {
        const std::string& path = conflict.relative_path;
        auto diff = get_conflict_diff(device.container(), device.project_id(), path);
        if (!diff) {
            step(fmt::format("device {} cannot show the conflict of {}: {}", index, path, diff.error().to_string()));
            continue;
        }
        const bool local_exists = device.read(path).has_value();
        const bool remote_exists = diff->remote_hash.has_value();
        const std::vector<std::string> local = lines_of(diff->local_content);
        const std::vector<std::string> remote = lines_of(diff->remote_content);
        int choice = carefully ? 2 : pick(random_, 0, 2);
        ConflictResolutionChoice chosen = ConflictResolutionChoice::keep_local();
        std::vector<std::string> dropped;
        const auto only_in = [](const std::vector<std::string>& from, const std::vector<std::string>& other) {
            std::vector<std::string> only;
            for (const std::string& line : from) {
                if (std::ranges::find(other, line) == other.end()) only.push_back(line);
            }
            return only;
        };
        if (choice == 0) {
            dropped = only_in(remote, local);
        } else if (choice == 1) {
            chosen = ConflictResolutionChoice::keep_remote();
            dropped = only_in(local, remote);
        } else {
            std::vector<std::string> merged = local;
            for (const std::string& line : remote) {
                if (std::ranges::find(merged, line) == merged.end()) merged.push_back(line);
            }
            chosen = ConflictResolutionChoice::merge(text_of(merged));
        }
        if (!carefully && pick(random_, 0, 2) == 0) {
            arm_fault(pick(random_, 0, options_.cut_off_batches ? 4 : 3), index, "the resolution's push");
        }
        auto resolved = resolve_project_conflict(device.container(), device.project_id(), path, chosen);
        store_.clear_faults();
        step(fmt::format("device {} resolves {} by {}{}: {}", index, path, chosen.type_text(),
                         dropped.empty() ? "" : fmt::format(" dropping {} line(s)", dropped.size()),
                         resolved ? "done" : resolved.error().to_string()));
        // Keeping the local side stands even when its push fails: the kept
        // text, or the deletion made here, waits as a local change. Keeping
        // the remote side of a file both sides hold stands too; where the
        // remote side is a deletion, only a resolution that went through
        // removed anything.
        if (resolved || choice == 0 || (local_exists && remote_exists)) {
            std::lock_guard lock(mutex_);
            for (const std::string& line : dropped) alive_.erase(line);
        }
    }
}

void StressRun::syncs_at_once(std::vector<int> indices, StressFigures& figures) {
    ++figures.overlapping;
    step(fmt::format("devices {} sync at once", fmt::join(indices, ", ")));
    std::vector<Result<SyncResult>> results(indices.size(), fail(AppError::provider("not run")));
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < indices.size(); ++i) {
        threads.emplace_back([&, i] { results[i] = devices_[static_cast<std::size_t>(indices[i])]->sync(); });
    }
    results[0] = devices_[static_cast<std::size_t>(indices[0])]->sync();
    for (std::thread& thread : threads) thread.join();
    for (std::size_t i = 0; i < indices.size(); ++i) {
        step(fmt::format("device {}: {}", indices[i], describe(results[i])));
    }
    store_.clear_faults();
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (results[i] && results[i]->status == SyncActivityStatus::Conflict) {
            resolve(indices[i], results[i]->conflicts, false);
        }
    }
}

void StressRun::edit_while_syncing(int index, StressFigures& figures) {
    ++figures.overlapping;
    step(fmt::format("device {} syncs while its user edits", index));
    Random random(random_());
    Result<SyncResult> result = fail(AppError::provider("not run"));
    std::thread thread([&] { result = devices_[static_cast<std::size_t>(index)]->sync(); });
    edit(index, random);
    thread.join();
    step(fmt::format("device {}: {}", index, describe(result)));
    store_.clear_faults();
    if (result && result->status == SyncActivityStatus::Conflict) resolve(index, result->conflicts, false);
}

// The first syncs of all three devices, at once, each with files of its own.
void StressRun::first_syncs() {
    for (int index = 0; index < 3; ++index) {
        const int count = pick(random_, 1, 2);
        for (int i = 0; i < count; ++i) edit(index, random_);
    }
    StressFigures ignored;
    syncs_at_once({0, 1, 2}, ignored);
}

// The faults a sync's batch and a resolution's push share: nothing sent, the
// answer lost, another device writing first, or a download that fails.
void StressRun::arm_fault(int kind, int index, std::string_view push) {
    const AppError injected = AppError::provider("injected fault");
    ProviderHooks& hooks = store_.hooks();
    switch (kind) {
        case 0:
            hooks.fail_next(ProviderOperation::ApplyChanges, injected);
            step(fmt::format("fault: {} fails with nothing sent", push));
            break;
        case 1:
            hooks.fail_next(ProviderOperation::ApplyChanges, injected, true);
            step(fmt::format("fault: {} lands but its answer is lost", push));
            break;
        case 2: {
            const int other = (index + pick(random_, 1, 2)) % 3;
            hooks.before_next(ProviderOperation::ApplyChanges, [this, other] {
                step(fmt::format("device {} writes first", other));
                (void)sync(other, false);
            });
            step(fmt::format("fault: another device writes before {}", push));
            break;
        }
        case 3:
            hooks.fail_next(ProviderOperation::ReadResource, injected);
            step("fault: the next download fails");
            break;
        default:
            hooks.cut_next_batch_before_manifest(AppError::provider("connection lost"));
            step(fmt::format("fault: {} is cut off after its uploads, before its manifest", push));
    }
}

// Users go on working on the files a cut-off batch sent: the device whose
// batch it was (the one holding those bytes) mostly, the others now and then.
void StressRun::after_cut_offs() {
    for (const auto& [path, bytes] : store_.hooks().take_cut_uploads()) {
        for (int index = 0; index < 3; ++index) {
            const bool sender = devices_[static_cast<std::size_t>(index)]->read(path) == bytes;
            if (pick(random_, 0, 2) < (sender ? 2 : 1)) edit(index, random_, path);
        }
    }
}

// Device `index` and the next one, both up to date, add a line to one file;
// the first one's batch is cut off after its upload. Its bytes, no manifest
// listing them, may be its batch under way: they hold the other device's
// sync off until the store's clock has passed the hold, and no longer.
void StressRun::hold_off(int index, StressFigures& figures) {
    const int other = (index + 1) % 3;
    step(fmt::format("fault: device {}'s batch is cut off, and device {} writes the same file", index, other));
    for (int pass = 0; pass < 4; ++pass) {
        const auto first = checked_sync(index, true);
        const auto second = checked_sync(other, true);
        if (first && first->message == kUpToDate && second && second->message == kUpToDate) break;
    }
    const auto files = devices_[static_cast<std::size_t>(index)]->files();
    std::string path(kPaths[0]);
    for (const auto& [present, bytes] : files) {
        if (!is_ignored_path(present)) path = present;
    }
    append_line(index, path, files.contains(path) ? std::optional<std::string>(files.at(path)) : std::nullopt);
    store_.hooks().cut_next_batch_before_manifest(AppError::provider("connection lost"));
    (void)checked_sync(index);
    append_line(other, path, devices_[static_cast<std::size_t>(other)]->read(path));
    auto held = checked_sync(other);
    if (held || held.error().code != ErrorCode::StaleRemoteError) {
        problem(fmt::format("device {} was not held off by device {}'s unlisted bytes at {}", other, index, path));
        return;
    }
    step("time passes on the store's clock");
    store_.pass_time(store_.unlisted_bytes_hold + std::chrono::seconds(1));
    if (!checked_sync(other)) {
        problem(fmt::format("device {} still cannot sync once the hold on device {}'s bytes has passed", other, index));
        return;
    }
    ++figures.holds_reached;
}

void StressRun::edit_in_store(const std::string& path) {
    const std::string key = devices_.front()->key();
    const auto stored = store_.shared().stored_files(key);
    const auto found = stored.find(path);
    if (found == stored.end()) {
        step(fmt::format("another program finds no {} in the store to edit", path));
        return;
    }
    std::vector<std::string> lines = lines_of(found->second);
    const std::string added = new_outside_line();
    lines.push_back(added);
    store_.shared().write_in_store(key, path, text_of(lines));
    saved({added}, fmt::format("another program adds \"{}\" to {} in the store", added, path));
}

void StressRun::plan_outside_edit(StressFigures& figures) {
    const auto listed = listed_hashes();
    if (listed.empty()) return;
    auto chosen = listed.begin();
    std::advance(chosen, pick(random_, 0, static_cast<int>(listed.size()) - 1));
    const std::string path = chosen->first;
    ++figures.outside_edits;
    switch (pick(random_, 0, 2)) {
        case 0:
            edit_in_store(path);
            break;
        case 1:
            step(fmt::format("fault: another program edits {} in the store before the next batch", path));
            store_.hooks().before_next(ProviderOperation::ApplyChanges, [this, path] { edit_in_store(path); });
            break;
        default:
            step(fmt::format("fault: another program edits {} in the store before the next download", path));
            store_.hooks().before_next(ProviderOperation::ReadResource, [this, path] { edit_in_store(path); });
    }
}

void StressRun::plan_fault(int index, StressFigures& figures) {
    ++figures.faults_planned;
    // A run with cut-off batches reaches the hold on unlisted bytes once, at its first fault.
    if (options_.cut_off_batches && figures.faults_planned == 1 && store_.unlisted_bytes_hold.count() > 0) {
        hold_off(index, figures);
        return;
    }
    // Another program edits a listed file in the store, about as often as any other fault.
    if (pick(random_, 0, 5) == 0) {
        plan_outside_edit(figures);
        return;
    }
    // Cut-off batches, when the run has them, as often as every other fault together.
    if (options_.cut_off_batches && pick(random_, 0, 1) == 0) {
        arm_fault(4, index, "the next batch");
        return;
    }
    // A batch slower than the hold on its bytes, another device syncing part way through it.
    if (store_.part_way_through_next_batch && pick(random_, 0, 5) == 0) {
        const int other = (index + pick(random_, 1, 2)) % 3;
        if (store_.before_next_manifest && pick(random_, 0, 1) == 0) {
            manifest_after_the_hold(index, other);
            return;
        }
        store_.part_way_through_next_batch([this, other] {
            step(fmt::format("the store's clock passes the hold part way through the batch; device {} syncs", other));
            store_.pass_time(store_.unlisted_bytes_hold);
            (void)sync(other, false);
        });
        step("fault: the next batch is slower than the hold, another device syncing part way through it");
        return;
    }
    const int kind = pick(random_, 0, 5);
    if (kind < 4) {
        arm_fault(kind, index, "the next batch");
    } else if (store_.faults.empty()) {
        store_.hooks().fail_next(ProviderOperation::ReadManifest, AppError::provider("injected fault"));
        step("fault: the next manifest read fails");
    } else {
        const auto chosen = pick(random_, 0, static_cast<int>(store_.faults.size()) - 1);
        const StressFault& fault = store_.faults[static_cast<std::size_t>(chosen)];
        fault.arm();
        ++wire_faults_;
        step("fault: " + fault.name);
    }
}

// The batch's manifest lands only once the store's clock has passed the
// hold on its bytes. Meanwhile another device adds a line to a file the two
// hold apart (one the batch is likely to have written) and syncs, taking the
// batch's bytes as abandoned; its batch is cut off before its manifest.
// Half the time the late batch's put-back of its bytes there fails too.
void StressRun::manifest_after_the_hold(int index, int other) {
    store_.before_next_manifest([this, index, other] {
        step(fmt::format("the store's clock passes the hold before device {}'s manifest lands; device {} edits and "
                         "syncs, cut off before its manifest",
                         index, other));
        store_.pass_time(store_.unlisted_bytes_hold);
        const auto theirs = devices_[static_cast<std::size_t>(other)]->files();
        std::vector<std::string> apart;
        for (const auto& [path, bytes] : devices_[static_cast<std::size_t>(index)]->files()) {
            const auto found = theirs.find(path);
            if (!is_ignored_path(path) && found != theirs.end() && found->second != bytes) apart.push_back(path);
        }
        if (apart.empty()) return;
        const std::string& path = apart[static_cast<std::size_t>(pick(random_, 0, static_cast<int>(apart.size()) - 1))];
        append_line(other, path, theirs.at(path));
        store_.hooks().cut_next_batch_before_manifest(AppError::provider("connection lost"));
        (void)sync(other, false);
        // Now and then the batch cannot put its bytes back there: it owes them.
        if (store_.fail_put_back_of && pick(random_, 0, 1) == 0) {
            step(fmt::format("device {}'s put-back of {} fails", index, path));
            store_.fail_put_back_of(path);
        }
    });
    step("fault: the next batch's manifest lands after the hold, another device writing over its bytes meanwhile");
}

std::string StressRun::run(std::uint64_t rounds, StressFigures& figures) {
    step("first syncs, all at once");
    first_syncs();
    for (std::uint64_t round = 0; round < rounds; ++round) {
        step(fmt::format("round {}", round));
        store_.next_round();
        const int edits = pick(random_, 1, 3);
        for (int i = 0; i < edits; ++i) edit(pick(random_, 0, 2), random_);
        const int syncs = pick(random_, 1, 3);
        for (int i = 0; i < syncs; ++i) {
            const int device = pick(random_, 0, 2);
            switch (pick(random_, 0, 6)) {
                case 0: syncs_at_once({device, (device + pick(random_, 1, 2)) % 3}, figures); break;
                case 1: syncs_at_once({device, (device + 1) % 3, pick(random_, 0, 2)}, figures); break;
                case 2: edit_while_syncing(device, figures); break;
                case 3:
                case 4: plan_fault(device, figures); [[fallthrough]];
                default: (void)checked_sync(device);
            }
            store_.clear_faults();
            after_cut_offs();
        }
        ++figures.rounds;
        if (options_.check_each_round && !every_device_syncs(figures)) {
            ++figures.broken_rounds;
            problem(fmt::format("round {}: a device still cannot sync after the faults stopped", round));
        }
    }
    figures.faults_fired = store_.hooks().fired() + wire_faults_;
    return settle_and_check(figures);
}

bool StressRun::every_device_syncs(StressFigures& figures) {
    store_.clear_faults();
    // A device may be held off by bytes a batch cut off moments ago left:
    // they protect that batch while it could still be under way, so the user
    // tries again once that time has passed, by the store's clock.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) {
            step("time passes on the store's clock");
            store_.pass_time(store_.unlisted_bytes_hold + std::chrono::seconds(1));
        }
        bool synced = true;
        for (int index = 0; index < 3; ++index) {
            if (!checked_sync(index, true)) synced = false;
        }
        if (synced) {
            if (attempt > 0) ++figures.held_rounds;
            return true;
        }
    }
    return false;
}

std::string StressRun::settle_and_check(StressFigures& figures) {
    step("settling");
    // The users come back later: no batch of before can still be under way.
    store_.clear_faults();
    store_.pass_time(std::max({store_.outside_edit_hold, store_.unlisted_bytes_hold, store_.delivery_hold}));
    bool quiet = false;
    for (int pass = 0; pass < 12 && !quiet; ++pass) {
        store_.next_round();
        quiet = true;
        for (int index = 0; index < 3; ++index) {
            auto result = checked_sync(index, true);
            if (!result || result->message != kUpToDate) quiet = false;
        }
    }
    if (!quiet) problem("the devices did not settle within 12 passes");
    const std::string key = devices_.front()->key();

    // Files the store holds and the manifest does not list: the next syncs must remove or adopt them.
    const auto unlisted = [&] {
        std::vector<std::string> paths;
        const auto listed = listed_hashes();
        for (const auto& [path, bytes] : store_.shared().stored_files(key)) {
            if (path != CloudManifest::kFileName && !listed.contains(path)) paths.push_back(path);
        }
        return paths;
    };
    if (!unlisted().empty()) {
        for (int index = 0; index < 3; ++index) (void)checked_sync(index, true);
        for (const std::string& path : unlisted()) problem(fmt::format("the store holds {}, which no manifest lists", path));
    }
    if (const std::string layout = store_.layout_problems(); !layout.empty()) problem(layout);

    const auto files = devices_.front()->files();
    std::size_t lost = 0;
    for (std::size_t index = 0; index < devices_.size(); ++index) {
        SyncDevice& device = *devices_[index];
        if (device.files() != files) problem(fmt::format("device {} holds other files than device 0", index));
        if (auto disagreement = disagreement_with_store(device)) problem(fmt::format("device {}: {}", index, *disagreement));
        std::set<std::string> present;
        for (const auto& [path, bytes] : device.files()) {
            for (std::string& line : lines_of(bytes)) present.insert(std::move(line));
        }
        std::size_t missing = 0;
        for (const std::string& line : std::set<std::string>(alive_)) {
            if (present.contains(line)) continue;
            ++missing;
            problem(fmt::format("device {} lost \"{}\"", index, line));
        }
        lost = std::max(lost, missing);
        auto lock = device.lock_db();
        auto integrity = lock.connection().query_first(
            "PRAGMA integrity_check", [](const sqlite::Row& row) { return row.text(0); });
        if (!integrity || integrity->value_or("") != "ok") problem(fmt::format("device {}: integrity check", index));
    }
    figures.lines_written = written_;
    figures.lines_lost = lost;
    std::lock_guard lock(mutex_);
    return problems_;
}

}  // namespace quillset::testing
