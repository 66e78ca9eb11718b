// test-label: bridge-args
#include "desktop/bridge/arguments.hpp"

#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/domain/manifest.hpp"
#include "core/domain/project.hpp"
#include "core/domain/restore_options.hpp"
#include "core/domain/scheduler.hpp"
#include "core/domain/settings.hpp"
#include "core/domain/transfer_modes.hpp"
#include "core/service/conflict_resolution.hpp"
#include "core/service/reconciliation.hpp"
#include "core/sync/scan_records.hpp"
#include "core/sync/sync_plan.hpp"

namespace quillset::bridge {
namespace {

// What a frame answers once its arguments are read: the values written back,
// so a row shows what was read. The conflict choice is never written by the
// back end, so it is shown as [type, merged content].
template <typename T>
void write_back(json::Writer& writer, const T& value) {
    json::Codec<T>::write(writer, value);
}
void write_back(json::Writer& writer, const ConflictResolutionChoice& choice) {
    writer.begin_array();
    writer.string(choice.type_text());
    writer.string(choice.merged_content);
    writer.end_array();
}
template <typename T>
void write_back(json::Writer& writer, const std::optional<T>& value) {
    if (value) {
        write_back(writer, *value);
    } else {
        writer.null();
    }
}

using Frame = std::function<Answer(const Arguments&)>;

// A command frame as the commands read their arguments.
template <typename... Declared>
Frame frame(std::string_view command, Declared... declared) {
    return [=](const Arguments& arguments) {
        auto values = read_arguments(command, arguments, declared...);
        if (!values) return Answer::error(values.error());
        json::Writer writer;
        writer.begin_array();
        std::apply([&](const auto&... value) { (write_back(writer, value), ...); }, *values);
        writer.end_array();
        return answer_written(std::move(writer).finish());
    };
}

Answer dispatch(const std::string& command, const std::string& arguments) {
    static const std::map<std::string, Frame, std::less<>> kFrames{
        {"get_project_sync_status", frame("get_project_sync_status", required<std::string>("projectId"))},
        {"register_project",
         frame("register_project", required<std::string>("localPath"), optional<std::string>("storageConnectionId"),
               optional<SyncPolicy>("syncPolicy"))},
        {"set_project_sync_policy",
         frame("set_project_sync_policy", required<std::string>("projectId"), required<SyncPolicy>("syncPolicy"))},
        {"set_project_ingest_policy", frame("set_project_ingest_policy", required<std::string>("projectId"),
                                            required<RemoteIngestPolicy>("ingestPolicy"))},
        {"get_provider_capabilities", frame("get_provider_capabilities", required<ProviderType>("providerType"))},
        {"update_shortcut_setting",
         frame("update_shortcut_setting", required<std::string>("actionId"), optional<std::string>("keyCombination"),
               required<ShortcutScope>("scope"), required<bool>("isEnabled"))},
        {"set_network_state", frame("set_network_state", required<NetworkState>("state"))},
        {"switch_storage_provider",
         frame("switch_storage_provider", required<std::string>("projectId"), required<std::string>("targetConnectionId"),
               required<MigrationMode>("migrationMode"))},
        {"copy_context_resource",
         frame("copy_context_resource", required<std::string>("projectId"), optional<std::string>("sourceRelativePath"),
               required<std::string>("destinationRelativePath"), optional<std::string>("content"),
               required<CopyMode>("mode"))},
        {"update_user_settings", frame("update_user_settings", required<UserSettings>("settings"))},
        {"generate_sync_plan_for_project",
         frame("generate_sync_plan_for_project", required<std::string>("projectId"),
               optional<CloudManifest>("remoteManifest"), optional<std::string>("currentRemoteVersion"),
               optional<SyncPlannerOptions>("options"))},
        {"execute_project_restore", frame("execute_project_restore", required<std::string>("projectId"),
                                          optional<RestoreOptions>("options"))},
        {"resolve_project_conflict",
         frame("resolve_project_conflict", required<std::string>("projectId"), required<std::string>("relativePath"),
               required<ConflictResolutionChoice>("choice"))},
        {"resolve_reconciliation_items",
         frame("resolve_reconciliation_items", required<std::string>("projectId"),
               required<std::vector<ReconciliationResolutionItem>>("resolutions"))},
        {"scan_path_context",
         frame("scan_path_context", required<std::string>("projectPath"), required<ContextSelection>("selection"))},
        {"scan_project_context", frame("scan_project_context", required<std::string>("projectId"),
                                       optional<ContextSelection>("customSelection"))},
    };
    const auto found = kFrames.find(command);
    if (found == kFrames.end()) return Answer::error(command_not_found(command));
    return found->second(Arguments::from_text(arguments));
}

// The answer text of a refused argument.
std::string refused(std::string_view key, std::string_view command, std::string_view message) {
    return "\"invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
           std::string(message) + "\"";
}

struct Row {
    std::string command;
    std::string arguments;
    std::string answer;
};

constexpr std::string_view kSettings =
    R"("minimizeToTrayOnClose":true,"notificationsEnabled":false,"notifyOnConflict":true,)"
    R"("notifyOnAuthExpiry":true,"notifyOnProjectDiscovery":false,"autoStartOnLogin":true)";
constexpr std::string_view kSettingsValues = R"(true,false,true,true,false,true,"2026-01-02T03:04:05Z")";
constexpr std::string_view kManifestHead =
    R"("schemaVersion":1,"projectIdentity":"github.com/o/r","createdAt":"2026-01-02T03:04:05Z",)"
    R"("updatedAt":"2026-01-02T03:04:05Z","lastDeviceId":"d")";
constexpr std::string_view kResource =
    R"({"relativePath":"AGENTS.md","resourceType":"file","hash":"ab","sizeBytes":3,"modifiedAt":"2026-01-02T03:04:05Z")";
constexpr std::string_view kSelection = R"("includePatterns":["*.md"],"excludePatterns":[],)"
                                        R"("includeDefaultSecretExclusions":true,"includeDefaultBuildExclusions":false)";

std::string str(std::string_view a, std::string_view b = {}, std::string_view c = {}, std::string_view d = {}) {
    return std::string(a) + std::string(b) + std::string(c) + std::string(d);
}

TEST(ReadArguments, AnswersEveryCallAsTheFrontEndSeesIt) {
    const std::string policy = "set_project_sync_policy";
    const std::string settings = "update_user_settings";
    const std::string plan = "generate_sync_plan_for_project";
    const std::string restore = "execute_project_restore";
    const std::string scan = "scan_path_context";
    const std::vector<Row> rows{
        // Missing, null and mistyped arguments; unknown keys and non-objects.
        {"get_project_sync_status", "{}",
         refused("projectId", "get_project_sync_status",
                 "command get_project_sync_status missing required key projectId")},
        {"get_project_sync_status", "[\"p\"]",
         refused("projectId", "get_project_sync_status",
                 "command get_project_sync_status missing required key projectId")},
        {"get_project_sync_status", "", refused("projectId", "get_project_sync_status",
                                                "command get_project_sync_status missing required key projectId")},
        {"get_project_sync_status", R"({"projectId":null})",
         refused("projectId", "get_project_sync_status", "invalid type: null, expected a string")},
        {"get_project_sync_status", R"({"projectId":"p","extra":{"deep":[1,2]}})", R"(["p"])"},
        {"get_project_sync_status", R"({"projectId":"a","projectId":"b"})", R"(["b"])"},
        {"resolve_project_conflict", R"({"projectId":7,"choice":"keep"})",
         refused("projectId", "resolve_project_conflict", "invalid type: integer `7`, expected a string")},
        {"no_such_command", "{}", "\"Command no_such_command not found\""},

        // SyncPolicy.
        {policy, R"({"projectId":"p","syncPolicy":{"type":"Manual"}})",
         refused("syncPolicy", policy, "unknown variant `Manual`, expected one of `manual`, `interval`, `immediate`")},
        {policy, R"({"projectId":"p","syncPolicy":{"type":"interval","seconds":-1}})",
         refused("syncPolicy", policy, "invalid value: integer `-1`, expected u64")},
        {policy, R"({"projectId":"p","syncPolicy":{"type":"interval","seconds":9.0}})",
         refused("syncPolicy", policy, "invalid type: floating point `9.0`, expected u64")},
        {policy, R"({"projectId":"p","syncPolicy":{"type":"interval"}})",
         refused("syncPolicy", policy, "missing field `seconds`")},
        {policy, R"({"projectId":"p","syncPolicy":["interval"]})",
         refused("syncPolicy", policy, "invalid length 0, expected struct variant SyncPolicy::Interval with 1 element")},
        {policy, R"({"projectId":"p","syncPolicy":["interval",300]})", R"(["p",{"type":"interval","seconds":300}])"},
        {policy, R"({"projectId":"p","syncPolicy":{"type":"interval","seconds":900,"label":"x"}})",
         R"(["p",{"type":"interval","seconds":900}])"},
        {policy, R"({"projectId":"p","syncPolicy":{"type":"manual","seconds":900}})", R"(["p",{"type":"manual"}])"},
        {policy, R"({"projectId":"p","syncPolicy":null})",
         refused("syncPolicy", policy, "invalid type: null, expected internally tagged enum SyncPolicy")},
        {policy, R"({"projectId":"p"})",
         refused("syncPolicy", policy, "command set_project_sync_policy missing required key syncPolicy")},
        {"register_project", R"({"localPath":"/p","syncPolicy":null})", R"(["/p",null,null])"},
        {"register_project", R"({"localPath":"/p","storageConnectionId":"c"})", R"(["/p","c",null])"},

        // Unit-only enumerations: both shapes, and the texts messages list.
        {"set_project_ingest_policy", R"({"projectId":"p","ingestPolicy":"promptAlways"})", R"(["p","prompt_always"])"},
        {"set_project_ingest_policy", R"({"projectId":"p","ingestPolicy":"AppPreviewOnly"})",
         R"(["p","app_preview_only"])"},
        {"set_project_ingest_policy", R"({"projectId":"p","ingestPolicy":"PROMPT_ALWAYS"})",
         refused("ingestPolicy", "set_project_ingest_policy",
                 "unknown variant `PROMPT_ALWAYS`, expected one of `PromptAlways`, `promptAlways`, `prompt_always`, "
                 "`ApplyToLocal`, `applyToLocal`, `apply_to_local`, `AppPreviewOnly`, `appPreviewOnly`, "
                 "`app_preview_only`")},
        {"get_provider_capabilities", R"({"providerType":"GitHub"})",
         refused("providerType", "get_provider_capabilities",
                 "unknown variant `GitHub`, expected one of `github`, `google_drive`, `icloud_drive`, `dropbox`")},
        {"get_provider_capabilities", R"({"providerType":{"github":null}})", R"(["github"])"},
        {"get_provider_capabilities", R"({"providerType":{"github":1}})",
         refused("providerType", "get_provider_capabilities", "invalid type: integer `1`, expected unit")},
        {"get_provider_capabilities", R"({"providerType":{}})",
         refused("providerType", "get_provider_capabilities", "invalid value: map, expected map with a single key")},
        {"get_provider_capabilities", R"({"providerType":1})",
         refused("providerType", "get_provider_capabilities", "invalid type: integer `1`, expected string or map")},
        {"update_shortcut_setting", R"({"actionId":"a","scope":"Global","isEnabled":true})",
         refused("scope", "update_shortcut_setting", "unknown variant `Global`, expected `app` or `global`")},
        {"update_shortcut_setting", R"({"actionId":"a","keyCombination":null,"scope":"global","isEnabled":false})",
         R"(["a",null,"global",false])"},
        {"set_network_state", R"({"state":"offline"})", R"(["offline"])"},
        {"switch_storage_provider", R"({"projectId":"p","targetConnectionId":"c","migrationMode":"Migrate"})",
         refused("migrationMode", "switch_storage_provider",
                 "unknown variant `Migrate`, expected `migrate` or `start_fresh`")},
        {"copy_context_resource", R"({"projectId":"p","destinationRelativePath":"d.md","mode":"append"})",
         R"(["p",null,"d.md",null,"append"])"},
        {"copy_context_resource", R"({"projectId":"p","destinationRelativePath":"d.md","mode":"createNew"})",
         refused("mode", "copy_context_resource",
                 "unknown variant `createNew`, expected one of `create_new`, `overwrite`, `append`")},

        // ConflictResolutionChoice.
        {"resolve_project_conflict", R"({"projectId":"p","relativePath":"a.md","choice":{"type":"merge"}})",
         refused("choice", "resolve_project_conflict", "missing field `merged_content`")},
        {"resolve_project_conflict",
         R"({"projectId":"p","relativePath":"a.md","choice":{"type":"merge","merged_content":false}})",
         refused("choice", "resolve_project_conflict", "invalid type: boolean `false`, expected a string")},
        {"resolve_project_conflict", R"({"projectId":"p","relativePath":"a.md","choice":{"type":"merge","mergedContent":"x"}})",
         refused("choice", "resolve_project_conflict", "missing field `merged_content`")},
        {"resolve_project_conflict", R"({"projectId":"p","relativePath":"a.md","choice":["merge"]})",
         refused("choice", "resolve_project_conflict",
                 "invalid length 0, expected struct variant ConflictResolutionChoice::Merge with 1 element")},
        {"resolve_project_conflict", R"({"projectId":"p","relativePath":"a.md","choice":["merge","both\n"]})",
         R"(["p","a.md",["merge","both\n"]])"},
        {"resolve_project_conflict",
         R"({"projectId":"p","relativePath":"a.md","choice":{"merged_content":"x","type":"keep_remote"}})",
         R"(["p","a.md",["keep_remote",""]])"},
        {"resolve_project_conflict", R"({"projectId":"p","relativePath":"a.md","choice":"keep_local"})",
         refused("choice", "resolve_project_conflict",
                 R"(invalid type: string \"keep_local\", expected internally tagged enum ConflictResolutionChoice)")},

        // UserSettings.
        {settings, R"({"settings":null})", refused("settings", settings, "invalid type: null, expected struct UserSettings")},
        {settings, R"({"settings":{}})", refused("settings", settings, "missing field `minimizeToTrayOnClose`")},
        {settings, str(R"({"settings":{)", kSettings, "}}"), refused("settings", settings, "missing field `updatedAt`")},
        {settings, R"({"settings":{"notificationsEnabled":null}})",
         refused("settings", settings, "invalid type: null, expected a boolean")},
        {settings, str(R"({"settings":[true,true,true,true,true,true]})"),
         refused("settings", settings, "invalid length 6, expected struct UserSettings with 7 elements")},
        {settings, str(R"({"settings":[)", kSettingsValues, R"(,1]})"),
         refused("settings", settings, "invalid length 8, expected fewer elements in array")},
        {settings, str(R"({"settings":[)", kSettingsValues, "]}"), str("[{", kSettings, R"(,"updatedAt":"2026-01-02T03:04:05Z"}])")},
        {settings, str(R"({"settings":{"theme":"dark",)", kSettings, R"(,"updatedAt":"2026-01-02T05:04:05+02:00"}})"),
         str("[{", kSettings, R"(,"updatedAt":"2026-01-02T03:04:05Z"}])")},

        // CloudManifest as remoteManifest.
        {plan, R"({"projectId":"p","remoteManifest":null})", R"(["p",null,null,null])"},
        {plan, str(R"({"projectId":"p","remoteManifest":{)", kManifestHead, "}}"),
         refused("remoteManifest", plan, "missing field `trackedResources`")},
        {plan, R"({"projectId":"p","remoteManifest":{"schemaVersion":-1}})",
         refused("remoteManifest", plan, "invalid value: integer `-1`, expected u32")},
        {plan, R"({"projectId":"p","remoteManifest":{"schemaVersion":1.5}})",
         refused("remoteManifest", plan, "invalid type: floating point `1.5`, expected u32")},
        {plan, R"({"projectId":"p","remoteManifest":"m"})",
         refused("remoteManifest", plan, R"(invalid type: string \"m\", expected struct CloudManifest)")},
        {plan, str(R"({"projectId":"p","remoteManifest":{)", kManifestHead, R"(,"trackedResources":[],"metadata":{"n":1}}})"),
         refused("remoteManifest", plan, "invalid type: integer `1`, expected a string")},
        {plan,
         str(R"({"projectId":"p","remoteManifest":{)", kManifestHead, R"(,"trackedResources":[)",
             R"({"relativePath":"x.md","resourceType":"custom","hash":"ab","sizeBytes":1,"modifiedAt":"2026-01-02T03:04:05Z"}]}})"),
         refused("remoteManifest", plan, "invalid type: unit variant, expected newtype variant")},
        {plan,
         str(R"({"projectId":"p","remoteManifest":{)", kManifestHead, R"(,"trackedResources":[)",
             R"({"relativePath":"x.md","resourceType":"file","hash":"ab","sizeBytes":-1,"modifiedAt":"2026-01-02T03:04:05Z"}]}})"),
         refused("remoteManifest", plan, "invalid value: integer `-1`, expected u64")},
        // No manifest validation here: version 0, empty identities, a resource with
        // extra keys and metadata of any kind.
        {plan,
         str(R"({"projectId":"p","remoteManifest":{"schemaVersion":0,"projectIdentity":"","createdAt":"2026-01-02T03:04:05Z",)",
             R"("updatedAt":"2026-01-02T03:04:05Z","lastDeviceId":"","trackedResources":[)", kResource,
             R"(,"metadata":{"n":1,"a":[true]},"extra":1}]}})"),
         str(R"(["p",{"schemaVersion":0,"projectIdentity":"","createdAt":"2026-01-02T03:04:05Z",)",
             R"("updatedAt":"2026-01-02T03:04:05Z","lastDeviceId":"","trackedResources":[)", kResource,
             R"(,"metadata":{"a":[true],"n":1}}]},null,null])")},
        {plan,
         str(R"({"projectId":"p","remoteManifest":[1,"i",null,"2026-01-02T03:04:05Z","2026-01-02T03:04:05Z","d",)",
             R"([["AGENTS.md",{"custom":"notes"},"ab",3,"2026-01-02T03:04:05Z",null]],{}]})"),
         R"(["p",{"schemaVersion":1,"projectIdentity":"i","createdAt":"2026-01-02T03:04:05Z","updatedAt":"2026-01-02T03:04:05Z",)"
         R"("lastDeviceId":"d","trackedResources":[{"relativePath":"AGENTS.md","resourceType":{"custom":"notes"},"hash":"ab",)"
         R"("sizeBytes":3,"modifiedAt":"2026-01-02T03:04:05Z"}],"metadata":{}},null,null])"},
        {plan, R"({"projectId":"p","remoteManifest":[1,"i",null,"2026-01-02T03:04:05Z","2026-01-02T03:04:05Z","d"]})",
         refused("remoteManifest", plan, "invalid length 6, expected struct CloudManifest with 8 elements")},
        {plan, R"({"projectId":"p","remoteManifest":[1,"i",null,"2026-01-02T03:04:05Z","2026-01-02T03:04:05Z","d",[["a","file","h",1,"2026-01-02T03:04:05Z"]],null]})",
         refused("remoteManifest", plan, "invalid length 5, expected struct ManifestResource with 6 elements")},

        // SyncPlannerOptions.
        {plan, R"({"projectId":"p","options":{"maxAutoDeleteCount":10}})",
         refused("options", plan, "missing field `allowBulkDeletions`")},
        {plan, R"({"projectId":"p","options":{}})", refused("options", plan, "missing field `maxAutoDeleteCount`")},
        {plan, R"({"projectId":"p","options":{"maxAutoDeleteCount":10,"maxAutoDeleteCount":11,"allowBulkDeletions":true}})",
         refused("options", plan, "duplicate field `maxAutoDeleteCount`")},
        {plan, R"({"projectId":"p","options":[10,true]})",
         R"(["p",null,null,{"maxAutoDeleteCount":10,"allowBulkDeletions":true}])"},
        {plan, R"({"projectId":"p","options":{"maxAutoDeleteCount":10,"allowBulkDeletions":false,"extra":1}})",
         R"(["p",null,null,{"maxAutoDeleteCount":10,"allowBulkDeletions":false}])"},
        {plan, R"({"projectId":"p","options":[10]})",
         refused("options", plan, "invalid length 1, expected struct SyncPlannerOptions with 2 elements")},
        {plan, R"({"projectId":"p","options":[10,true,1]})",
         refused("options", plan, "invalid length 3, expected fewer elements in array")},
        {plan, R"({"projectId":"p","options":[-1,true]})", refused("options", plan, "invalid value: integer `-1`, expected u64")},
        {plan, R"({"projectId":"p","options":true})",
         refused("options", plan, "invalid type: boolean `true`, expected struct SyncPlannerOptions")},

        // RestoreOptions.
        {restore, R"({"projectId":"p","options":[true]})",
         refused("options", restore, "invalid length 1, expected struct RestoreOptions with 2 elements")},
        {restore, R"({"projectId":"p","options":[true,null,null]})",
         refused("options", restore, "invalid length 3, expected fewer elements in array")},
        {restore, R"({"projectId":"p","options":{"strategies":{}}})",
         refused("options", restore, "missing field `overwriteDivergent`")},
        {restore, R"({"projectId":"p","options":[true,null]})", R"(["p",{"overwriteDivergent":true,"strategies":null}])"},
        {restore, R"({"projectId":"p","options":{"overwriteDivergent":false,"strategies":{"a.md":"keep_local","b.md":{"backup_local":null}}}})",
         R"(["p",{"overwriteDivergent":false,"strategies":{"a.md":"keep_local","b.md":"backup_local"}}])"},
        {restore, R"({"projectId":"p","options":{"overwriteDivergent":false,"strategies":{"a.md":"keepLocal"}}})",
         refused("options", restore, "unknown variant `keepLocal`, expected one of `overwrite`, `keep_local`, `backup_local`")},
        {restore, R"({"projectId":"p","options":{"overwriteDivergent":false,"strategies":[]}})",
         refused("options", restore, "invalid type: sequence, expected a map")},

        // ReconciliationResolutionItem.
        {"resolve_reconciliation_items", R"({"projectId":"p","resolutions":[{"relativePath":"a.md","choice":"decide_later","x":1}]})",
         R"(["p",[{"relativePath":"a.md","choice":"decide_later","newPath":null,"expectedRemoteVersion":null,"expectedRemoteHash":null}]])"},
        {"resolve_reconciliation_items", R"({"projectId":"p","resolutions":[["a.md","apply_move_or_rename","b.md",null,"h"]]})",
         R"(["p",[{"relativePath":"a.md","choice":"apply_move_or_rename","newPath":"b.md","expectedRemoteVersion":null,"expectedRemoteHash":"h"}]])"},
        {"resolve_reconciliation_items", R"({"projectId":"p","resolutions":[["a.md","keep_local_only",null,null]]})",
         refused("resolutions", "resolve_reconciliation_items",
                 "invalid length 4, expected struct ReconciliationResolutionItem with 5 elements")},
        {"resolve_reconciliation_items", R"({"projectId":"p","resolutions":[{"choice":"keep_local_only"}]})",
         refused("resolutions", "resolve_reconciliation_items", "missing field `relativePath`")},
        {"resolve_reconciliation_items", R"({"projectId":"p","resolutions":{}})",
         refused("resolutions", "resolve_reconciliation_items", "invalid type: map, expected a sequence")},

        // ContextSelection.
        {scan, R"({"projectPath":"/p","selection":null})",
         refused("selection", scan, "invalid type: null, expected struct ContextSelection")},
        {scan, str(R"({"projectPath":"/p","selection":{)", kSelection, R"(,"maxFileSizeBytes":1048576.0}})"),
         refused("selection", scan, "invalid type: floating point `1048576.0`, expected u64")},
        {scan, str(R"({"projectPath":"/p","selection":{)", kSelection, R"(}})"),
         refused("selection", scan, "missing field `maxFileSizeBytes`")},
        {scan, R"({"projectPath":"/p","selection":[["*.md"],[],true,false]})",
         refused("selection", scan, "invalid length 4, expected struct ContextSelection with 5 elements")},
        {scan, R"({"projectPath":"/p","selection":[["*.md"],[],true,false,1,2]})",
         refused("selection", scan, "invalid length 6, expected fewer elements in array")},
        {scan, R"({"projectPath":"/p","selection":[["*.md"],[],true,false,1048576]})",
         str(R"(["/p",{)", kSelection, R"(,"maxFileSizeBytes":1048576}])")},
        {scan, str(R"({"projectPath":"/p","selection":{"x":[1],)", kSelection, R"(,"maxFileSizeBytes":7}})"),
         str(R"(["/p",{)", kSelection, R"(,"maxFileSizeBytes":7}])")},
        {"scan_project_context", R"({"projectId":"p","customSelection":null})", R"(["p",null])"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(dispatch(row.command, row.arguments).text(), row.answer) << row.command << " " << row.arguments;
    }
}

// Values written by the back end and sent back as arguments read back equal.
template <typename T>
T sent_back(const T& value) {
    const std::string text = "{\"value\":" + json::write_compact(value).value() + "}";
    auto read = read_arguments("round_trip", Arguments::from_text(text), required<T>("value"));
    EXPECT_TRUE(read.has_value()) << text << (read ? "" : read.error().dump());
    return read ? std::get<0>(*read) : T{};
}

TEST(ReadArguments, RecordsWrittenByTheBackEndReadBackEqual) {
    EXPECT_EQ(sent_back(SyncPolicy::interval(300)), SyncPolicy::interval(300));
    EXPECT_EQ(sent_back(SyncPolicy::immediate()), SyncPolicy::immediate());

    CloudManifest manifest;
    manifest.schema_version = 2;
    manifest.project_identity = "github.com/owner/repo";
    manifest.project_name = "Repo";
    manifest.created_at = Timestamp::parse_rfc3339("2026-01-02T03:04:05.25Z").value();
    manifest.updated_at = Timestamp::parse_rfc3339("2026-01-02T03:04:05.000001500Z").value();
    manifest.last_device_id = "device";
    manifest.metadata = std::map<std::string, std::string>{{"origin", "laptop"}};
    ManifestResource notes{.relative_path = "notes/team.md",
                           .resource_type = ContextResourceType::custom("Team Notes"),
                           .hash = "ab",
                           .size_bytes = 1ULL << 60,
                           .modified_at = manifest.updated_at,
                           .metadata = nlohmann::json::parse(R"({"z":{"b":[1,{"y":null}],"a":"é\n"},"etag":"\"1\""})")};
    ManifestResource rule{.relative_path = "rules/a.md",
                          .resource_type = ContextResourceType::custom("rule"),
                          .hash = "cd",
                          .size_bytes = 0,
                          .modified_at = manifest.created_at,
                          .metadata = std::nullopt};
    manifest.tracked_resources = {notes, rule};
    EXPECT_EQ(sent_back(manifest), manifest);

    RestoreOptions restore{.overwrite_divergent = true,
                           .strategies = std::map<std::string, RestoreStrategy>{
                               {"a.md", RestoreStrategy::Overwrite},
                               {"b.md", RestoreStrategy::KeepLocal},
                               {"c d.md", RestoreStrategy::BackupLocal}}};
    EXPECT_EQ(sent_back(restore), restore);
    EXPECT_EQ(sent_back(RestoreOptions{}), RestoreOptions{});

    ContextSelection selection{.include_patterns = {"**/*.md", ".cursor/rules/**"},
                               .exclude_patterns = {"secret \"x\""},
                               .include_default_secret_exclusions = false,
                               .include_default_build_exclusions = true,
                               .max_file_size_bytes = 18446744073709551615ULL};
    EXPECT_EQ(sent_back(selection), selection);
}

TEST(Arguments, ReadFromAParsedValueLikeFromText) {
    const auto arguments = Arguments::from_value(nlohmann::json::parse(R"({"b":[1,2],"a":"x"})"));
    EXPECT_EQ(arguments.member("a"), R"("x")");
    EXPECT_EQ(arguments.member("b"), "[1,2]");
    EXPECT_EQ(arguments.member("c"), std::nullopt);
    // Text that is not JSON at all gives no arguments.
    EXPECT_EQ(Arguments::from_text(R"({"a":1,)").member("a"), std::nullopt);
}

}  // namespace
}  // namespace quillset::bridge
