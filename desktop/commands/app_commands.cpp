/*
 * Turns command calls into work on the call's service or shell and writes the outcome back as a
 * bridge answer. Information and window commands return their answer directly; the others take a
 * PendingReply, which lets a picker answer later from its callback. Relaunching and quitting first
 * run the same flush that flush_on_exit runs by itself, but only flush_on_exit reports how it
 * went. Both pickers go through one helper, which reads the arguments before it opens a dialog.
 */
#include "desktop/commands/app_commands.hpp"

#include <filesystem>
#include <system_error>

#include "core/common/unicode.hpp"

namespace quillset::commands {

namespace fs = std::filesystem;

namespace {

bridge::Answer window_answer(Result<void> result) { return bridge::respond(std::move(result)); }

// The folder a picker opens in: an existing folder itself, an existing file's
// folder; nothing for a path that cannot be read (the system's default place).
std::optional<std::string> picker_start(const std::optional<std::string>& default_path, bool file_picker) {
    if (!default_path || default_path->empty()) return std::nullopt;
    std::error_code error;
    const fs::file_status status = fs::status(*default_path, error);
    if (error || !fs::exists(status)) return std::nullopt;
    if (!file_picker || fs::is_directory(status)) return *default_path;
    // A bare name has an empty parent path: "notes.txt" gives no start folder, while
    // "docs/notes.txt" gives "docs".
    const fs::path parent = fs::path(*default_path).parent_path();
    return parent.empty() ? std::nullopt : std::optional<std::string>(parent.string());
}

void pick(const CommandCall& call, PendingReply reply, bool file_picker) {
    auto args = bridge::read_arguments(call.name, call.args, bridge::optional<std::string>("defaultPath"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    const auto& [default_path] = *args;
    // Holding the reply through a shared pointer keeps this callback copyable whether or not
    // PendingReply itself can be copied. The callback owns the reply, which must outlive this
    // function if the dialog answers later.
    auto answer = [reply = std::make_shared<PendingReply>(std::move(reply))](std::optional<std::string> chosen) {
        // A path on Linux may hold bytes that are not valid UTF-8, which JSON text cannot carry,
        // so it is decoded before it is written. An empty choice is written as it is.
        if (chosen) chosen = unicode::decode_lossy(*chosen);
        reply->send(bridge::write_result(chosen));
    };
    auto start = picker_start(default_path, file_picker);
    if (file_picker) {
        call.shell.pick_file("Select Context File", std::move(start), std::move(answer));
    } else {
        call.shell.pick_folder("Select Project Directory", std::move(start), std::move(answer));
    }
}

}  // namespace

// A failed flush comes back as its error instead of a count. relaunch_app and quit_app drop that
// result, so a failure here does not keep the program from leaving.
Result<std::size_t> flush_pending_changes(const CoreServiceContainer& service) {
    auto changes = service.flush_watcher_events();
    if (!changes) return fail(std::move(changes.error()));
    return changes->size();
}

bridge::Answer get_app_info(const CommandCall& call) { return bridge::write_result(call.service.get_app_info()); }

bridge::Answer get_app_config(const CommandCall& call) { return bridge::write_result(call.service.config()); }

bridge::Answer show_main_window(const CommandCall& call) { return window_answer(call.shell.show_main_window()); }

bridge::Answer hide_main_window(const CommandCall& call) { return window_answer(call.shell.hide_main_window()); }

void relaunch_app(const CommandCall& call, PendingReply reply) {
    (void)flush_pending_changes(call.service);
    call.shell.relaunch();
    // Only a failed restart comes back: the call is then answered as ended unanswered.
    (void)reply;
}

void quit_app(const CommandCall& call, PendingReply reply) {
    (void)flush_pending_changes(call.service);
    call.shell.quit();
    reply.send(bridge::Answer::result_body("null"));
}

void flush_on_exit(const CommandCall& call, PendingReply reply) {
    // The time-out is read for its type only: the flush always runs to its end.
    auto args = bridge::read_arguments(call.name, call.args, bridge::optional<std::uint64_t>("timeoutMillis"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    reply.send(bridge::respond(flush_pending_changes(call.service)));
}

void pick_project_directory(const CommandCall& call, PendingReply reply) { pick(call, std::move(reply), false); }

void pick_project_file(const CommandCall& call, PendingReply reply) { pick(call, std::move(reply), true); }

}  // namespace quillset::commands
