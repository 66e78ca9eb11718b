#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quillset::testing {

// The lines the process's logger writes to its files from the moment this is
// made. A process keeps the first logger it installs and discards later ones,
// so a test that reads the log files cannot install its own in a folder of its
// own: the logger is installed once, with the default filter, in a folder that
// lasts as long as the process, whichever test asks first.
class NewLogLines {
public:
    NewLogLines();

    // Flushes the logger first.
    std::vector<std::string> read() const;

private:
    std::map<std::filesystem::path, std::uintmax_t> ends_;  // each file's size when this was made
};

}  // namespace quillset::testing
