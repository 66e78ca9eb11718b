#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/common/error.hpp"
#include "core/domain/project.hpp"
#include "core/service/core_service_container.hpp"

namespace quillset {

// Records what a storage connection (the active one when none is named)
// holds: each remote project whose manifest reads is linked to the local
// project of its identity, or of its key as id, when that one has no
// connection, else kept as it is, or else added as a cloud-only workspace;
// every manifest resource becomes a context resource, and each folder holding
// one a tracked "<folder>/**" pattern once. A manifest that fails to read is
// logged and skipped. Each remote project's rows commit together. Answers every
// project, oldest first; with no connection at all, nothing is asked or written.
Result<std::vector<Project>> discover_remote_workspaces(const CoreServiceContainer& container,
                                                        const std::optional<std::string>& connection_id);

}  // namespace quillset
