#include "desktop/commands/context_commands.hpp"

#include "core/common/unicode.hpp"
#include "desktop/commands/command_frame.hpp"

namespace quillset::commands {

using bridge::optional;
using bridge::required;

namespace {

constexpr auto kProjectId = required<std::string>("projectId");
constexpr auto kProjectPath = required<std::string>("projectPath");
constexpr auto kRelativePath = required<std::string>("relativePath");

}  // namespace

bridge::Answer detect_context_presets(const CommandCall& call) {
    return run(call, [&](const std::string& path) { return call.service.detect_context_presets(path); }, kProjectPath);
}

bridge::Answer scan_path_context(const CommandCall& call) {
    return run(call,
               [&](const std::string& path, ContextSelection selection) {
                   return call.service.scan_path_context(path, std::move(selection));
               },
               kProjectPath, required<ContextSelection>("selection"));
}

bridge::Answer scan_project_context(const CommandCall& call) {
    return run(call,
               [&](const std::string& id, const std::optional<ContextSelection>& selection) {
                   return call.service.scan_project_context(id, selection);
               },
               kProjectId, optional<ContextSelection>("customSelection"));
}

bridge::Answer validate_context_path(const CommandCall& call) {
    return run(call,
               [&](const std::string& root, const std::string& relative) -> Result<std::string> {
                   auto path = call.service.validate_context_path(root, relative);
                   if (!path) return fail(std::move(path.error()));
                   return unicode::decode_lossy(path->native());
               },
               kProjectPath, kRelativePath);
}

bridge::Answer read_context_file(const CommandCall& call) {
    return run(call,
               [&](const std::string& root, const std::string& relative) {
                   return call.service.read_context_file(root, relative);
               },
               kProjectPath, kRelativePath);
}

bridge::Answer reveal_in_file_manager(const CommandCall& call) {
    return run(call,
               [&](const std::string& root, const std::optional<std::string>& relative) {
                   return call.service.reveal_in_file_manager(root, view(relative));
               },
               kProjectPath, optional<std::string>("relativePath"));
}

bridge::Answer untrack_context_path(const CommandCall& call) {
    return run(call,
               [&](const std::string& id, const std::string& relative) {
                   return call.service.untrack_context_path(id, relative);
               },
               kProjectId, kRelativePath);
}

bridge::Answer delete_project_context_file(const CommandCall& call) {
    return run(call,
               [&](const std::string& id, const std::string& relative, std::optional<bool> confirmed) -> Result<void> {
                   // Only an explicit true deletes: false, null and a missing key are the same refusal.
                   if (confirmed != true) {
                       return fail(ErrorCode::SecurityViolation,
                                   "Deleting a file from physical disk requires explicit positive confirmation "
                                   "(confirmed: true)");
                   }
                   return call.service.delete_project_context_file(id, relative);
               },
               kProjectId, kRelativePath, optional<bool>("confirmed"));
}

bridge::Answer get_agent_context_destinations(const CommandCall& call) {
    // The project is read for its type only: every project is offered the same folders.
    return run(call, [&](const std::string&) { return call.service.get_agent_context_destinations(); }, kProjectId);
}

bridge::Answer copy_context_resource(const CommandCall& call) {
    return run(call,
               [&](const std::string& id, const std::optional<std::string>& source, const std::string& destination,
                   const std::optional<std::string>& content, CopyMode mode) {
                   return call.service.copy_context_resource(id, view(source), destination, view(content), mode);
               },
               kProjectId, optional<std::string>("sourceRelativePath"),
               required<std::string>("destinationRelativePath"), optional<std::string>("content"),
               required<CopyMode>("mode"));
}

bridge::Answer copy_context_folder(const CommandCall& call) {
    return run(call,
               [&](const std::string& source_id, const std::string& source_folder,
                   const std::optional<std::string>& target_id, const std::optional<std::string>& target_path,
                   const std::optional<std::string>& target_folder, bool overwrite) {
                   return call.service.copy_context_folder(source_id, source_folder, view(target_id),
                                                           view(target_path), view(target_folder), overwrite);
               },
               required<std::string>("sourceProjectId"), required<std::string>("sourceFolderRelativePath"),
               optional<std::string>("targetProjectId"), optional<std::string>("targetProjectPath"),
               optional<std::string>("targetFolderRelativePath"), required<bool>("overwrite"));
}

bridge::Answer get_context_insight(const CommandCall& call) {
    return run(call,
               [&](const std::string& root, const std::string& relative,
                   const std::optional<std::vector<std::string>>& available) {
                   return call.service.get_context_insight(root, relative, available);
               },
               kProjectPath, kRelativePath, optional<std::vector<std::string>>("availablePaths"));
}

bridge::Answer get_project_context_insight(const CommandCall& call) {
    return run(call,
               [&](const std::string& id, const std::string& relative) {
                   return call.service.get_project_context_insight(id, relative);
               },
               kProjectId, kRelativePath);
}

bridge::Answer get_watcher_health(const CommandCall& call) {
    return run(call, [&] { return call.service.get_watcher_health(); });
}

bridge::Answer list_pending_changes(const CommandCall& call) {
    return run(call,
               [&](const std::optional<std::string>& id, std::optional<std::uint32_t> limit) {
                   return call.service.list_pending_changes(view(id), limit);
               },
               optional<std::string>("projectId"), optional<std::uint32_t>("limit"));
}

bridge::Answer clear_pending_change(const CommandCall& call) {
    return run(call, [&](const std::string& id) { return call.service.clear_pending_change(id); },
               required<std::string>("id"));
}

bridge::Answer flush_watcher_events(const CommandCall& call) {
    return run(call, [&] { return call.service.flush_watcher_events(); });
}

bridge::Answer evaluate_file_change(const CommandCall& call) {
    return run(call,
               [&](const std::string& id, const std::string& relative) {
                   return call.service.evaluate_file_change(id, relative);
               },
               kProjectId, kRelativePath);
}

bridge::Answer list_all_pending_changes(const CommandCall& call) {
    return run(call, [&](std::optional<std::uint32_t> limit) { return call.service.list_all_pending_changes(limit); },
               optional<std::uint32_t>("limit"));
}

}  // namespace quillset::commands
