#include "core/sync/local_scan.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/common/path_text.hpp"
#include "core/common/posix_file.hpp"
#include "core/common/text_set.hpp"
#include "core/common/unicode.hpp"
#include "core/domain/context_file.hpp"
#include "core/common/hashing.hpp"
#include "core/platform/project_paths.hpp"
#include "core/platform/timestamp_window.hpp"
#include "core/domain/validation.hpp"
#include "core/sync/context_walk.hpp"
#include "core/domain/glob.hpp"
#include "core/domain/secret_files.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kDefaultMaxFileSizeBytes = 2 * 1024 * 1024;
// Globs aimed at one of these folders alone do not make the whole project a walk root.
constexpr std::array<std::string_view, 4> kToolFolders = {".agents", ".cursor", ".github", ".claude"};


// What a known path turned out to be among the literals.
enum class KnownKind : std::uint8_t {
    Repeated,     // a folder, or a text the selection names already
    File,         // a literal file
    Deferred,     // left to the walk, which has not met it yet
    DeferredMet,  // left to the walk, which met it
};

// Trimmed, "\" as "/", no leading "/"; none when blank.
std::optional<std::string> clean_pattern(std::string_view raw) {
    const std::string_view trimmed = unicode::trim(raw);
    if (trimmed.empty()) return std::nullopt;
    std::string text(trimmed);
    std::replace(text.begin(), text.end(), '\\', '/');
    const std::size_t first = text.find_first_not_of('/');
    text.erase(0, first == std::string::npos ? text.size() : first);
    return text;
}

void add_glob(GlobSet& set, std::string_view pattern) {
    if (auto glob = GlobPattern::compile(pattern)) set.add(std::move(*glob));
}

// The tool folder a glob is aimed at: its first path segment, when that names
// one (".github2/**/*" and ".github*" are not aimed at ".github").
std::optional<std::string_view> tool_folder_of(std::string_view glob) {
    const std::string_view first = glob.substr(0, glob.find('/'));
    const auto found = std::find(kToolFolders.begin(), kToolFolders.end(), first);
    if (found == kToolFolders.end()) return std::nullopt;
    return *found;
}

std::optional<struct stat> own_metadata(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info;
}

// The path below `root`, component by component as spelled on disk.
std::optional<std::string> relative_below(const fs::path& path, const fs::path& root) {
    if (!is_path_within(path, root)) return std::nullopt;
    auto part = path.begin();
    for (auto it = root.begin(); it != root.end(); ++it) ++part;
    std::string relative;
    for (; part != path.end(); ++part) {
        if (part->empty()) continue;
        if (!relative.empty()) relative.push_back('/');
        relative.append(part->native());
    }
    return relative;
}

constexpr std::string_view kWalkedLink = "Symlink or junction skipped for security: '{}'";
constexpr std::string_view kLiteralFolderLink = "Symlink directory skipped for security: '{}'";

class Scanner {
public:
    Scanner(fs::path root, const ContextSelection& selection, const ScanOptions& options)
        : root_(std::move(root)),
          root_text_(root_.native()),
          selection_(selection),
          memory_(options.memory),
          resources_only_(options.resources_only),
          known_(options.known_paths),
          known_kinds_(known_.size(), KnownKind::Repeated) {
        result_.project_root = shown(root_);
    }

