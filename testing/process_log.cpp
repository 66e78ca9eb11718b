#include "testing/process_log.hpp"

#include <fstream>
#include <stdexcept>

#include "core/logging/log.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace quillset::testing {

namespace {

const std::filesystem::path& process_log_dir() {
    static const TempDir folder;
    static const bool installed = [] {
        const ScopedEnv filter("QUILLSET_LOG", std::nullopt);
        return init_logging(folder / "logs").has_value();
    }();
    if (!installed) throw std::runtime_error("the process logger could not be installed");
    static const std::filesystem::path logs = folder / "logs";
    return logs;
}

}  // namespace

NewLogLines::NewLogLines() {
    flush_logs();
    for (const auto& entry : std::filesystem::directory_iterator(process_log_dir())) {
        ends_[entry.path()] = entry.file_size();
    }
}

std::vector<std::string> NewLogLines::read() const {
    flush_logs();
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::directory_iterator(process_log_dir())) {
        std::ifstream file(entry.path(), std::ios::binary);
        const auto seen = ends_.find(entry.path());
        if (seen != ends_.end()) file.seekg(static_cast<std::streamoff>(seen->second));
        for (std::string line; std::getline(file, line);) lines.push_back(line);
    }
    return lines;
}

}  // namespace quillset::testing
