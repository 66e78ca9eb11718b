/*
 * Runs a program for a test through fork and execve, collects its stdout and stderr in a temporary
 * file, and stops its process group on destruction. The constructor prepares the file, pipes and
 * environment before it forks; the parent then keeps its own pipe ends and a pidfd. wait reaps the
 * child and stores the status, on which running, kill and later waits depend. Errors from a silent
 * or departed child quote output(), so the failing test shows what the child printed.
 */
#include "testing/child_process.hpp"

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillset::testing {

namespace {

// mkstemp replaces the X's in place, so the name must be a writable array. The descriptor is
// closed because the constructor and output() reopen the file by path.
std::filesystem::path output_file() {
    char name[] = "/tmp/quillset-child-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("cannot create an output file for a child process");
    close(fd);
    return name;
}

std::vector<std::string> environment_for(const ChildProcess::Options& options) {
    std::map<std::string, std::string> values;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        // Splits at the first '=' only, so "A=b=c" gives the name A and the value "b=c".
        if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& name : options.unset) values.erase(name);
    // Applied after the removals, so a name in both unset and env ends up set.
    for (const auto& [name, value] : options.env) values[name] = value;
    std::vector<std::string> out;
    for (const auto& [name, value] : values) out.push_back(name + "=" + value);
    return out;
}

}  // namespace

ChildProcess::ChildProcess(Options options) : output_path_(output_file()) {
    int pipe_fds[2] = {-1, -1};
    if (options.pipe_fd && pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int input_fds[2] = {-1, -1};
    if (options.input_pipe && pipe2(input_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Built before the fork, because the child of a multithreaded program should not allocate
    // memory before execve. The pointer arrays below refer into env and options.argv, which must
    // stay unchanged until then.
    std::vector<std::string> env = environment_for(options);
    std::vector<char*> argv;
    for (auto& argument : options.argv) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int output = open(output_path_.c_str(), O_WRONLY | O_CLOEXEC);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Gives the child a group of its own, so that kill can signal its descendants without
        // reaching the test program.
        setpgid(0, 0);
        // Copies made by dup2 do not inherit close-on-exec: stdout and stderr survive execve while
        // the original descriptor closes.
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        const int input = options.input_pipe ? input_fds[0] : open("/dev/null", O_RDONLY);
        dup2(input, STDIN_FILENO);
        if (options.pipe_fd) {
            // When the pipe already has the wanted number, dup2 would do nothing and leave
            // close-on-exec set, so the flag is cleared by hand.
            if (pipe_fds[1] == *options.pipe_fd) {
                fcntl(pipe_fds[1], F_SETFD, 0);
            } else {
                dup2(pipe_fds[1], *options.pipe_fd);
            }
        }
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve fails. _exit skips the exit handlers and stream buffers copied
        // from the test program; wait then reports 127.
        _exit(127);
    }
    close(output);
    pid_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (options.input_pipe) {
        // Without this, the parent's own read end would keep the pipe open and writes to an ended
        // child would not fail.
        close(input_fds[0]);
        input_write_ = input_fds[1];
    }
    if (options.pipe_fd) {
        // The parent must drop its write end, or read_pipe_line would never see the end of the
        // pipe.
        close(pipe_fds[1]);
        pipe_read_ = pipe_fds[0];
    }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pid_fd_(std::exchange(other.pid_fd_, -1)),
      pipe_read_(std::exchange(other.pipe_read_, -1)),
      input_write_(std::exchange(other.input_write_, -1)),
      status_(other.status_),
      output_path_(std::move(other.output_path_)) {}

ChildProcess::~ChildProcess() {
    // Must run before pid_fd_ is closed, because kill waits through it.
    if (pid_ > 0) kill();
    if (pid_fd_ >= 0) close(pid_fd_);
    if (pipe_read_ >= 0) close(pipe_read_);
    close_input();
    if (!output_path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(output_path_, ignored);
    }
}

std::string ChildProcess::read_pipe_line(std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // One deadline covers the whole line, not each byte.
        if (left.count() <= 0) throw std::runtime_error("child process wrote no line in time: " + output());
        pollfd poll_fd{pipe_read_, POLLIN, 0};
        if (poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char c = 0;
        // Reads a single byte at a time so that nothing after the newline is consumed; the next
        // call starts there.
        const ssize_t read_count = read(pipe_read_, &c, 1);
        if (read_count <= 0) throw std::runtime_error("child process closed its pipe: " + output());
        if (c == '\n') return line;
        line += c;
    }
}

void ChildProcess::write_input(std::string_view text) {
    // A child that ended must fail the test with its output, not end the test program.
    static const bool sigpipe_ignored = (std::signal(SIGPIPE, SIG_IGN), true);
    (void)sigpipe_ignored;
    while (!text.empty()) {
        if (input_write_ < 0) throw std::runtime_error("the child process's input is closed");
        const ssize_t written = ::write(input_write_, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw std::runtime_error("the child process stopped reading its input: " + output());
        // A pipe may accept only part of the text; the rest goes out in the next round.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void ChildProcess::close_input() {
    // Resetting to -1 lets the destructor call this again without closing a reused descriptor.
    if (input_write_ >= 0) close(std::exchange(input_write_, -1));
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    // waitpid can collect a child only once, so later calls answer from the stored status.
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Death by a signal is reported as 128 plus its number: SIGTERM, 15, gives 143.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        // Rounded up, so 0.4 ms left still sleeps for 1 ms instead of spinning. The check follows
        // waitpid, so a zero timeout still polls once, as running() needs.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        // A pidfd turns readable when the process ends, which wakes the poll at once; without one,
        // short sleeps take its place.
        if (pid_fd_ >= 0) {
            pollfd ended{pid_fd_, POLLIN, 0};
            (void)poll(&ended, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
        }
    }
}

bool ChildProcess::running() { return !wait(std::chrono::milliseconds(0)).has_value(); }

void ChildProcess::kill() {
    // A reaped pid may be reused by the system, so nothing is signalled once the status is known.
    if (pid_ <= 0 || status_) return;
    ::kill(-pid_, SIGTERM);
    // The negative pid addresses the whole group, which gets up to five seconds to end before
    // SIGKILL.
    if (!wait(std::chrono::seconds(5))) {
        ::kill(-pid_, SIGKILL);
        wait(std::chrono::seconds(5));
    }
}

std::vector<pid_t> ChildProcess::others_in_group() const {
    // The child leads its own group, so the group's id is its pid.
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // "pid (comm) state ppid pgrp ...": the name may hold spaces and parentheses.
        const auto after_name = stat.rfind(')');
        // A process that ended since the listing leaves the text empty and is skipped here.
        if (after_name == std::string::npos) continue;
        // Cutting at the last ')' turns "7 (a) b) S 1 42" into " S 1 42", so the group reads as
        // 42.
        std::istringstream fields(stat.substr(after_name + 1));
        char state = 0;
        pid_t parent = 0;
        pid_t process_group = 0;
        if (!(fields >> state >> parent >> process_group)) continue;
        const pid_t pid = std::stoi(name);
        // Zombies have already ended and only wait to be reaped, so they do not count.
        if (process_group == pid_ && pid != pid_ && state != 'Z') found.push_back(pid);
    }
    return found;
}

std::string ChildProcess::output() const {
    std::ifstream in(output_path_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int free_loopback_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel choose a free port, which getsockname then reads back. Closing the
    // socket releases it for the caller to bind; nothing reserves it from then on.
    address.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace quillset::testing
