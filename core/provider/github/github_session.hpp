#pragma once

#include <string>

#include "core/provider/github/github_client.hpp"
#include "core/provider/github/remote_layout.hpp"

namespace quillset {

// What every data operation of the GitHub provider works with once the
// provider is connected and the token has been read: one repository, one
// branch, and a token used for this operation only.
struct GitHubSession {
    const GitHubClient& client;
    std::string token;
    RepositoryName repository;
    std::string branch;

    const std::string& owner() const { return repository.owner; }
    const std::string& repo() const { return repository.repo; }
};

}  // namespace quillset
