#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testing/desktop_session.hpp"

namespace quillset::testing {

// A project folder whose git remote is github.com/<owner_repo> ("acme/widgets").
void write_git_project(const std::filesystem::path& folder, const std::string& owner_repo);

// Connects the iCloud-style folder `store` as this installation's storage and
// registers each folder on it, through the page's bridge as the screens do;
// the projects' ids, in order. Throws with the answer when a call fails.
std::vector<std::string> register_on_icloud_store(DesktopSession& session, const std::filesystem::path& store,
                                                  const std::vector<std::filesystem::path>& folders);

}  // namespace quillset::testing
