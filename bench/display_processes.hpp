#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace quillset::bench {

// The processes running on an X display (DISPLAY in their environment) whose
// program name is `name` (the kernel keeps its first 15 characters).
std::vector<pid_t> processes_on_display(const std::string& display, const std::string& name);

// A text file of /proc, whole; empty when it cannot be read.
std::string read_proc_file(const std::string& path);

// The value of a "Field:" line of a /proc status file, blanks trimmed.
std::string status_field(const std::string& status, const std::string& field);

}  // namespace quillset::bench
