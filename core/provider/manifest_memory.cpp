#include "core/provider/manifest_memory.hpp"

#include <algorithm>

namespace quillset {

std::optional<ManifestMemory::Recalled> ManifestMemory::recall_if(const std::string& where,
                                                                  bool (*holds)(const Entry&, std::string_view),
                                                                  std::string_view asked) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(where);
    if (found == entries_.end() || !holds(found->second, asked)) return std::nullopt;
    found->second.used = ++uses_;
    return Recalled{found->second.version, found->second.read};
}

std::optional<ManifestMemory::Recalled> ManifestMemory::recall(const std::string& where,
                                                               std::string_view bytes) const {
    return recall_if(where, [](const Entry& entry, std::string_view asked) { return entry.bytes == asked; }, bytes);
}

std::optional<ManifestMemory::Recalled> ManifestMemory::recall_version(const std::string& where,
                                                                       std::string_view version) const {
    return recall_if(where, [](const Entry& entry, std::string_view asked) { return entry.version == asked; },
                     version);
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
