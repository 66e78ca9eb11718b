/*
 * Creates and validates projects, storage connections and devices, and converts their policies and
 * provider types to and from text. A sync policy has two text forms, the short one of to_text and
 * the JSON one of the codec at the end; parse tries the short form first and falls back on JSON.
 * The create functions read the clock once, so both timestamps of a new record are equal. They do
 * not call validate, which remains a separate step for the caller.
 */
#include "core/domain/project.hpp"

#include <array>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "core/common/unicode.hpp"
#include "core/common/uuid.hpp"
#include "core/domain/record_json.hpp"
#include "core/domain/record_rules.hpp"
#include "core/domain/validation.hpp"

namespace quillset {

namespace {

using record_rules::folded;
using record_rules::trimmed;

// The position of a tag is the numeric value of its SyncPolicy::Kind: the codec casts a tag's
// index to the kind when reading and indexes by the kind when writing. Reordering either side
// alone would turn one policy into another.
constexpr std::array<std::string_view, 3> kSyncPolicyTags{"manual", "interval", "immediate"};

// Digits with an optional leading "+": no "-", no spaces, no overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    // One sign is removed at most: "+" leaves nothing and fails below, and "++5" fails at its
    // second sign.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently. The largest
        // value is 18446744073709551615: with 1844674407370955161 read so far, a next digit of 5
        // still fits, while 6 lowers the limit to 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool is_drive_prefix(std::string_view segment) {
    return segment.size() == 2 && segment[1] == ':' &&
           ((segment[0] >= 'A' && segment[0] <= 'Z') || (segment[0] >= 'a' && segment[0] <= 'z'));
}

// The last component of a path when it is a plain file or folder name;
// both separators count and trailing separators are ignored.
std::optional<std::string> last_path_name(std::string_view path) {
    std::vector<std::string_view> segments;
    size_t start = 0;
    // The index runs one past the end, so the last segment is closed even without a trailing
    // separator.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            const auto segment = path.substr(start, i - start);
            // Dropping empty and "." segments makes "/work/app/./" yield "work" and "app", so the
            // name is "app".
            if (!segment.empty() && segment != ".") segments.push_back(segment);
            start = i + 1;
        }
    }
    if (segments.empty()) return std::nullopt;
    const auto last = segments.back();
    // A drive prefix is refused just when it stands alone: "C:\" has no folder to name, whereas
    // "/x/C:" gives "C:". A final ".." names nothing without resolving the path, so it is refused
    // as well.
    if (last == ".." || (segments.size() == 1 && is_drive_prefix(last))) return std::nullopt;
    return unicode::decode_lossy(last);
}

}  // namespace

// The interval form carries its unit, so 300 seconds become "interval:300s", which parse reads
// back to the same number.
std::string SyncPolicy::to_text() const {
    switch (kind) {
        case Kind::Manual: return "manual";
        case Kind::Interval: return fmt::format("interval:{}s", seconds);
        case Kind::Immediate: return "immediate";
    }
    // Reached just for a kind outside the enumerators, which is then shown as manual.
    return "manual";
}

Result<SyncPolicy> SyncPolicy::parse(std::string_view stored) {
    const std::string text = folded(stored);
    if (text == "manual") return manual();
    if (text == "immediate") return immediate();
    constexpr std::string_view kIntervalPrefix = "interval:";
    if (text.starts_with(kIntervalPrefix)) {
        // The unit is optional: "interval:300s" and "interval:300" both leave "300". "interval:s"
        // leaves nothing, which parse_unsigned refuses.
        std::string_view rest = std::string_view(text).substr(kIntervalPrefix.size());
        while (rest.ends_with('s')) rest.remove_suffix(1);
        if (const auto seconds = parse_unsigned(rest)) return interval(*seconds);
        // The prefix settles the form, so a bad number ends here and is not tried as JSON.
        return fail(AppError::validation(fmt::format("Invalid sync policy interval: '{}'", stored)));
    }
    // JSON is read from the stored text, not from the folded copy, so its content reaches the
    // reader unchanged. The reader's own error is dropped in favour of the general message below.
    if (auto policy = from_json(stored)) return *policy;
    return fail(AppError::validation(fmt::format("Unknown sync policy format: '{}'", stored)));
}

