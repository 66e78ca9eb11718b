#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace quillset::testing {

// The answer of a sync operation refused because the project is already being synchronized.
inline nlohmann::json already_syncing_answer(std::string_view project_id) {
    return {{"projectId", project_id},
            {"status", "already_syncing"},
            {"committedFiles", nlohmann::json::array()},
            {"deletedFiles", nlohmann::json::array()},
            {"conflicts", nlohmann::json::array()},
            {"newRemoteVersion", nullptr},
            {"operationsCount", 0},
            {"message", "Synchronization already in progress for this project"}};
}

}  // namespace quillset::testing
