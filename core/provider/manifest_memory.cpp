#include "core/provider/manifest_memory.hpp"

#include <algorithm>

namespace quillset {

std::optional<ManifestMemory::Recalled> ManifestMemory::recall(const std::string& where,
                                                               std::string_view bytes) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(where);
    if (found == entries_.end() || found->second.bytes != bytes) return std::nullopt;
    found->second.used = ++uses_;
    return Recalled{found->second.version, found->second.read};
}

std::optional<ManifestMemory::Recalled> ManifestMemory::recall_version(const std::string& where,
                                                                       std::string_view version) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(where);
    if (found == entries_.end() || found->second.version != version) return std::nullopt;
    found->second.used = ++uses_;
    return Recalled{found->second.version, found->second.read};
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
