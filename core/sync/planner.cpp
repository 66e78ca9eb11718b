#include "core/sync/planner.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <numeric>
#include <tuple>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "core/domain/validation.hpp"

namespace quillset {

namespace {

const std::string* hash_of(const SnapshotEntry* entry) {
    return entry != nullptr && entry->content_hash ? &*entry->content_hash : nullptr;
}

bool same(const std::string* a, const std::string* b) { return a != nullptr && b != nullptr && *a == *b; }

std::optional<std::string> copy_of(const std::string* text) {
    return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}

SyncConflict conflict(std::string path, ConflictKind kind, const std::string* base, const std::string* local,
                      const std::string* remote) {
    return {std::move(path), copy_of(base), copy_of(local), copy_of(remote), kind, std::string(conflict_message(kind))};
}

// One snapshot's entries by key (the normalized path), in key order; of the
// entries of one key only the later. A path that does not normalize fails the
// plan. Keys not in the entries themselves are kept in `made_keys`.
struct KeyedEntry {
    std::string_view key;
    const SnapshotEntry* entry;
};
Result<std::vector<KeyedEntry>> keyed_snapshot(const std::vector<SnapshotEntry>& entries,
                                               std::deque<std::string>& made_keys) {
    std::vector<KeyedEntry> keyed;
    keyed.reserve(entries.size());
    bool in_order = true;
    for (const SnapshotEntry& entry : entries) {
        std::string_view key = entry.relative_path;
        if (!is_normalized_relative_path(key)) {
            auto normalized = normalize_relative_path(key);
            if (!normalized) return fail(std::move(normalized.error()));
            key = made_keys.emplace_back(std::move(*normalized));
        }
        if (!keyed.empty() && !(keyed.back().key < key)) in_order = false;
        keyed.push_back({key, &entry});
    }
    if (in_order) return keyed;
    // Stable by position, so that the last entry of a key is the last of its run.
    std::vector<std::size_t> order(keyed.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
        return std::tie(keyed[a].key, a) < std::tie(keyed[b].key, b);
    });
    std::vector<KeyedEntry> sorted;
    sorted.reserve(keyed.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i + 1 < order.size() && keyed[order[i + 1]].key == keyed[order[i]].key) continue;
        sorted.push_back(keyed[order[i]]);
    }
    return sorted;
}

// The action for a path already in normal form; none when it is unchanged.
std::optional<PlannedAction> plan_normalized_path(std::string_view path, const SnapshotEntry* base,
                                                  const SnapshotEntry* local, const SnapshotEntry* remote,
                                                  const std::optional<std::string>& base_remote_version) {
    const std::string* b = hash_of(base);
    const std::string* l = hash_of(local);
    const std::string* r = hash_of(remote);
    const std::optional<std::string>& version_token =
        remote != nullptr && remote->remote_version_id ? remote->remote_version_id : base_remote_version;
    const auto upload = [&]() -> PlannedAction {
        return PlannedUpload{std::string(path), *l, copy_of(b), base_remote_version, local->size_bytes};
    };
    const auto download = [&]() -> PlannedAction {
        return PlannedDownload{std::string(path), *r, copy_of(b), version_token, remote->size_bytes, remote->origin};
    };
    const auto advance = [&](const std::string* new_base) -> PlannedAction {
        return PlannedBaseAdvance{std::string(path), copy_of(new_base), version_token};
    };

    if (b == nullptr) {
        if (l == nullptr && r == nullptr) return std::nullopt;
        if (r == nullptr) return upload();
        if (l == nullptr) return download();
        if (*l == *r) return advance(l);
        return conflict(std::string(path), ConflictKind::DivergentCreations, nullptr, l, r);
    }
    if (l == nullptr && r == nullptr) return advance(nullptr);
    if (l == nullptr) {
        if (*r == *b) return PlannedRemoteDeletion{std::string(path), *b, base_remote_version};
        return conflict(std::string(path), ConflictKind::LocalDeletedRemoteModified, b, nullptr, r);
    }
    if (r == nullptr) {
        if (*l == *b) return PlannedLocalDeletion{std::string(path), *b};
        return conflict(std::string(path), ConflictKind::LocalModifiedRemoteDeleted, b, l, nullptr);
    }
    const bool local_changed = *l != *b;
    const bool remote_changed = *r != *b;
    if (!local_changed && !remote_changed) return std::nullopt;
    if (!local_changed) return download();
    if (!remote_changed) return upload();
    if (same(l, r)) return advance(l);
    return conflict(std::string(path), ConflictKind::DivergentModifications, b, l, r);
}

