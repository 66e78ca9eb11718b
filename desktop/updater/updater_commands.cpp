#include "desktop/updater/updater_commands.hpp"


namespace quillset {

namespace {

constexpr std::string_view kDownloadAndInstall = "plugin:updater|download_and_install";

// The updater's failures reach the page as their plain text.
bridge::Answer failure(const AppError& error) { return bridge::Answer::error(error.message); }

}  // namespace

void run_update_check(Updater& updater, const bridge::Arguments&, const Reply& reply) {
    auto release = updater.check();
    reply(release ? bridge::write_result(*release) : failure(release.error()));
}

void run_download_and_install(Updater& updater, const UpdaterShell& shell, const bridge::Arguments& args,
                              const Reply& reply) {
    auto read = bridge::read_arguments(kDownloadAndInstall, args, bridge::required<std::string>("onEvent"),
                                       bridge::required<std::uint32_t>("rid"));
    if (!read) return reply(bridge::Answer::error(std::move(read.error())));
    const auto& [channel, rid] = *read;
    auto installed = updater.download_and_install(
        rid, [&](const DownloadEvent& event) { shell.emit_event(channel, event.to_json_text()); });
    if (!installed) return reply(failure(installed.error()));
    shell.quit();
}

}  // namespace quillset
