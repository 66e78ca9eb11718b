#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/domain/project.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// The `devices` table. The caller holds the database lock.
struct DeviceRepository {
    // Keyed on the id; an existing row keeps its created_at.
    static Result<void> upsert(sqlite::Connection& connection, const Device& device);
    // Most recently active first.
    static Result<std::vector<Device>> list(sqlite::Connection& connection);
    static Result<std::optional<Device>> find_by_id(sqlite::Connection& connection, std::string_view id);
};

}  // namespace quillset
