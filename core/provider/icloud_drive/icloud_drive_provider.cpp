/*
 * Stores each project as plain files in a folder under the iCloud root, with a manifest listing
 * them. A read takes a shared lock on the project folder, parses the manifest, compares the listed
 * files with the bytes on disk and folds the differences into its answer. `apply_changes` takes
 * the lock exclusively when the batch expects a manifest version, checks that version and the
 * files it would replace, and only then writes. The last answer for each project is kept, because
 * that check compares against what the writer planned from. `connect` must succeed before projects
 * can be read, written or listed.
 */
#include "core/provider/icloud_drive/icloud_drive_provider.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/common/path_text.hpp"
#include "core/common/posix_file.hpp"
#include "core/common/unicode.hpp"
#include "core/platform/file_writer.hpp"
#include "core/common/hashing.hpp"
#include "core/domain/validation.hpp"
#include "core/provider/icloud_drive/folder_look.hpp"
#include "core/provider/icloud_drive/folder_queries.hpp"
#include "core/provider/icloud_drive/icloud_paths.hpp"

namespace quillset {

namespace fs = std::filesystem;
using icloud::exists_following_links;
using icloud::is_existing_folder;

namespace {

constexpr std::string_view kNotEnabledText =
    "macOS detected, but iCloud Drive is not enabled or accessible. Ensure iCloud Drive is enabled in System "
    "Settings > Apple ID > iCloud > iCloud Drive.";
constexpr std::string_view kUnsupportedText =
    "iCloud Drive is only natively supported on macOS. On Linux/Windows, consider using a manually configured local "
    "folder or selecting a different storage provider (GitHub, Google Drive, Dropbox).";

// A file iCloud Drive has not downloaded yet is represented by ".<name>.icloud" beside it.
bool has_eviction_placeholder(const fs::path& file, std::string_view name) {
    return exists_following_links(file.parent_path() / fmt::format(".{}.icloud", name));
}

// Removes one plain file (or a link, never what it points to); a folder is
// never removed. A file that is already gone is no failure.
Result<void> delete_plain_file(const fs::path& path) {
    const auto failed = [&](std::error_code error) {
        return fail(ErrorCode::IoError,
                    fmt::format("Failed to delete iCloud resource '{}': {}", shown(path), error.message()));
    };
    struct stat info {};
    // `lstat` sees the link itself, so a link whose target is gone is still found and removed.
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? Result<void>{} : failed(last_system_error());
    // Checked up front because `unlink` on a folder reports different errors on different systems.
    if (S_ISDIR(info.st_mode)) return failed(std::make_error_code(std::errc::is_a_directory));
    // Another writer may remove the file between the two calls, which gives the result that was
    // wanted anyway.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failed(last_system_error());
    return {};
}

// The manifest file's bytes; none when there is no file.
Result<std::optional<std::string>> read_manifest_bytes(const fs::path& path) {
    if (!exists_following_links(path)) {
        // A manifest that isn't downloaded must not pass for one that doesn't exist. The project
        // would look new, and a batch expecting no manifest could write over the real one.
        if (has_eviction_placeholder(path, CloudManifest::kFileName)) {
            return fail(AppError::provider(
                "manifest.json is in iCloud-only (evicted) state and has not finished downloading. Please wait for "
                "iCloud Drive to download it."));
        }
        return std::optional<std::string>{};
    }
    auto bytes = read_whole_file(path);
    if (!bytes) {
        return fail(ErrorCode::IoError,
                    fmt::format("Failed to read manifest from '{}': {}", shown(path), bytes.error().message()));
    }
    return std::optional<std::string>(std::move(*bytes));
}

// A lock on a project's folder: exclusive for the length of one batch, so a
// version check and the writes after it are not interleaved with another
// writer's on this machine; shared for a look, which then never meets a batch
// half done.
class FolderLock {
public:
    // Exclusive, the folder made first when it is missing.
    static Result<FolderLock> for_batch(const fs::path& folder) {
        std::error_code error;
        // The error is left unread here because `take` fails to open a folder that couldn't be
        // made, and reports that.
        fs::create_directories(folder, error);
        return take(folder, LOCK_EX);
    }
    // Shared; none when there is no folder.
    static Result<std::optional<FolderLock>> for_look(const fs::path& folder) {
        // A look creates nothing, so reading an unknown project leaves no empty folder behind.
        if (!is_existing_folder(folder)) return std::optional<FolderLock>{};
        auto taken = take(folder, LOCK_SH);
        if (!taken) return fail(std::move(taken.error()));
        return std::optional<FolderLock>(std::move(*taken));
    }
    // The moved-from lock holds -1, so its destructor doesn't close the descriptor and release the
    // lock early.
    FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FolderLock& operator=(FolderLock&&) = delete;
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    int fd() const { return fd_; }

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    static Result<FolderLock> take(const fs::path& folder, int mode) {
        // The folder itself is locked, so no lock file appears among the synced files. `flock`
        // waits until the other holder is done, and it holds back only those who take the lock as
        // well.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, mode) != 0) {
            // Read before `close`, which may overwrite errno.
            const auto cause = last_system_error();
            if (fd >= 0) ::close(fd);
            return fail(ErrorCode::IoError,
                        fmt::format("Failed to lock iCloud project folder '{}': {}", shown(folder), cause.message()));
        }
        return FolderLock(fd);
    }
    int fd_;
};

// What one look found wrong with the listed files: `edits` are changes made in the store, `held`
// are older bytes still waiting for their new version, and `missing` are paths with nothing there.
// A path lands in at most one list for each manifest entry.
struct FolderEdits {
    std::vector<StoreEdit> edits;
    std::vector<HeldFile> held;
    std::vector<std::string> missing;
};

// The listed files whose bytes in the folder are not the listed version, and
// those the folder holds nothing for. A batch holds the folder's lock from its
// check to its manifest, so under the look's lock none of this machine's is
// under way: such bytes are a change made in the store. But the folder's own
// sync carries other machines' batches in no set order, a manifest before or
// after the files it lists or removes: bytes that are still the version
// listed there before, where the listing has moved on without them, are held
// until the new version has had time to arrive, and a listed file gone is
// named missing only once its manifest has had that time too. Without looks
// kept from one to the next there is no telling: both count at once.
FolderEdits look_at_listed(FolderLook& look, const CloudManifest& manifest, bool remembers, Timestamp now) {
    constexpr auto hold = std::chrono::duration_cast<std::chrono::seconds>(ICloudDriveProvider::kUndeliveredHold);
    FolderEdits found;
    for (const ManifestResource& resource : manifest.tracked_resources) {
        const LookedFile* file = look.file(resource.relative_path);
        if (file == nullptr) {
            // A folder or a link at the path gives no file either, but it isn't absent, so it is
            // neither an edit nor missing. `gone_since` is asked only when looks are kept, since
            // otherwise there is no earlier time to find.
            if (look.absent(resource.relative_path) &&
                (!remembers || hold_has_passed(look.gone_since(resource.relative_path, now), hold, now))) {
                found.missing.push_back(resource.relative_path);
            }
            continue;
        }
        if (lists_content(resource.hash, file->content_hash)) {
            // Noted only when the record would differ. A note marks the look as changed, so noting
            // every file would store the whole look again on each read.
            if (file->listed_hash != resource.hash || file->listed_since) {
                look.note_listing(resource.relative_path, resource.hash, std::nullopt);
            }
            continue;
        }
        // The bytes must be those of a version listed here earlier. With no earlier listing on
        // record, nothing speaks for a late delivery and the file counts as an edit.
        if (!file->listed_hash.empty() && file->listed_hash != resource.hash &&
            lists_content(file->listed_hash, file->content_hash)) {
            const Timestamp since = file->listed_since.value_or(now);
            // The older hash is kept together with the time. Noting the new hash instead would
            // lose the proof that these bytes are merely behind.
            if (!file->listed_since) look.note_listing(resource.relative_path, file->listed_hash, since);
            if (!hold_has_passed(since, hold, now)) {
                found.held.push_back({resource.relative_path, hold_left(since, hold, now)});
                continue;
            }
        }
        found.edits.push_back({resource.relative_path, file->content_hash, file->size_bytes});
    }
    return found;
}

}  // namespace

