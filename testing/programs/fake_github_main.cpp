// The fake GitHub as a program of its own, for tests that start the real
// program against it (--github-api-url / --github-web-url under --automation).
//
//   quillset_fake_github [--ready-fd N] [--token TOKEN:LOGIN]... [--repository OWNER/NAME]...
//                        [--device-interval SECONDS]
//
// Listens on 127.0.0.1 at a port the system chooses, writes one JSON line
// {"apiUrl": ..., "webUrl": ...} to descriptor N (default: standard output)
// and serves until it is terminated. Time on the device flow stands still, so
// an interval of 0 lets a client poll at its own pace. Beside GitHub's routes,
// the test drives the fake through two of its own on the web address:
//   POST /_control/approve-device {"userCode", "login"}  the user approves the code (404: unknown code)
//   POST /_control/files {"owner", "repo", "branch"}      every file at the branch head: {path: content}
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "testing/fake_github.hpp"

namespace {

using quillset::testing::FakeGitHub;
using quillset::testing::RecordedRequest;
using quillset::testing::ScriptedResponse;

void add_control_routes(FakeGitHub& github) {
    github.server().on("POST", "/_control/approve-device", [&github](const RecordedRequest& request) {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("userCode") || !body.contains("login")) {
            return ScriptedResponse::json(400, R"({"message":"userCode and login expected"})");
        }
        if (!github.approve_device_code(body["userCode"].get<std::string>(), body["login"].get<std::string>())) {
            return ScriptedResponse::json(404, R"({"message":"no such user code"})");
        }
        return ScriptedResponse::json(200, "{}");
    });
    github.server().on("POST", "/_control/files", [&github](const RecordedRequest& request) {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("owner") || !body.contains("repo")) {
            return ScriptedResponse::json(400, R"({"message":"owner and repo expected"})");
        }
        const auto files = github.files(body["owner"].get<std::string>(), body["repo"].get<std::string>(),
                                        body.value("branch", std::string("main")));
        return ScriptedResponse::json(200, nlohmann::json(files).dump());
    });
}

}  // namespace

int main(int argc, char** argv) {
    int ready_fd = STDOUT_FILENO;
    quillset::testing::FakeGitHub github;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--ready-fd") {
            ready_fd = std::stoi(value);
        } else if (flag == "--token" && value.find(':') != std::string::npos) {
            github.add_token(value.substr(0, value.find(':')), value.substr(value.find(':') + 1));
        } else if (flag == "--device-interval") {
            github.set_device_timing(std::stoull(value), 900);
        } else if (flag == "--repository" && value.find('/') != std::string::npos) {
            github.add_repository(value.substr(0, value.find('/')), value.substr(value.find('/') + 1));
        } else {
            std::fprintf(stderr, "unknown argument %s %s\n", argv[i], argv[i + 1]);
            return 2;
        }
    }
    add_control_routes(github);
    const std::string line =
        nlohmann::json{{"apiUrl", github.api_base()}, {"webUrl", github.web_base()}}.dump() + "\n";
    if (write(ready_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    if (ready_fd != STDOUT_FILENO) close(ready_fd);

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
