#pragma once

#include <filesystem>

#include <sys/types.h>

namespace quillset::bench {

// A fresh folder under the system's temporary folder, removed with everything
// in it. A benchmark that ends any other way (an exception, Ctrl+C, a time-out
// killing it) leaves nothing behind either: a small shell started beside it
// removes the folder once this process is gone.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    // The remover's pid and the one writer of the pipe it waits on: the pipe
    // closes when this process ends, however it ends.
    pid_t remover_ = -1;
    int remover_pipe_ = -1;
};

}  // namespace quillset::bench