// The availability is UnsupportedPlatform whichever folder is found, so `connect` refuses a
// provider made this way. `with_root` is the one that looks at the folder.
ICloudDriveProvider ICloudDriveProvider::create(std::string connection_id) {
    fs::path root = icloud_app_folder().value_or(fs::path(kICloudFallbackRoot));
    return {std::move(root), std::move(connection_id), ICloudAvailability::UnsupportedPlatform};
}

ICloudDriveProvider ICloudDriveProvider::with_root(std::string connection_id, const std::string& root) {
    fs::path path(root);
    // Judged once, here. `connect` and `health_check` go by this stored answer, so a folder that
    // appears later doesn't make this provider available.
    const auto availability = is_existing_folder(path) ? ICloudAvailability::Available : ICloudAvailability::NotEnabled;
    return {std::move(path), std::move(connection_id), availability};
}

ProviderCapabilities ICloudDriveProvider::capabilities() const {
    return provider_capabilities(ProviderType::ICloudDrive);
}

Result<void> ICloudDriveProvider::require_connected() const {
    if (!connected_) return fail(provider_not_connected_error(ProviderType::ICloudDrive));
    return {};
}

Result<void> ICloudDriveProvider::connect() {
    switch (availability_) {
        case ICloudAvailability::Available: break;
        case ICloudAvailability::NotEnabled:
            return fail(AppError::provider(fmt::format("iCloud Drive is not enabled or accessible. {}", kNotEnabledText)));
        case ICloudAvailability::UnsupportedPlatform:
            return fail(
                AppError::provider(fmt::format("iCloud Drive is not supported on this platform. {}", kUnsupportedText)));
    }
    std::error_code error;
    // The root may have vanished since the provider was made. It is made again only when its
    // parent still exists, so that a missing iCloud Drive isn't replaced by an ordinary folder
    // tree.
    if (!exists_following_links(root_)) {
        // "/a/b/" has no file name, and its parent path is "/a/b", the missing root itself.
        // Dropping the trailing slash first makes the parent "/a", which is the folder to check.
        const fs::path folder = root_.has_filename() ? root_ : root_.parent_path();
        const fs::path parent = folder.parent_path();
        // A bare relative name has an empty parent, meaning the working folder, and needs no
        // check.
        if (!parent.empty() && !is_existing_folder(parent)) {
            return fail(AppError::provider(fmt::format(
                "iCloud Drive root '{}' does not exist. Ensure iCloud Drive is enabled in System Settings.",
                shown(parent))));
        }
        fs::create_directories(root_, error);
        if (error) {
            return fail(ErrorCode::IoError, fmt::format("Failed to create Quillset directory in iCloud Drive '{}': {}",
                                                        shown(root_), error.message()));
        }
    }
    const fs::path projects = root_ / kICloudProjectsFolder;
    const auto projects_failed = [&](std::error_code cause) {
        return fail(ErrorCode::IoError, fmt::format("Failed to create iCloud projects directory '{}': {}",
                                                    shown(projects), cause.message()));
    };
    if (!exists_following_links(projects)) {
        fs::create_directories(projects, error);
        if (error) return projects_failed(error);
    } else if (!is_existing_folder(projects)) {
        // A plain file there would make every later write fail.
        return projects_failed(std::make_error_code(std::errc::not_a_directory));
    }
    // Set only after both folders are in place, so a failed attempt doesn't connect the provider.
    connected_ = true;
    return {};
}

