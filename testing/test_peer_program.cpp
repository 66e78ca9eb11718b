/*
 * Drives a second installation in a child process, with one JSON command per line on its input and
 * one JSON answer per line on a pipe. The constructor waits for a first line that names the peer's
 * folder; after that, write, remove, read and sync go through call. Answers are matched to
 * commands by order alone, so calls must run one at a time.
 */
#include "testing/test_peer_program.hpp"

#include <chrono>
#include <stdexcept>

namespace quillset::testing {

namespace {

using namespace std::chrono_literals;

// Goes to the peer as --ready-fd and to ChildProcess as pipe_fd; the two must agree for answers to
// arrive.
constexpr int kAnswerFd = 7;

}  // namespace

TestPeerProgram::TestPeerProgram(const std::filesystem::path& icloud_root, const std::string& identity)
    : process_(ChildProcess::Options{.argv = {QUILLSET_TEST_PEER_PATH, "--ready-fd", std::to_string(kAnswerFd),
                                              "--icloud-root", icloud_root.string(), "--identity", identity},
                                     .env = {},
                                     .unset = {},
                                     .pipe_fd = kAnswerFd,
                                     .input_pipe = true}) {
    folder_ = nlohmann::json::parse(process_.read_pipe_line(30s)).at("folder").get<std::string>();
}

TestPeerProgram::~TestPeerProgram() {
    // The end of its input lets the peer remove its folders.
    process_.close_input();
    process_.wait(10s);
}

nlohmann::json TestPeerProgram::call(const nlohmann::json& command) {
    // dump() escapes newlines inside strings, so a command stays on one line; it throws on text
    // that is not valid UTF-8.
    process_.write_input(command.dump() + "\n");
    auto answer = nlohmann::json::parse(process_.read_pipe_line(60s));
    if (!answer.at("ok").get<bool>()) {
        throw std::runtime_error("the peer refused " + command.dump() + ": " + answer.value("error", ""));
    }
    return answer;
}

void TestPeerProgram::write(const std::string& relative_path, const std::string& content) {
    call({{"op", "write"}, {"path", relative_path}, {"content", content}});
}

void TestPeerProgram::remove(const std::string& relative_path) { call({{"op", "delete"}, {"path", relative_path}}); }

std::optional<std::string> TestPeerProgram::read(const std::string& relative_path) {
    const auto content = call({{"op", "read"}, {"path", relative_path}}).at("content");
    // Keeps an absent file apart from an empty one.
    if (content.is_null()) return std::nullopt;
    return content.get<std::string>();
}

nlohmann::json TestPeerProgram::sync() { return call({{"op", "sync"}}).at("result"); }

}  // namespace quillset::testing