// The result is taken without a check because the codec writes nothing but a fixed tag and a
// number. A member holding free text would need the error passed on, as
// StorageConnection::to_json_text does.
std::string SyncPolicy::to_json_text() const { return *json::write_compact(*this); }

Result<SyncPolicy> SyncPolicy::from_json(std::string_view text) { return record_json::read<SyncPolicy>(text); }

const json::EnumTexts<RemoteIngestPolicy>& json_enum_texts(json::EnumTag<RemoteIngestPolicy>) {
    using enum RemoteIngestPolicy;
    // The first list gives each policy its one text, the second the spellings accepted for it.
    static const json::EnumTexts<RemoteIngestPolicy> texts(
        {{PromptAlways, "prompt_always"}, {ApplyToLocal, "apply_to_local"}, {AppPreviewOnly, "app_preview_only"}},
        // Messages list the accepted texts in this order.
        {{PromptAlways, "PromptAlways"},
         {PromptAlways, "promptAlways"},
         {PromptAlways, "prompt_always"},
         {ApplyToLocal, "ApplyToLocal"},
         {ApplyToLocal, "applyToLocal"},
         {ApplyToLocal, "apply_to_local"},
         {AppPreviewOnly, "AppPreviewOnly"},
         {AppPreviewOnly, "appPreviewOnly"},
         {AppPreviewOnly, "app_preview_only"}});
    return texts;
}

std::string_view to_text(RemoteIngestPolicy policy) { return json::enum_text(policy); }

// Folding takes the capitals out of "PromptAlways", which is why each policy is also matched
// without underscores.
Result<RemoteIngestPolicy> parse_remote_ingest_policy(std::string_view text) {
    const std::string value = folded(text);
    if (value == "prompt_always" || value == "promptalways") return RemoteIngestPolicy::PromptAlways;
    if (value == "apply_to_local" || value == "applytolocal") return RemoteIngestPolicy::ApplyToLocal;
    if (value == "app_preview_only" || value == "apppreviewonly") return RemoteIngestPolicy::AppPreviewOnly;
    // The message quotes the folded value, unlike SyncPolicy::parse, which quotes the text as it
    // was stored.
    return fail(AppError::validation(fmt::format("Unknown remote ingest policy: '{}'", value)));
}

const json::EnumTexts<ProviderType>& json_enum_texts(json::EnumTag<ProviderType>) {
    using enum ProviderType;
    static const json::EnumTexts<ProviderType> texts(
        {{GitHub, "github"}, {GoogleDrive, "google_drive"}, {ICloudDrive, "icloud_drive"}, {Dropbox, "dropbox"}});
    return texts;
}

std::string_view to_text(ProviderType type) { return json::enum_text(type); }

// Accepts more than the JSON table lists: short forms such as "gdrive" and "icloud" and spellings
// without the underscore all lead to the same provider.
Result<ProviderType> parse_provider_type(std::string_view text) {
    const std::string value = folded(text);
    if (value == "github" || value == "git_hub") return ProviderType::GitHub;
    if (value == "google_drive" || value == "googledrive" || value == "gdrive") return ProviderType::GoogleDrive;
    if (value == "icloud_drive" || value == "iclouddrive" || value == "icloud") return ProviderType::ICloudDrive;
    if (value == "dropbox") return ProviderType::Dropbox;
    return fail(AppError::validation(fmt::format("Unsupported storage provider type: '{}'", value)));
}

// The trimmed path is what gets tested and stored, so a path of blanks fails before an id is made.
// The connection id is not checked here; validate does that.
Result<Project> Project::create(std::optional<std::string_view> canonical_identity, std::string_view local_path,
                                std::optional<std::string_view> storage_connection_id, const Clock& clock) {
    std::string path = trimmed(local_path);
    if (path.empty()) return fail(AppError::validation("Project local_path cannot be empty"));
    const Timestamp now = clock.now();
    Project project;
    project.id = uuid::new_v4();
    project.canonical_identity = trimmed(canonical_identity);
    project.local_path = std::move(path);
    project.storage_connection_id = trimmed(storage_connection_id);
    project.created_at = now;
    project.updated_at = now;
    return project;
}