// A deletion whose base content is the content of exactly one new file (one
// without a base) is a move to that file; none or several candidates say nothing.
template <typename Deletion, typename Addition>
void add_moves(const std::vector<Deletion>& deletions, const std::vector<Addition>& additions,
               std::string Addition::*content, bool is_remote_move, std::vector<DetectedMove>& moves) {
    for (const Deletion& deletion : deletions) {
        if (!deletion.base_hash) continue;
        const Addition* match = nullptr;
        std::size_t candidates = 0;
        for (const Addition& addition : additions) {
            if (addition.base_hash || addition.*content != *deletion.base_hash) continue;
            match = &addition;
            ++candidates;
        }
        if (candidates == 1) {
            moves.push_back({deletion.relative_path, match->relative_path, *deletion.base_hash, match->size_bytes,
                             is_remote_move});
        }
    }
}

}  // namespace

std::string_view to_text(ConflictKind kind) {
    switch (kind) {
        case ConflictKind::DivergentModifications: return "divergent_modifications";
        case ConflictKind::LocalDeletedRemoteModified: return "local_deleted_remote_modified";
        case ConflictKind::LocalModifiedRemoteDeleted: return "local_modified_remote_deleted";
        case ConflictKind::DivergentCreations: return "divergent_creations";
    }
    return "divergent_modifications";
}

std::string_view conflict_message(ConflictKind kind) {
    switch (kind) {
        case ConflictKind::DivergentModifications:
            return "Local and remote files were modified concurrently with divergent content";
        case ConflictKind::LocalDeletedRemoteModified: return "File was deleted locally while modified remotely";
        case ConflictKind::LocalModifiedRemoteDeleted: return "File was modified locally while deleted remotely";
        case ConflictKind::DivergentCreations:
            return "File was created independently on both local and remote with divergent content";
    }
    return "";
}

PlannedAction plan_path_action(std::string_view relative_path, const SnapshotEntry* base, const SnapshotEntry* local,
                               const SnapshotEntry* remote, const std::optional<std::string>& base_remote_version) {
    auto normalized = normalize_relative_path(relative_path);
    const std::string path = normalized ? std::move(*normalized) : std::string(relative_path);
    auto action = plan_normalized_path(path, base, local, remote, base_remote_version);
    if (!action) return UnchangedPath{path};
    return std::move(*action);
}

std::vector<DetectedMove> detect_moves(const SyncPlan& plan) {
    std::vector<DetectedMove> moves;
    add_moves(plan.remote_deletions, plan.uploads, &PlannedUpload::local_hash, false, moves);
    add_moves(plan.local_deletions, plan.downloads, &PlannedDownload::remote_hash, true, moves);
    return moves;
}

