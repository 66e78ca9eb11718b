// The fake GitHub as a program of its own, for tests that start the real
// program against it (--github-api-url / --github-web-url under --automation).
//
//   quillset_fake_github [--ready-fd N] [--token TOKEN:LOGIN]... [--repository OWNER/NAME]...
//
// Listens on 127.0.0.1 at a port the system chooses, writes one JSON line
// {"apiUrl": ..., "webUrl": ...} to descriptor N (default: standard output)
// and serves until it is terminated.
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "testing/fake_github.hpp"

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
        } else if (flag == "--repository" && value.find('/') != std::string::npos) {
            github.add_repository(value.substr(0, value.find('/')), value.substr(value.find('/') + 1));
        } else {
            std::fprintf(stderr, "unknown argument %s %s\n", argv[i], argv[i + 1]);
            return 2;
        }
    }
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
