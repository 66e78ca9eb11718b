#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace quillset::testing {

// A program started by a test, its output captured in files. Killed (with its
// process group) when dropped unless it has already ended.
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> argv;
        // Added to (or replacing in) the test's own environment.
        std::map<std::string, std::string> env{};
        // Variables removed from the environment.
        std::vector<std::string> unset{};
        // A descriptor number the child inherits as the write end of a pipe;
        // the test reads what the child writes there with `read_pipe_line`.
        std::optional<int> pipe_fd{};
        // The child reads its standard input from the test (`write_input`)
        // instead of /dev/null.
        bool input_pipe = false;
    };

    explicit ChildProcess(Options options);
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }

    // One line the child wrote to its pipe, without the line feed; throws on time-out.
    std::string read_pipe_line(std::chrono::milliseconds timeout);
    // Writes to the child's standard input (see `input_pipe`); throws when it is closed.
    void write_input(std::string_view text);
    // Ends the child's standard input.
    void close_input();
    // The exit code (128 + signal for a signal), or none on time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running();
    void kill();
    // The live processes of the child's process group other than the child
    // itself: what it started that has not ended yet.
    std::vector<pid_t> others_in_group() const;

    std::string output() const;  // standard output and standard error, interleaved

private:
    pid_t pid_ = -1;
    int pid_fd_ = -1;  // readable once the child has ended
    int pipe_read_ = -1;
    int input_write_ = -1;
    std::optional<int> status_;
    std::filesystem::path output_path_;
};

// A TCP port that was free on 127.0.0.1 a moment ago (for programs that must be told one).
int free_loopback_port();

}  // namespace quillset::testing
