// A second installation of the application for the real-window tests: its own
// data folder, database and project folder, one project of the given git
// remote identity, connected to the same iCloud-style storage folder as the
// program under test.
//
//   quillset_test_peer --icloud-root DIR --identity HOST/OWNER/NAME [--ready-fd N]
//
// Writes {"folder": ..., "projectId": ...} to descriptor N (default: standard
// output) once ready, then reads one JSON command a line from standard input
// and answers each with one JSON line on the same descriptor:
//   {"op": "write", "path": P, "content": C}   -> {"ok": true}
//   {"op": "delete", "path": P}                -> {"ok": true}
//   {"op": "read", "path": P}                  -> {"ok": true, "content": C or null}
//   {"op": "sync"}                             -> {"ok": true, "result": <sync result>}
// A failure answers {"ok": false, "error": text}. Ends at the end of its input.
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "testing/sync_device.hpp"

namespace {

using nlohmann::json;
using quillset::testing::SyncDevice;

bool write_line(int fd, const json& value) {
    const std::string line = value.dump() + "\n";
    return write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

// A path the test names, kept inside the project folder.
std::string checked_path(const json& command) {
    const std::string path = command.at("path").get<std::string>();
    if (path.empty() || path.front() == '/' || path.find("..") != std::string::npos) {
        throw std::invalid_argument("a path inside the project is expected: " + path);
    }
    return path;
}

json run(SyncDevice& peer, const json& command) {
    const std::string op = command.at("op").get<std::string>();
    if (op == "write") {
        peer.write(checked_path(command), command.at("content").get<std::string>());
        return {{"ok", true}};
    }
    if (op == "delete") {
        peer.remove(checked_path(command));
        return {{"ok", true}};
    }
    if (op == "read") {
        const auto content = peer.read(checked_path(command));
        return {{"ok", true}, {"content", content ? json(*content) : json(nullptr)}};
    }
    if (op == "sync") {
        auto result = peer.sync();
        if (!result) return {{"ok", false}, {"error", result.error().to_string()}};
        auto text = result->to_json_text();
        if (!text) return {{"ok", false}, {"error", "the sync result could not be written"}};
        return {{"ok", true}, {"result", json::parse(*text)}};
    }
    return {{"ok", false}, {"error", "unknown op " + op}};
}

}  // namespace

int main(int argc, char** argv) {
    int ready_fd = STDOUT_FILENO;
    std::optional<std::string> root;
    std::optional<std::string> identity;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--ready-fd") {
            ready_fd = std::stoi(argv[i + 1]);
        } else if (flag == "--icloud-root") {
            root = argv[i + 1];
        } else if (flag == "--identity") {
            identity = argv[i + 1];
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (!root || !identity) {
        std::fprintf(stderr, "--icloud-root and --identity are required\n");
        return 2;
    }
    try {
        quillset::testing::SyncDeviceOptions options;
        options.provider_type = quillset::ProviderType::ICloudDrive;
        options.destination_path = *root;
        options.canonical_identity = *identity;
        SyncDevice peer(std::move(options));
        if (!write_line(ready_fd, {{"folder", peer.folder().string()}, {"projectId", peer.project_id()}})) return 1;
        for (std::string line; std::getline(std::cin, line);) {
            json answer;
            try {
                answer = run(peer, json::parse(line));
            } catch (const std::exception& error) {
                answer = {{"ok", false}, {"error", error.what()}};
            }
            if (!write_line(ready_fd, answer)) return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the peer failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