Result<void> ICloudDriveProvider::disconnect() {
    // Only the flag changes. Remembered reads stay, and the folders aren't touched.
    connected_ = false;
    return {};
}

// Answers come in order from platform to setup to connection, and the disk is asked only once
// connected. A root that disappears after that is an Error, not Disconnected.
Result<ConnectionHealth> ICloudDriveProvider::health_check() {
    using enum ConnectionHealthState;
    if (availability_ == ICloudAvailability::UnsupportedPlatform) {
        return ConnectionHealth{Disconnected, std::string(kUnsupportedText), std::nullopt};
    }
    if (availability_ == ICloudAvailability::NotEnabled) {
        return ConnectionHealth{Disconnected, std::string(kNotEnabledText), std::nullopt};
    }
    if (!connected_) {
        return ConnectionHealth{Disconnected, provider_not_connected_error(ProviderType::ICloudDrive).message,
                                std::nullopt};
    }
    if (is_existing_folder(root_)) return ConnectionHealth{Healthy, std::nullopt, 0};
    return ConnectionHealth{Error, "iCloud Drive container is no longer accessible", std::nullopt};
}

Result<std::optional<CloudManifest>> ICloudDriveProvider::read_manifest(std::string_view project_key) {
    auto read = read_versioned_manifest(project_key);
    if (!read) return fail(std::move(read.error()));
    return std::move(read->manifest);
}

Result<VersionedManifest> ICloudDriveProvider::read_versioned_manifest(std::string_view project_key) {
    auto read = read_shared_manifest(project_key);
    if (!read) return fail(std::move(read.error()));
    // A copy, because the shared answer is const and also kept in `last_reads_`. This is why
    // `read_manifest` may move the manifest out of what it gets.
    return **read;
}

