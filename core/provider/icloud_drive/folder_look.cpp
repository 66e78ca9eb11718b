/*
 * Finds the content hash of files under one open project folder, reading a file only when the last
 * look's hash can't stand for it. `file` opens the parent folder step by step, tries the entry
 * kept from the last look, and otherwise reads and hashes the bytes. Reused entries are kept as
 * pointers into the last look, which the shared pointer keeps alive, while new ones are owned
 * here. The caller adds what it learned from the manifest through `note_listing` and `gone_since`.
 * `take` then merges everything into the record the next look starts from, and uses this look up.
 */
#include "core/provider/icloud_drive/folder_look.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "core/common/file_fingerprint.hpp"
#include "core/common/hashing.hpp"

namespace quillset {

namespace {

// "<size> <mtime> <ctime> <inode> <device> <hashed at>", nanoseconds for the times.
std::string marks_of(const FileIdentity& identity, std::int64_t hashed_at_ns) {
    // The order of the fields must match the order in which `read_marks` parses them.
    return fmt::format("{} {} {} {} {} {}", identity.size_bytes, identity.modified_ns, identity.changed_ns,
                       identity.inode, identity.device, hashed_at_ns);
}

// The identity and hashing time the marks hold; none when they do not read.
std::optional<std::pair<FileIdentity, std::int64_t>> read_marks(std::string_view marks) {
    FileIdentity identity;
    std::int64_t hashed_at = 0;
    const char* at = marks.data();
    const char* end = marks.data() + marks.size();
    const auto next = [&](auto& value) {
        if (at < end && *at == ' ') ++at;
        auto [stop, error] = std::from_chars(at, end, value);
        if (error != std::errc()) return false;
        at = stop;
        return true;
    };
    // Text left over after the sixth number makes the marks unreadable, and so do empty marks,
    // which fail at the first number. The file is then hashed again.
    if (!next(identity.size_bytes) || !next(identity.modified_ns) || !next(identity.changed_ns) ||
        !next(identity.inode) || !next(identity.device) || !next(hashed_at) || at != end) {
        return std::nullopt;
    }
    return std::pair(identity, hashed_at);
}

}  // namespace

FolderLook::FolderLook(int project_fd, std::filesystem::path project_folder, std::shared_ptr<const StoreLook> last)
    : project_fd_(project_fd), project_folder_(std::move(project_folder)), last_(std::move(last)) {
    if (last_) next_known_ = last_->files.begin();
}

int FolderLook::folder_of(std::string_view folder) {
    if (folder.empty()) return project_fd_;
    if (last_folder_fd_ >= 0 && folder == last_folder_) return last_folder_fd_;
    const int fd = open_folder(folder);
    if (const auto open = folders_.find(folder); open != folders_.end()) {
        // The view must point at the map's own key, which stays put while the map grows. The
        // argument is a slice of the caller's path and may be gone by the next call.
        last_folder_ = open->first;
        last_folder_fd_ = fd;
    }
    return fd;
}

int FolderLook::open_folder(std::string_view folder) {
    if (folder.empty()) return project_fd_;
    if (const auto open = folders_.find(folder); open != folders_.end()) return open->second.get();
    const std::size_t slash = folder.rfind('/');
    // For "a/b/c" this opens "a/b" first, which opens "a" from the project folder. Each `openat`
    // gets a single name because O_NOFOLLOW guards only the last component of a path.
    const int parent = open_folder(slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash));
    UniqueFd opened;
    if (parent >= 0) {
        const std::string name(slash == std::string_view::npos ? folder : folder.substr(slash + 1));
        opened = UniqueFd(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    const int fd = opened.get();
    // A failed open is stored too, so later files in that folder fail at once without another
    // system call.
    folders_.emplace(std::string(folder), std::move(opened));
    return fd;
}

bool FolderLook::absent(const std::string& relative_path) const {
    struct stat info {};
    // Only ENOENT counts as absent. Another error, such as a refused permission, leaves the
    // question open, so the file isn't reported as gone.
    return ::fstatat(project_fd_, relative_path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

const LookedFile* FolderLook::file(const std::string& relative_path) {
    const std::size_t slash = relative_path.rfind('/');
    const int folder =
        folder_of(slash == std::string::npos ? std::string_view() : std::string_view(relative_path).substr(0, slash));
    if (folder < 0) return nullptr;
    name_.assign(relative_path, slash == std::string::npos ? 0 : slash + 1);
    struct stat info {};
    if (::fstatat(folder, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    const FileIdentity identity = FileIdentity::of(info);

    const LookedFile* before = nullptr;
    if (last_) {
        auto known = next_known_;
        // The guess is right when paths come in the order of the map. Otherwise a normal search
        // finds the entry, and guessing resumes after it.
        if (known == last_->files.end() || known->first != relative_path) known = last_->files.find(relative_path);
        if (known != last_->files.end()) {
            before = &known->second;
            next_known_ = std::next(known);
            const auto marks = read_marks(known->second.marks);
            // An entry with an empty hash records a path that was found gone, so it has no bytes
            // to vouch for.
            if (marks && !known->second.content_hash.empty()) {
                const FingerprintView seen{marks->first, marks->second, known->second.content_hash};
                if (seen.vouches_for(identity, windows_.for_file(project_folder_.native(), identity))) {
                    met_.push_back(&*known);
                    return &known->second;
                }
            }
        }
    }

    // Taken before the read, so a change made while reading carries a later time than the hash.
    const std::int64_t hashed_at = wall_clock_ns();
    auto opened = open_regular_file(folder, name_);
    if (!opened || !*opened) return nullptr;
    auto bytes = read_to_end((*opened)->fd.get());
    struct stat read_info {};
    if (!bytes || ::fstat((*opened)->fd.get(), &read_info) != 0) return nullptr;
    const FileIdentity read_identity = FileIdentity::of(read_info);
    LookedFile looked{.content_hash = hash_bytes_sha256(*bytes), .size_bytes = bytes->size()};
    // The bytes may have changed, but which listed version they last matched is still needed to
    // tell a late delivery from an edit.
    if (before != nullptr && !before->content_hash.empty()) {
        looked.listed_hash = before->listed_hash;
        looked.listed_since = before->listed_since;
    }
    // Only a hash taken safely after the file's last change stands for it next time.
    const FileFingerprint taken{read_identity, hashed_at, looked.content_hash};
    // Without marks the hash serves this look only, and the next look reads the file again.
    if (taken.is_settled(windows_.for_file(project_folder_.native(), read_identity))) {
        looked.marks = marks_of(read_identity, hashed_at);
    }
    // A deque keeps earlier elements in place when it grows, so pointers already handed out stay
    // good.
    return &fresh_.emplace_back(relative_path, std::move(looked)).second;
}

void FolderLook::note_listing(const std::string& relative_path, std::string listed_hash,
                              std::optional<Timestamp> since) {
    noted_.insert_or_assign(relative_path, std::pair(std::move(listed_hash), since));
}

Timestamp FolderLook::gone_since(const std::string& relative_path, Timestamp now) {
    Timestamp since = now;
    const auto known = last_ ? last_->files.find(relative_path) : std::map<std::string, LookedFile>::const_iterator();
    // A path first found gone at 10:00 and asked about again at 10:05 still answers 10:00, so the
    // wait isn't restarted by each look.
    if (last_ && known != last_->files.end() && known->second.content_hash.empty() && known->second.listed_since) {
        since = *known->second.listed_since;
    } else {
        newly_gone_ = true;
    }
    gone_.insert_or_assign(relative_path, since);
    return since;
}

StoreLook FolderLook::take() && {
    StoreLook look;
    // Copied, not moved, because the last look is shared and const.
    for (const auto* known : met_) look.files.insert_or_assign(known->first, known->second);
    for (auto& [path, file] : fresh_) look.files.insert_or_assign(std::move(path), std::move(file));
    for (auto& [path, since] : gone_) look.files.insert_or_assign(path, LookedFile{.listed_since = since});
    for (auto& [path, listing] : noted_) {
        const auto file = look.files.find(path);
        // A listing is kept only with a file this look holds an entry for.
        if (file == look.files.end()) continue;
        file->second.listed_hash = std::move(listing.first);
        file->second.listed_since = listing.second;
    }
    return look;
}

}  // namespace quillset