    ContextScanResult run() {
        std::vector<std::string> literal_files;
        std::vector<std::string> literal_folders;
        read_includes(literal_files, literal_folders);
        read_excludes();

        for (const std::string& literal : literal_files) add_literal_file(literal);
        std::vector<std::string> walk_roots;
        for (const std::string& folder : literal_folders) {
            if (auto walk_root = literal_walk_root(folder, kLiteralFolderLink)) walk_roots.push_back(std::move(*walk_root));
        }
        const auto& globs = include_globs_.patterns();
        const bool every_glob_aims_at_a_tool_folder =
            std::all_of(globs.begin(), globs.end(), [](const GlobPattern& g) { return tool_folder_of(g.text()); });
        const bool walk_project = !every_glob_aims_at_a_tool_folder || (walk_roots.empty() && !resources_only_);
        if (!walk_project) {
            // The project is not walked, so each tool folder a glob is aimed at is
            // walked itself; a literal folder elsewhere must not hide its files.
            std::unordered_set<std::string> tried(literal_folders.begin(), literal_folders.end());
            for (const GlobPattern& glob : globs) {
                std::string folder(*tool_folder_of(glob.text()));
                if (!tried.insert(folder).second) continue;
                if (auto walk_root = literal_walk_root(folder, kWalkedLink)) walk_roots.push_back(std::move(*walk_root));
            }
        }

        ContextWalker walker(root_, selection_.include_default_build_exclusions, result_);
        // A literal file the walk reaches is the same candidate: handled once, here.
        const auto visit = [&](const WalkedFile& file) {
            if (!literal_candidates_.empty()) {
                if (const auto literal = literal_candidates_.find(file.absolute_path); literal != literal_candidates_.end()) {
                    literal_candidates_.erase(literal);
                }
            }
            if (file.relative_path) {
                if (!deferred_literals_.empty()) {
                    if (const auto literal = deferred_literals_.find(*file.relative_path);
                        literal != deferred_literals_.end()) {
                        deferred_literals_.erase(literal);
                    }
                }
                if (const auto known = known_index(*file.relative_path); known && known_kinds_[*known] == KnownKind::Deferred) {
                    known_kinds_[*known] = KnownKind::DeferredMet;
                }
            }
            if (file.relative_path) {
                consider(*file.relative_path, file.absolute_path, &file);
            } else {
                consider_unverified(std::string(file.absolute_path));
            }
        };
        // The project first: a literal folder inside it is then already walked.
        if (walk_project) walker.walk_context_directory(root_, std::string(), visit);
        std::unordered_set<std::string> walked;
        const auto walk_root = [&](const std::string& folder) {
            if (!walked.insert(folder).second) return;
            const fs::path path = root_ / folder;
            std::error_code error;
            const fs::path canonical = fs::canonical(path, error);
            std::optional<std::string> relative;
            if (!error && canonical.native() == path.native()) relative = folder;
            walker.walk_context_directory(path, relative, visit);
        };
        for (const std::string& folder : walk_roots) walk_root(folder);
        // A deferred literal the walk did not meet as a file is looked at as any other literal.
        std::vector<std::string> deferred(deferred_literals_.begin(), deferred_literals_.end());
        deferred_literals_.clear();
        for (std::size_t i = 0; i < known_.size(); ++i) {
            if (known_kinds_[i] == KnownKind::Deferred) deferred.emplace_back(known_[i]);
        }
        for (const std::string& literal : deferred) {
            if (!names_folder(literal, false)) {
                add_literal_file(literal);
            } else if (auto folder = literal_walk_root(literal, kLiteralFolderLink)) {
                walk_root(*folder);
            }
        }
        for (const std::string& path : literal_candidates_) consider_unverified(path);
        return finish();
    }

private:
    void warn(std::string path, std::string_view type, std::string message) {
        result_.warnings.push_back({std::move(path), std::string(type), std::move(message)});
    }

    void skip_link(std::string shown_path, std::string_view message_format) {
        warn(shown_path, scan_warning::kSymlinkSkipped, fmt::format(fmt::runtime(message_format), shown_path));
        result_.skipped_symlinks.push_back(std::move(shown_path));
    }

    // Whether a literal names a folder (links followed), or is written as one.
    bool names_folder(const std::string& literal, bool written_as_folder) const {
        struct stat info {};
        return written_as_folder || (::stat((root_ / literal).c_str(), &info) == 0 && S_ISDIR(info.st_mode));
    }

