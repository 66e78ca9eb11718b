/*
 * Finds processes by reading /proc as text: numeric folders are filtered by the display in their
 * environment, then by the name in their status.
 */
#include "bench/display_processes.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace quillset::bench {

namespace fs = std::filesystem;

std::string read_proc_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string status_field(const std::string& status, const std::string& field) {
    // The first match anywhere wins: "voluntary_ctxt_switches:" also occurs inside
    // "nonvoluntary_ctxt_switches:", so the result relies on the kernel listing the voluntary line
    // first.
    const auto at = status.find(field);
    if (at == std::string::npos) return "";
    const auto start = status.find_first_not_of(" \t", at + field.size());
    if (start == std::string::npos) return "";
    // Without a final newline, find gives npos and substr stops at the text's end.
    return status.substr(start, status.find('\n', start) - start);
}

std::vector<pid_t> processes_on_display(const std::string& display, const std::string& name) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string environ = read_proc_file(entry.path() / "environ");
        // Each environ entry ends in a NUL; including it keeps :1 from matching :10. An unreadable
        // environ reads as empty, so that process is skipped.
        if (environ.find("DISPLAY=" + display + '\0') == std::string::npos) continue;
        const std::string status = read_proc_file(entry.path() / "status");
        // Exactly: the program's start-up script carries its name in a longer one.
        if (status_field(status, "Name:") != name.substr(0, 15)) continue;
        found.push_back(static_cast<pid_t>(std::stol(pid)));
    }
    return found;
}

}  // namespace quillset::bench
