#include "testing/window_projects.hpp"

#include <stdexcept>

#include "testing/temp_dir.hpp"

namespace quillset::testing {

void write_git_project(const std::filesystem::path& folder, const std::string& owner_repo) {
    write_test_file(folder / ".git/config", "[remote \"origin\"]\n\turl = git@github.com:" + owner_repo + ".git\n");
}

std::vector<std::string> register_on_icloud_store(DesktopSession& session, const std::filesystem::path& store,
                                                  const std::vector<std::filesystem::path>& folders) {
    const auto connection = session.invoke("connect_icloud_drive", {{"customContainerRoot", store.native()}});
    if (!connection.ok) throw std::runtime_error("connect_icloud_drive: " + connection.value.dump());
    std::vector<std::string> ids;
    for (const std::filesystem::path& folder : folders) {
        const auto registered = session.invoke(
            "register_project", {{"localPath", folder.native()}, {"storageConnectionId", connection.value.at("id")}});
        if (!registered.ok) throw std::runtime_error("register_project: " + registered.value.dump());
        ids.push_back(registered.value.at("id").get<std::string>());
    }
    return ids;
}

}  // namespace quillset::testing