    void read_includes(std::vector<std::string>& literal_files, std::vector<std::string>& literal_folders) {
        TextSet seen_files;
        TextSet seen_folders;
        // Folders whose every path an include glob ("<folder>/**/*") takes in.
        std::vector<std::string> whole_folders;
        for (const std::string& raw : selection_.include_patterns) {
            auto pattern = clean_pattern(raw);
            if (!pattern || !pattern->ends_with("/**/*")) continue;
            std::string folder = pattern->substr(0, pattern->size() - 4);
            if (folder.size() > 1 && !is_glob_pattern(folder)) whole_folders.push_back(std::move(folder));
        }
        for (const std::string& raw : selection_.include_patterns) {
            auto pattern = clean_pattern(raw);
            if (!pattern) continue;
            const bool glob = is_glob_pattern(*pattern);
            if (glob) add_glob(include_globs_, *pattern);
            // A literal is compared with normalized relative paths, so it is normalized
            // too ("./AGENTS.md" names "AGENTS.md"); one that does not normalize stays as
            // written, matches no path and meets the containment check instead.
            auto normalized = normalize_relative_path(*pattern);
            std::string literal = normalized ? std::move(*normalized) : *pattern;
            // A literal inside a folder a glob takes in whole is met by the walk
            // when it is a file reached without links; only otherwise is it looked at.
            if (!glob && normalized && !pattern->ends_with('/') &&
                std::any_of(whole_folders.begin(), whole_folders.end(),
                            [&](const std::string& folder) { return literal.starts_with(folder); })) {
                if (seen_files.insert(literal).second) deferred_literals_.insert(literal);
                continue;
            }
            // A file or folder whose own name holds "*", "?" or "[" (a tracked or
            // synced path such as "app/[slug]/CLAUDE.md") is still found by that name;
            // otherwise a synced file would look deleted and be deleted remotely.
            if (glob && !own_metadata(absolute_of(literal))) continue;
            if (names_folder(literal, pattern->ends_with('/'))) {
                literal.erase(literal.find_last_not_of('/') + 1);
                add_glob(include_globs_, escape_glob(literal) + "/**/*");
                if (seen_folders.insert(literal).second) literal_folders.push_back(std::move(literal));
            } else if (seen_files.insert(literal).second) {
                literal_files.push_back(std::move(literal));
            }
        }
        // The known paths, as the same loop would take them in: each is its own
        // literal, in normal form and no glob, so only the kind is left to tell.
        for (std::size_t i = 0; i < known_.size(); ++i) {
            const std::string_view path = known_[i];
            if (std::any_of(whole_folders.begin(), whole_folders.end(),
                            [&](const std::string& folder) { return path.starts_with(folder); })) {
                if (!seen_files.contains(path)) known_kinds_[i] = KnownKind::Deferred;
            } else if (names_folder(std::string(path), false)) {
                add_glob(include_globs_, escape_glob(path) + "/**/*");
                if (seen_folders.insert(std::string(path)).second) literal_folders.emplace_back(path);
            } else if (!seen_files.contains(path)) {
                known_kinds_[i] = KnownKind::File;
                literal_files.emplace_back(path);
            }
        }
        literal_file_set_ = std::move(seen_files);
    }

    // The known path's index, if the text is one.
    std::optional<std::size_t> known_index(std::string_view path) const {
        if (known_.empty()) return std::nullopt;
        const auto found = std::lower_bound(known_.begin(), known_.end(), path);
        if (found == known_.end() || *found != path) return std::nullopt;
        return static_cast<std::size_t>(found - known_.begin());
    }

    // Whether the path is one of the literal files of the selection or the known paths.
    bool is_literal_file(std::string_view path) const {
        if (literal_file_set_.contains(path)) return true;
        const auto known = known_index(path);
        return known && known_kinds_[*known] != KnownKind::Repeated;
    }

    void read_excludes() {
        for (const std::string& raw : selection_.exclude_patterns) {
            auto pattern = clean_pattern(raw);
            if (!pattern) continue;
            add_glob(exclude_globs_, *pattern);
            // A bare name also excludes that name in any folder.
            if (pattern->empty() || !pattern->starts_with('*')) add_glob(exclude_globs_, "**/" + *pattern);
        }
    }

    std::string absolute_of(std::string_view literal) const {
        std::string path = root_text_;
        if (path.back() != '/') path.push_back('/');
        path.append(literal);
        return path;
    }

    void add_literal_file(const std::string& literal) {
        const std::string path = absolute_of(literal);
        const auto info = own_metadata(path);
        if (!info) return;
        if (S_ISLNK(info->st_mode)) {
            skip_link(unicode::decode_lossy(literal), kWalkedLink);
            return;
        }
        struct stat followed {};
        if (::stat(path.c_str(), &followed) != 0 || !S_ISREG(followed.st_mode)) return;
        literal_candidates_.insert(path);
    }