// The memory is asked with the exact bytes, so a manifest replaced by another program doesn't get
// the version of the old one.
std::string ICloudDriveProvider::version_of(const fs::path& manifest_path,
                                            const std::optional<std::string>& bytes) const {
    if (bytes && memory_) {
        if (auto known = memory_->recall(manifest_path.native(), *bytes)) return std::move(known->version);
    }
    return manifest_bytes_version(bytes);
}

// The path from disk to answer: the manifest is parsed by `manifest_at`, its files are compared by
// `look_at_listed`, and the differences are folded into a copy. The version stays that of the
// bytes on disk, since `apply_changes` compares it with the file again.
Result<std::shared_ptr<const VersionedManifest>> ICloudDriveProvider::read_shared_manifest(
    std::string_view project_key) {
    if (auto ready = require_connected(); !ready) return fail(ready.error());
    auto path = icloud_resource_path(root_, project_key, CloudManifest::kFileName);
    if (!path) return fail(path.error());
    // The manifest and the files it lists are read under the folder's lock, between batches.
    auto lock = FolderLock::for_look(path->parent_path());
    if (!lock) return fail(std::move(lock.error()));
    auto read = manifest_at(*path);
    if (!read) return fail(std::move(read.error()));
    std::shared_ptr<const VersionedManifest> answer = std::move(*read);
    // Without a project folder there is no lock and no descriptor to look through, and without a
    // manifest no file is listed.
    if (answer->manifest && *lock) {
        const auto& looks = store_looks();
        // The look borrows the lock's descriptor, so it must not open anything after the lock is
        // reset.
        FolderLook look((*lock)->fd(), path->parent_path(), looks ? looks->recall(project_key) : nullptr);
        const Clock& clock = clock_ ? *clock_ : SystemClock::instance();
        FolderEdits found = look_at_listed(look, *answer->manifest, looks != nullptr, clock.now());
        std::optional<StoreLook> seen;
        // `take` uses up the look, so `changed` has to be asked first. A look that found nothing
        // new stores nothing.
        if (looks && look.changed()) seen = std::move(look).take();
        // Released before the result is stored and folded, so a waiting batch isn't held up by
        // work that no longer needs the folder.
        lock->reset();
        if (seen) looks->keep(project_key, std::move(*seen));
        if (!found.edits.empty() || !found.held.empty() || !found.missing.empty()) {
            // The answer may be the same object the manifest memory holds. Folding into a copy
            // keeps that one true to the bytes on disk.
            auto folded = std::make_shared<VersionedManifest>(*answer);
            folded->store_edits = fold_store_edits(*folded->manifest, std::move(found.edits), clock);
            folded->held = std::move(found.held);
            folded->missing = std::move(found.missing);
            answer = std::move(folded);
        }
    }
    // Kept for `check_files_written_over`, which needs the manifest as the caller saw it, with the
    // folded changes.
    last_reads_.insert_or_assign(std::string(project_key), answer);
    return answer;
}

Result<std::shared_ptr<const VersionedManifest>> ICloudDriveProvider::manifest_at(const fs::path& path) const {
    auto bytes = read_manifest_bytes(path);
    if (!bytes) return fail(std::move(bytes.error()));
    if (!*bytes) {
        // Having no manifest gives a version as well, so the same comparison also covers a project
        // that has none yet.
        return std::make_shared<const VersionedManifest>(VersionedManifest{std::nullopt, manifest_bytes_version(std::nullopt)});
    }
    // Bytes met before: read already, or written here and known by their version.
    std::optional<ManifestMemory::Recalled> known;
    if (memory_) known = memory_->recall(path.native(), **bytes);
    // Three cases: bytes parsed before return the same shared object, bytes written by
    // `apply_changes` have a known version but still need parsing, and unknown bytes need both
    // parsing and a version.
    if (known && known->read) return std::move(known->read);
    if (!unicode::is_valid_utf8(**bytes)) {
        return fail(ErrorCode::SerializationError,
                    fmt::format("Invalid UTF-8 in iCloud manifest.json: {}", unicode::describe_invalid_utf8(**bytes)));
    }
    auto manifest = CloudManifest::from_json(**bytes);
    if (!manifest) return fail(manifest.error());
    auto read = std::make_shared<const VersionedManifest>(VersionedManifest{
        std::move(*manifest), known ? std::move(known->version) : manifest_bytes_version(*bytes)});
    // Comes last because it moves the bytes away, after the version has been worked out from them.
    // Bytes that failed to parse never get here, so they are not remembered as read.
    if (memory_) memory_->remember(path.native(), std::move(**bytes), read->version, read);
    return read;
}

