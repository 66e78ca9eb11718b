#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/child_process.hpp"

namespace quillset::testing {

// Another installation as a program of its own (quillset_test_peer): one
// project of the git remote `identity`, in its own folder and database,
// syncing against the iCloud-style storage folder `icloud_root` the program
// under test uses. Each call waits for the peer's answer and throws on failure.
class TestPeerProgram {
public:
    TestPeerProgram(const std::filesystem::path& icloud_root, const std::string& identity);
    ~TestPeerProgram();
    TestPeerProgram(const TestPeerProgram&) = delete;
    TestPeerProgram& operator=(const TestPeerProgram&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

    void write(const std::string& relative_path, const std::string& content);
    void remove(const std::string& relative_path);
    std::optional<std::string> read(const std::string& relative_path);
    // "Sync Now" on the peer: the sync result's JSON form.
    nlohmann::json sync();

private:
    nlohmann::json call(const nlohmann::json& command);

    ChildProcess process_;
    std::filesystem::path folder_;
};

}  // namespace quillset::testing