    std::optional<std::string> literal_walk_root(const std::string& folder, std::string_view link_message) {
        const std::string path = absolute_of(folder);
        const auto info = own_metadata(path);
        if (!info) return std::nullopt;
        if (S_ISLNK(info->st_mode)) {
            skip_link(unicode::decode_lossy(folder), link_message);
            return std::nullopt;
        }
        struct stat followed {};
        if (::stat(path.c_str(), &followed) != 0 || !S_ISDIR(followed.st_mode)) return std::nullopt;
        return folder;
    }

    // The link test of a candidate, through its folder when the walk met it:
    // the file's own metadata, or none (after reporting a link) when it is skipped.
    std::optional<struct stat> link_test(const std::string& absolute, const WalkedFile* walked = nullptr) {
        std::optional<struct stat> info;
        if (walked != nullptr) {
            struct stat own {};
            if (::fstatat(walked->folder_fd, walked->name.data(), &own, AT_SYMLINK_NOFOLLOW) == 0) info = own;
        } else {
            info = own_metadata(absolute);
        }
        if (!info) return std::nullopt;
        if (S_ISLNK(info->st_mode)) {
            const fs::path path(absolute);
            skip_link(relative_below(path, root_).transform(unicode::decode_lossy).value_or(shown(path)), kWalkedLink);
            return std::nullopt;
        }
        return info;
    }

    // The link and containment checks of a candidate. Answers the canonical path, or
    // none when the file is skipped (with a warning for a link or an escape).
    std::optional<fs::path> verify(const std::string& absolute) {
        if (!link_test(absolute)) return std::nullopt;
        auto resolved = resolve_safe_project_path(root_, absolute);
        if (!resolved) {
            warn(unicode::decode_lossy(absolute), scan_warning::kPathOutOfBounds, resolved.error().message);
            return std::nullopt;
        }
        return std::move(*resolved);
    }

    // A candidate not known to be reached without links: checked before anything else.
    void consider_unverified(const std::string& absolute) {
        const auto resolved = verify(absolute);
        if (!resolved) return;
        const auto relative = relative_below(*resolved, root_);
        if (!relative) return;
        consider(*relative, resolved->native(), nullptr);
    }

    // Steps from the relative path on. A walked file found through real folders only
    // (each opened without following links, from the canonical root) lies inside the
    // root with a canonical path by construction; it gets its own link test just
    // before anything is reported about it, in case it changed since the listing.
    // Without `walked`, the file has passed its checks already.
    void consider(std::string_view relative, std::string_view absolute, const WalkedFile* walked) {
        if (!is_normalized_relative_path(relative)) {
            skip_unnormalized(relative, normalize_relative_path(relative));
            return;
        }
        const std::string_view path = relative;
        // A restore's backup is never context, whatever the selection says.
        if (is_restore_backup_path(path)) return;
        if (selection_.include_default_build_exclusions && is_ignored_path(path)) return;
        bool verified = walked == nullptr;
        std::optional<struct stat> own;  // from the link test, when it ran
        const auto confirm = [&]() {
            if (!verified) {
                own = link_test(std::string(absolute), walked);
                verified = own.has_value();
            }
            return verified;
        };
        if (selection_.include_default_secret_exclusions) {
            const SecretFileMatch secret = is_potential_secret_file(path);
            if (secret != SecretFileMatch::NoMatch) {
                if (!confirm()) return;
                warn(std::string(path), scan_warning::kSecretPattern,
                     secret == SecretFileMatch::Secret
                         ? fmt::format("Excluded secret file: '{}'", path)
                         : fmt::format("Excluded potential secret sample/template: '{}'", path));
                result_.excluded_secrets.emplace_back(path);
                return;
            }
        }
        if (!exclude_globs_.empty() && exclude_globs_.matches_any(path)) return;
        if (!is_literal_file(path) && !include_globs_.matches_any(path)) return;
        if (!confirm()) return;
        include(std::string(path), std::string(absolute), own ? &*own : nullptr);
    }

