#pragma once

#include <optional>
#include <string>

#include "core/common/json/record.hpp"

namespace quillset {

// The body of POST /user/repos: {"name", "private", "description"?, "auto_init"}.
struct CreateRepositoryRequest {
    std::string name;
    bool is_private = true;  // key "private"
    std::optional<std::string> description;
    bool auto_init = true;

    static const json::Record<CreateRepositoryRequest>& json_record();
    bool operator==(const CreateRepositoryRequest&) const = default;
};

}  // namespace quillset
