#include "core/provider/manifest_memory.hpp"

#include <algorithm>

namespace quillset {

const ManifestMemory::Entry* ManifestMemory::find(const std::string& where, std::string_view bytes) const {
    const auto found = entries_.find(where);
    if (found == entries_.end() || found->second.bytes != bytes) return nullptr;
    found->second.used = ++uses_;
    return &found->second;
}

std::shared_ptr<const VersionedManifest> ManifestMemory::recall(const std::string& where,
                                                                std::string_view bytes) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = find(where, bytes);
    return entry != nullptr ? entry->read : nullptr;
}

std::optional<std::string> ManifestMemory::version_of(const std::string& where, std::string_view bytes) const {
    std::lock_guard lock(mutex_);
    const Entry* entry = find(where, bytes);
    if (entry == nullptr) return std::nullopt;
    return entry->version;
}

void ManifestMemory::remember(const std::string& where, std::string bytes, std::string version,
                              std::shared_ptr<const VersionedManifest> read) {
    std::lock_guard lock(mutex_);
    if (!entries_.contains(where) && entries_.size() >= kEntries) {
        entries_.erase(std::ranges::min_element(entries_, {}, [](const auto& entry) { return entry.second.used; }));
    }
    entries_.insert_or_assign(where, Entry{std::move(bytes), std::move(version), std::move(read), ++uses_});
}

}  // namespace quillset