    void skip_unnormalized(std::string_view relative, const Result<std::string>& normalized) {
        const std::string shown_path = unicode::decode_lossy(relative);
        warn(shown_path, scan_warning::kInvalidPath,
             normalized ? fmt::format("File skipped: its path '{}' is not in normalized form ('{}')", shown_path,
                                      *normalized)
                        : fmt::format("File skipped: {}", normalized.error().message));
    }

    // `own`: the file's metadata from its link test (no link, so as a stat would answer).
    void include(const std::string& path, const std::string& absolute, const struct stat* own) {
        struct stat info {};
        if (own != nullptr) {
            info = *own;
        } else if (::stat(absolute.c_str(), &info) != 0) {
            warn(path, scan_warning::kIoError, fmt::format("Failed to read metadata: {}", last_system_error().message()));
            return;
        }
        if (!S_ISREG(info.st_mode)) return;
        ScannedResource resource;
        resource.relative_path = path;
        if (!resources_only_) resource.canonical_path = unicode::decode_lossy(absolute);
        resource.size_bytes = static_cast<std::uint64_t>(info.st_size);
        if (resource.size_bytes > selection_.max_file_size_bytes) {
            resource.is_oversized = true;
            resource.warnings.push_back(fmt::format("File size ({} bytes) exceeds threshold ({} bytes)",
                                                    resource.size_bytes, selection_.max_file_size_bytes));
            warn(path, scan_warning::kOversized,
                 fmt::format("File exceeds size threshold: {} bytes > {} bytes", resource.size_bytes,
                             selection_.max_file_size_bytes));
        }
        if (!read_content(path, absolute, FileIdentity::of(info), resource)) return;
        if (resource.is_binary) {
            resource.warnings.emplace_back("Binary content detected");
            warn(path, scan_warning::kBinaryFile, fmt::format("File '{}' appears to contain binary data", path));
        }
        if (!resources_only_) resource.resource_type = resource_type_for_path(path);
        resources_.push_back(std::move(resource));
    }

    // The hash and binary flag of an included file: from its fingerprint when
    // the file still looks as it did then, else from one read of the file (a
    // settled result is kept for the next scan). False, after a warning, when
    // the file cannot be read.
    bool read_content(const std::string& path, const std::string& absolute, const FileIdentity& identity,
                      ScannedResource& resource) {
        if (memory_ != nullptr) {
            if (const auto known = memory_->known.find(path); known != memory_->known.end()) {
                if (known->second.vouches_for(identity, windows_.for_file(absolute, identity))) {
                    resource.content_hash = known->second.content_hash;
                    resource.is_binary = known->second.is_binary;
                    return true;
                }
            } else if (const FingerprintView* in_order = known_fingerprint(path);
                       in_order != nullptr && in_order->vouches_for(identity, windows_.for_file(absolute, identity))) {
                resource.content_hash = in_order->content_hash;
                resource.is_binary = in_order->is_binary;
                return true;
            }
        }
        auto digest = digest_file(absolute, kBinarySampleBytes);
        if (!digest) {
            warn(path, scan_warning::kHashError, "Failed to hash file: " + digest.error().to_string());
            return false;
        }
        resource.content_hash = digest->content_hash;
        // Only the first bytes decide; an empty file is never binary.
        resource.is_binary = resource.size_bytes != 0 && looks_binary(digest->head);
        if (memory_ != nullptr) {
            FileFingerprint learned{digest->identity, digest->hashed_at_ns, resource.content_hash, resource.is_binary};
            if (learned.is_settled(windows_.for_file(absolute, learned.identity))) {
                memory_->learned.emplace_back(path, std::move(learned));
            }
        }
        return true;
    }

    // The caller's fingerprint of the path from `known_in_order`, if it has one.
    const FingerprintView* known_fingerprint(const std::string& path) const {
        const auto& in_order = memory_->known_in_order;
        if (in_order.empty()) return nullptr;
        const auto found = std::lower_bound(in_order.begin(), in_order.end(), path,
                                            [](const KnownFingerprint& known, std::string_view p) {
                                                return known.relative_path < p;
                                            });
        if (found == in_order.end() || found->relative_path != path) return nullptr;
        return &found->fingerprint;
    }

