#include "bench/scratch_folder.hpp"

#include <csignal>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillset::bench {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "quillset-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;

    // The remover waits on its standard input until every writer is gone, then
    // removes the folder. Its own process group keeps a Ctrl+C meant for the
    // benchmark from ending it first.
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[0], STDIN_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::string shell = "/bin/sh";
    std::string flag = "-c";
    std::string script = "read -r _; rm -rf -- \"$0\"";
    char* argv[] = {shell.data(), flag.data(), script.data(), pattern.data(), nullptr};
    const int spawned = ::posix_spawn(&remover_, shell.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipe[0]);
    if (spawned != 0) {
        ::close(pipe[1]);
        remover_ = -1;
        throw std::runtime_error("the scratch folder's remover did not start");
    }
    remover_pipe_ = pipe[1];
}

ScratchFolder::~ScratchFolder() {
    // Ending normally, the folder is removed here; the remover is stopped first
    // so that it never removes a folder of the same name made later.
    if (remover_ > 0) {
        ::kill(remover_, SIGKILL);
        ::waitpid(remover_, nullptr, 0);
    }
    if (remover_pipe_ >= 0) ::close(remover_pipe_);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

}  // namespace quillset::bench