// Leaves local_path unassigned, as the workspace has no folder on this device. With no path to
// refuse there is no failure to report, hence the plain return type.
Project Project::new_remote_workspace(std::optional<std::string_view> name,
                                      std::optional<std::string_view> canonical_identity,
                                      std::optional<std::string_view> storage_connection_id, const Clock& clock) {
    const Timestamp now = clock.now();
    Project project;
    project.id = uuid::new_v4();
    project.name = trimmed(name);
    project.canonical_identity = trimmed(canonical_identity);
    project.storage_connection_id = trimmed(storage_connection_id);
    project.created_at = now;
    project.updated_at = now;
    return project;
}

// The first failure is returned and the rest goes unchecked. An absent path or connection id is
// valid; a present one must hold something usable.
Result<void> Project::validate() const {
    if (auto valid = validate_id(id, "Project ID"); !valid) return valid;
    if (local_path && record_rules::is_blank(*local_path)) {
        return fail(AppError::validation("Project local_path cannot be empty string"));
    }
    if (storage_connection_id) return validate_id(*storage_connection_id, "Storage Connection ID");
    return {};
}

// Tries the name, then the folder of the local path, then the end of the identity, each when the
// one before gives nothing. A local path of "/" has no folder name, so the identity is used.
std::string Project::display_name() const {
    if (name && !record_rules::is_blank(*name)) return *name;
    if (local_path) {
        if (auto folder = last_path_name(*local_path); folder && !folder->empty()) return *folder;
    }
    if (canonical_identity) {
        const auto slash = canonical_identity->rfind('/');
        const std::string_view last =
            slash == std::string::npos ? std::string_view(*canonical_identity)
                                       : std::string_view(*canonical_identity).substr(slash + 1);
        // "github.com/acme/notes" gives "notes". An identity ending in a slash has nothing after
        // it, so the whole identity is shown.
        return last.empty() ? *canonical_identity : std::string(last);
    }
    return "Workspace";
}

StorageConnection StorageConnection::create(ProviderType provider_type, std::optional<std::string_view> account_name,
                                            std::optional<std::string_view> destination_path, const Clock& clock) {
    const Timestamp now = clock.now();
    // Designated initializers must follow the declaration order of the members, so reordering the
    // struct means reordering this list.
    return StorageConnection{
        .id = uuid::new_v4(),
        .provider_type = provider_type,
        .account_name = trimmed(account_name),
        .destination_path = trimmed(destination_path),
        .is_active = true,
        .created_at = now,
        .updated_at = now,
    };
}

// The name is the one member left out of the JSON when absent; the other optional members do not
// ask for that.
const json::Record<Project>& Project::json_record() {
    static const auto record = json::Record<Project>("Project")
                                   .required("id", &Project::id)
                                   .optional("name", &Project::name, json::Omit::when_absent)
                                   .optional("canonicalIdentity", &Project::canonical_identity)
                                   .optional("localPath", &Project::local_path)
                                   .optional("storageConnectionId", &Project::storage_connection_id)
                                   .required("syncPolicy", &Project::sync_policy)
                                   .required("syncEnabled", &Project::sync_enabled)
                                   .optional("pausedUntil", &Project::paused_until)
                                   .required("remoteIngestPolicy", &Project::remote_ingest_policy)
                                   .required("createdAt", &Project::created_at)
                                   .required("updatedAt", &Project::updated_at);
    return record;
}

const json::Record<StorageConnection>& StorageConnection::json_record() {
    static const auto record = json::Record<StorageConnection>("StorageConnection")
                                   .required("id", &StorageConnection::id)
                                   .required("providerType", &StorageConnection::provider_type)
                                   .optional("accountName", &StorageConnection::account_name)
                                   .optional("destinationPath", &StorageConnection::destination_path)
                                   .required("isActive", &StorageConnection::is_active)
                                   .required("createdAt", &StorageConnection::created_at)
                                   .required("updatedAt", &StorageConnection::updated_at);
    return record;
}

// The account name and destination path are free text, so a write error is handed to the caller
// here.
std::expected<std::string, json::WriteError> StorageConnection::to_json_text() const {
    return json::write_compact(*this);
}

// The id comes from the caller, where projects and connections make a new one. The texts are
// stored untrimmed and unchecked, so a blank name is first noticed by validate.
Device Device::create(std::string_view id, std::string_view device_name, std::string_view app_version,
                      const Clock& clock) {
    const Timestamp now = clock.now();
    return Device{
        .id = std::string(id),
        .device_name = std::string(device_name),
        .os_type = std::string(kOsType),
        .app_version = std::string(app_version),
        .created_at = now,
        .last_active_at = now,
    };
}