    ContextScanResult finish() {
        // By path; of one path's resources the one found last.
        std::vector<std::size_t> order(resources_.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
            return std::tie(resources_[a].relative_path, a) < std::tie(resources_[b].relative_path, b);
        });
        result_.resources.reserve(order.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            ScannedResource& resource = resources_[order[i]];
            if (i + 1 < order.size() && resources_[order[i + 1]].relative_path == resource.relative_path) continue;
            result_.total_bytes += resource.size_bytes;
            result_.resources.push_back(std::move(resource));
        }
        result_.total_files = result_.resources.size();
        if (resources_only_) return std::move(result_);
        std::vector<std::string> paths;
        paths.reserve(result_.resources.size());
        for (const ScannedResource& resource : result_.resources) paths.push_back(resource.relative_path);
        for (auto& [first, later] : find_case_collisions(paths)) {
            warn(later, scan_warning::kCaseCollision,
                 fmt::format("Case-insensitivity collision detected between '{}' and '{}'. On case-insensitive "
                             "filesystems (macOS / Windows), these paths will conflict.",
                             first, later));
        }
        for (auto* list : {&result_.excluded_secrets, &result_.skipped_symlinks}) {
            std::sort(list->begin(), list->end());
            list->erase(std::unique(list->begin(), list->end()), list->end());
        }
        sort_warnings_by_path();
        return std::move(result_);
    }

    // By path; one path's warnings stay in the order they arose. The position
    // breaks ties, as std::stable_sort trips clang on libstdc++ 12's buffer.
    void sort_warnings_by_path() {
        auto& warnings = result_.warnings;
        std::vector<std::size_t> order(warnings.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
            return std::tie(warnings[a].path, a) < std::tie(warnings[b].path, b);
        });
        std::vector<ScanWarning> sorted;
        sorted.reserve(warnings.size());
        for (const std::size_t index : order) sorted.push_back(std::move(warnings[index]));
        warnings = std::move(sorted);
    }

    fs::path root_;
    std::string root_text_;
    const ContextSelection& selection_;
    HashMemory* memory_;
    TimestampWindows windows_;
    bool resources_only_;
    GlobSet include_globs_;
    GlobSet exclude_globs_;
    TextSet literal_file_set_;
    std::span<const std::string_view> known_;
    std::vector<KnownKind> known_kinds_;
    // Literal files that passed the link test and that no walk has reached yet.
    TextSet literal_candidates_;
    // Literals left to the walk, by relative path, until it meets them.
    TextSet deferred_literals_;
    std::vector<ScannedResource> resources_;  // as found
    ContextScanResult result_;
};

}  // namespace

ContextSelection default_context_patterns() {
    ContextSelection selection;
    selection.include_patterns = {".agents/**/*",
                                  "AGENTS.md",
                                  ".cursor/rules/**/*",
                                  ".cursorrules",
                                  ".github/instructions/**/*",
                                  ".github/copilot-instructions.md",
                                  ".claude/**/*",
                                  "CLAUDE.md",
                                  "GEMINI.md"};
    selection.include_default_secret_exclusions = true;
    selection.include_default_build_exclusions = true;
    selection.max_file_size_bytes = kDefaultMaxFileSizeBytes;
    return selection;
}

std::vector<std::pair<std::string, std::string>> find_case_collisions(const std::vector<std::string>& sorted_paths) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::unordered_map<std::string, const std::string*> first_by_lower;
    for (const std::string& path : sorted_paths) {
        const auto [it, inserted] = first_by_lower.try_emplace(unicode::to_lower(path), &path);
        if (!inserted && *it->second != path) pairs.emplace_back(*it->second, path);
    }
    return pairs;
}

Result<ContextScanResult> scan_local_context(const fs::path& project_root, const ContextSelection& selection,
                                             const ScanOptions& options) {
    struct stat info {};
    if (::stat(project_root.c_str(), &info) != 0) {
        return fail(AppError::validation(fmt::format("Project root does not exist: {}", shown(project_root))));
    }
    std::error_code error;
    fs::path root = fs::canonical(project_root, error);
    if (error) {
        return fail(ErrorCode::IoError, fmt::format("Failed to canonicalize project root {}: {}", shown(project_root),
                                                    error.message()));
    }
    return Scanner(std::move(root), selection, options).run();
}

}  // namespace quillset