// The manifest is validated and turned into text before the file is touched, so a bad one leaves
// the old file in place. It takes no lock and compares no version; a writer that must not replace
// a newer manifest goes through `apply_changes`.
Result<void> ICloudDriveProvider::write_manifest(std::string_view project_key, const CloudManifest& manifest) {
    if (auto ready = require_connected(); !ready) return ready;
    if (auto valid = manifest.validate(); !valid) return valid;
    auto text = manifest.to_json();
    if (!text) return fail(text.error());
    auto path = icloud_resource_path(root_, project_key, CloudManifest::kFileName);
    if (!path) return fail(path.error());
    return atomic_write_bytes(*path, *text);
}

Result<std::string> ICloudDriveProvider::read_resource(std::string_view project_key, std::string_view relative_path) {
    if (auto ready = require_connected(); !ready) return fail(ready.error());
    auto path = icloud_resource_path(root_, project_key, relative_path);
    if (!path) return fail(path.error());
    const auto not_found = [&] {
        return fail(ErrorCode::NotFound,
                    fmt::format("iCloud resource '{}' not found in project '{}'", relative_path, project_key));
    };
    // Evicted, absent and unreadable files give three different errors: the first asks the user to
    // wait, the second is NotFound, and the third is an IoError with its cause.
    if (!exists_following_links(*path)) {
        const std::string name = path->filename().native();
        // A name that isn't valid UTF-8 is never put into the placeholder text and counts as not
        // found.
        if (unicode::is_valid_utf8(name) && has_eviction_placeholder(*path, name)) {
            return fail(AppError::provider(fmt::format(
                "Resource '{}' is in iCloud-only (evicted) state and has not finished downloading. Please wait for "
                "iCloud Drive to download it.",
                relative_path)));
        }
        return not_found();
    }
    auto bytes = read_whole_file(*path);
    if (!bytes) {
        // Removed by another writer since it was seen.
        if (bytes.error() == std::errc::no_such_file_or_directory) return not_found();
        return fail(ErrorCode::IoError,
                    fmt::format("Failed to read iCloud resource '{}': {}", shown(*path), bytes.error().message()));
    }
    return std::move(*bytes);
}

// Resolves the targets, takes the lock, checks, then writes in the order given. Each file is
// replaced atomically but the batch isn't: when the third of five changes fails, the first two
// stay on disk and only the error is returned.
Result<ChangeBatchOutcome> ICloudDriveProvider::apply_changes(std::string_view project_key,
                                                              const std::vector<ResourceChange>& changes) {
    if (auto ready = require_connected(); !ready) return fail(ready.error());
    if (changes.empty()) return ChangeBatchOutcome::empty();
    // Every target is normalized and resolved before the first write, so a path
    // that leaves the root through a link fails the batch with nothing written.
    std::vector<std::string_view> relative_paths;
    relative_paths.reserve(changes.size() + 1);
    for (const auto& change : changes) relative_paths.emplace_back(change.relative_path);
    const auto expected = expected_manifest_version(changes);
    // Appended last, so `targets.back()` is the manifest while `targets[i]` still belongs to
    // `changes[i]`. The loop below runs over the changes and doesn't reach the extra entry.
    if (expected) relative_paths.emplace_back(CloudManifest::kFileName);
    auto resolved = icloud_resource_paths(root_, project_key, relative_paths);
    if (!resolved) return fail(resolved.error());
    const std::vector<fs::path>& targets = *resolved;
    std::optional<FolderLock> lock;
    // A batch that expects no version skips the lock and both checks and goes straight to writing.
    if (expected) {
        const fs::path& manifest_path = targets.back();
        auto taken = FolderLock::for_batch(manifest_path.parent_path());
        if (!taken) return fail(std::move(taken.error()));
        // Held in the outer scope so that it lasts until the method returns. Released earlier,
        // another writer could get in between the version check and the writes.
        lock.emplace(std::move(*taken));
        auto current = read_manifest_bytes(manifest_path);
        if (!current) return fail(std::move(current.error()));
        // Compared under the lock, with the file read afresh. The earlier read can't be relied on,
        // since another batch may have finished in between.
        if (version_of(manifest_path, *current) != *expected) return fail(stale_manifest_error(project_key));
        if (auto unseen = check_files_written_over(project_key, *expected, lock->fd(), manifest_path, changes); !unseen) {
            return fail(std::move(unseen.error()));
        }
    }
    ChangeBatchOutcome outcome;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const ResourceChange& change = changes[i];
        if (change.is_delete()) {
            if (auto deleted = delete_plain_file(targets[i]); !deleted) return fail(deleted.error());
        } else {
            if (change.source) {
                auto copied = atomic_copy_if_hash(targets[i], change.source->path, change.source->content_hash);
                if (!copied) return fail(std::move(copied.error()));
                // False means that the source no longer has the bytes the change was planned with.
                // Uploading them would put content under a hash it doesn't have.
                if (!*copied) return fail(stale_upload_error(change.relative_path));
                outcome.new_remote_version = change.source->content_hash;
            } else {
                if (auto written = atomic_write_bytes(targets[i], change.content); !written) return fail(written.error());
                // Each write replaces this value, so after the batch it belongs to the last file
                // written. Deletions leave it alone.
                outcome.new_remote_version = hash_bytes_sha256(change.content);
                // The next read of these bytes knows their version without hashing them again.
                if (memory_ && change.relative_path == CloudManifest::kFileName) {
                    // Only the version is remembered, without a parsed manifest, so the next
                    // `manifest_at` still parses the text.
                    memory_->remember(targets[i].native(), change.content, *outcome.new_remote_version);
                }
            }
        }
        outcome.applied_paths.push_back(change.relative_path);
    }
    return outcome;
}