// Stops at the first failure, in the order id, name, system, app version, so one call reports one
// problem.
Result<void> Device::validate() const {
    if (auto valid = validate_id(id, "Device ID"); !valid) return valid;
    if (record_rules::is_blank(device_name)) return fail(AppError::validation("Device name cannot be empty"));
    if (record_rules::is_blank(os_type)) return fail(AppError::validation("OS type cannot be empty"));
    if (record_rules::is_blank(app_version)) return fail(AppError::validation("App version cannot be empty"));
    return {};
}

}  // namespace quillset

namespace quillset::json {

// The object form is read here rather than through `read_tagged`, which keeps
// every other member as a value: here members other than "type" and "seconds"
// are only checked for syntax and skipped.
bool Codec<SyncPolicy>::read(Reader& reader, SyncPolicy& out) {
    const std::vector<std::string_view> names(kSyncPolicyTags.begin(), kSyncPolicyTags.end());
    // A value that is not an object goes to read_tagged, which finds the tag; seconds are fetched
    // from the content for an interval only.
    if (reader.peek_value_start() != '{') {
        return read_tagged(reader, "SyncPolicy", names, [&](std::size_t index, const VariantContent& content) {
            out = SyncPolicy{static_cast<SyncPolicy::Kind>(index), 0};
            if (out.kind != SyncPolicy::Kind::Interval) return true;
            return content.read_field(reader, "seconds", "struct variant SyncPolicy::Interval with 1 element",
                                      out.seconds);
        });
    }
    return reader.in_object([&] {
        std::optional<std::size_t> tag;
        std::optional<nlohmann::json> seconds;
        bool seconds_repeated = false;
        bool first = true;
        while (true) {
            std::optional<std::string_view> key;
            if (!reader.next_key(first, key)) return false;
            if (!key) break;
            if (*key == "type") {
                // A repeated "type" fails at once, but a repeated "seconds" is just noted, as it
                // matters for an interval alone and the type may still follow. With "manual", two
                // "seconds" members are accepted; with "interval" they are an error.
                if (tag) return reader.fail(duplicate_field_message("type"));
                std::size_t index = 0;
                if (!reader.key_colon() || !read_variant_name(reader, names, index)) return false;
                tag = index;
            } else if (*key == "seconds") {
                seconds_repeated = seconds_repeated || seconds.has_value();
                // Kept as a raw value because the type may come later:
                // {"seconds":"x","type":"manual"} is valid, so the number cannot be demanded yet.
                nlohmann::json value;
                if (!reader.key_colon() || !reader.read_any(value)) return false;
                seconds = std::move(value);
            } else if (!reader.key_colon() || !reader.skip_value()) {
                return false;
            }
        }
        if (!tag) return reader.fail(missing_field_message("type"));
        // From here on out is overwritten, even if the seconds then fail, so it is meaningful just
        // when the read returns true.
        out = SyncPolicy{static_cast<SyncPolicy::Kind>(*tag), 0};
        if (out.kind != SyncPolicy::Kind::Interval) return true;
        if (seconds_repeated) return reader.fail(duplicate_field_message("seconds"));
        if (!seconds) return reader.fail(missing_field_message("seconds"));
        // The kept value is converted only now that the policy is known to be an interval; one
        // that is no unsigned number fails with the conversion's message.
        auto value = from_value<std::uint64_t>(*seconds);
        if (!value) return reader.fail(value.error().message());
        out.seconds = *value;
        return true;
    });
}

// Seconds are written for an interval only, giving {"type":"interval","seconds":300} but
// {"type":"manual"}. The object branch of read takes both back.
void Codec<SyncPolicy>::write(Writer& writer, const SyncPolicy& value) {
    writer.begin_object();
    writer.key("type");
    writer.string(kSyncPolicyTags[static_cast<std::size_t>(value.kind)]);
    if (value.kind == SyncPolicy::Kind::Interval) {
        writer.key("seconds");
        writer.unsigned_integer(value.seconds);
    }
    writer.end_object();
}

}  // namespace quillset::json