SyncPlanSummary summarize_plan(const SyncPlan& plan, const SyncPlannerOptions& options) {
    SyncPlanSummary summary;
    summary.upload_count = plan.uploads.size();
    summary.download_count = plan.downloads.size();
    summary.remote_delete_count = plan.remote_deletions.size();
    summary.local_delete_count = plan.local_deletions.size();
    summary.advance_base_count = plan.advance_base.size();
    summary.conflict_count = plan.conflicts.size();
    summary.unchanged_count = plan.unchanged_count;
    summary.total_actions = summary.upload_count + summary.download_count + summary.remote_delete_count +
                            summary.local_delete_count + summary.advance_base_count;
    summary.deletion_threshold_exceeded =
        summary.remote_delete_count + summary.local_delete_count > options.max_auto_delete_count &&
        !options.allow_bulk_deletions;
    summary.stale_remote_detected = plan.stale_remote_detected;
    summary.requires_confirmation =
        summary.conflict_count > 0 || summary.deletion_threshold_exceeded || plan.stale_remote_detected;
    summary.is_clean = summary.conflict_count == 0 && !plan.stale_remote_detected;
    return summary;
}

Result<SyncPlan> plan_sync(const SyncPlanInput& input, const SyncPlannerOptions& options, const Clock& clock) {
    if (auto valid = validate_id(input.project_id, "Project ID"); !valid) return fail(std::move(valid.error()));
    if (input.base_remote_version && input.current_remote_version &&
        *input.base_remote_version != *input.current_remote_version) {
        return fail(ErrorCode::StaleRemoteError,
                    fmt::format("Remote storage revision changed from '{}' to '{}'. Re-plan required.",
                                *input.base_remote_version, *input.current_remote_version));
    }
    // Each snapshot by key, merged in one ordered walk: every path once, in byte order.
    std::deque<std::string> made_keys;
    std::array<std::vector<KeyedEntry>, 3> sides;
    const std::vector<SnapshotEntry>* snapshots[] = {&input.base, &input.local, &input.remote};
    for (std::size_t side = 0; side < 3; ++side) {
        auto keyed = keyed_snapshot(*snapshots[side], made_keys);
        if (!keyed) return fail(std::move(keyed.error()));
        sides[side] = std::move(*keyed);
    }

    SyncPlan plan;
    plan.project_id = input.project_id;
    plan.base_remote_version = input.base_remote_version;
    plan.current_remote_version = input.current_remote_version;
    std::array<std::size_t, 3> next{};
    while (true) {
        std::optional<std::string_view> key;
        for (std::size_t side = 0; side < 3; ++side) {
            if (next[side] < sides[side].size() && (!key || sides[side][next[side]].key < *key)) {
                key = sides[side][next[side]].key;
            }
        }
        if (!key) break;
        std::array<const SnapshotEntry*, 3> entries{};
        for (std::size_t side = 0; side < 3; ++side) {
            if (next[side] < sides[side].size() && sides[side][next[side]].key == *key) {
                entries[side] = sides[side][next[side]++].entry;
            }
        }
        auto action = plan_normalized_path(*key, entries[0], entries[1], entries[2], input.base_remote_version);
        if (!action) {
            ++plan.unchanged_count;
            continue;
        }
        std::visit(
            [&plan]<typename Step>(Step&& step) {
                using S = std::remove_cvref_t<Step>;
                if constexpr (std::is_same_v<S, UnchangedPath>) {
                    ++plan.unchanged_count;
                } else if constexpr (std::is_same_v<S, PlannedUpload>) {
                    plan.uploads.push_back(std::move(step));
                } else if constexpr (std::is_same_v<S, PlannedDownload>) {
                    plan.downloads.push_back(std::move(step));
                } else if constexpr (std::is_same_v<S, PlannedBaseAdvance>) {
                    plan.advance_base.push_back(std::move(step));
                } else if constexpr (std::is_same_v<S, PlannedRemoteDeletion>) {
                    plan.remote_deletions.push_back(std::move(step));
                } else if constexpr (std::is_same_v<S, PlannedLocalDeletion>) {
                    plan.local_deletions.push_back(std::move(step));
                } else {
                    plan.conflicts.push_back(std::move(step));
                }
            },
            std::move(*action));
    }
    plan.detected_moves = detect_moves(plan);
    plan.summary = summarize_plan(plan, options);
    plan.created_at = clock.now();
    return plan;
}

}  // namespace quillset
