#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/provider/storage_provider.hpp"

namespace quillset {

// The manifests a store's providers read or wrote last, each with the exact
// bytes it was read from or written as, so that meeting the same bytes again
// costs neither a parse nor a hash. Only byte equality, or a store's own
// revision of the bytes, vouches for an entry: no time or size stands in for it. Shared by the providers of one program;
// safe from several threads.
class ManifestMemory {
public:
    // What is remembered of bytes met at `where` (a store's own name for the
    // file): their version and, once read, the manifest read from them.
    struct Recalled {
        std::string version;
        std::shared_ptr<const VersionedManifest> read;
    };
    // What is remembered of these bytes at `where`, read or written; none when
    // it holds other bytes or nothing.
    std::optional<Recalled> recall(const std::string& where, std::string_view bytes) const;
    // What is remembered at `where` while it holds bytes of this version: a
    // store's own revision of a file, which names its bytes as they do.
    std::optional<Recalled> recall_version(const std::string& where, std::string_view version) const;
    // What `where` holds now: its bytes, their version and, once read, their manifest.
    void remember(const std::string& where, std::string bytes, std::string version,
                  std::shared_ptr<const VersionedManifest> read = nullptr);

private:
    struct Entry {
        std::string bytes;
        std::string version;
        std::shared_ptr<const VersionedManifest> read;
        std::uint64_t used = 0;
    };
    // The entry at `where` when `holds` says it holds the bytes asked for, marked as just used.
    std::optional<Recalled> recall_if(const std::string& where, bool (*holds)(const Entry&, std::string_view),
                                      std::string_view asked) const;
    // The least recently used entry goes first once this many are kept.
    static constexpr std::size_t kEntries = 16;

    mutable std::mutex mutex_;
    mutable std::uint64_t uses_ = 0;
    mutable std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace quillset