// True because `apply_changes` copies a change's source file itself, so callers needn't load its
// content into memory.
bool ICloudDriveProvider::reads_file_sources() const { return true; }

// Stops a batch from replacing bytes its writer hasn't seen. It runs under the batch's lock and
// before the first write, so one refused file leaves the whole folder as it was.
Result<void> ICloudDriveProvider::check_files_written_over(std::string_view project_key, const std::string& expected,
                                                           int project_fd, const fs::path& manifest_path,
                                                           const std::vector<ResourceChange>& changes) const {
    // What the writer planned from: the manifest as this provider read it, its changes made in the store taken in.
    std::shared_ptr<const VersionedManifest> planned;
    // The last read counts only if its version is the one the writer expects. It is preferred to
    // the file on disk because it includes store changes the writer already knows of, which the
    // plain manifest would show as unknown bytes.
    if (const auto read = last_reads_.find(project_key); read != last_reads_.end() && read->second->version == expected) {
        planned = read->second;
    } else {
        auto current = manifest_at(manifest_path);
        if (!current) return fail(std::move(current.error()));
        planned = std::move(*current);
    }
    // With no manifest nothing is listed, so there is no listed version to protect.
    if (!planned->manifest) return {};
    const auto& looks = store_looks();
    // Remembered hashes spare reading files that haven't moved. What this look finds isn't stored;
    // only `read_shared_manifest` keeps looks.
    FolderLook look(project_fd, manifest_path.parent_path(), looks ? looks->recall(project_key) : nullptr);
    for (const ResourceChange& change : changes) {
        auto path = normalize_relative_path(change.relative_path);
        if (!path || *path == CloudManifest::kFileName) continue;
        const ManifestResource* listed = planned->manifest->find_resource(*path);
        // Files at paths no manifest lists stay as they are today.
        if (listed == nullptr) continue;
        const LookedFile* found = look.file(*path);
        // Where no plain file can be reached there are no bytes to lose. Otherwise the change, the
        // listed hash and the hash found on disk decide together.
        if (found == nullptr || may_replace(change, listed->hash, found->content_hash)) continue;
        return fail(store_file_changed_error(change.relative_path));
    }
    return {};
}

Result<void> ICloudDriveProvider::delete_resources(std::string_view project_key,
                                                   const std::vector<std::string>& relative_paths) {
    if (auto ready = require_connected(); !ready) return ready;
    if (relative_paths.empty()) return {};
    std::vector<ResourceChange> changes;
    changes.reserve(relative_paths.size());
    for (const auto& path : relative_paths) changes.push_back(ResourceChange::deletion(path));
    // Deletions take the same route as any batch, so all paths are resolved before the first file
    // goes, and a file already gone is no failure.
    auto outcome = apply_changes(project_key, changes);
    if (!outcome) return fail(outcome.error());
    return {};
}

Result<std::vector<std::string>> ICloudDriveProvider::discover_projects() {
    if (auto ready = require_connected(); !ready) return fail(ready.error());
    return list_icloud_projects(root_);
}

}  // namespace quillset
