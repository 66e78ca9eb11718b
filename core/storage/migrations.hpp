#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quillset {

struct Migration {
    std::string_view name;
    std::uint32_t version;
    // One batch of statements, executed as a whole inside one transaction.
    std::string_view sql;
    // Rebuilding a referenced table needs foreign-key enforcement off; SQLite
    // ignores that switch inside a transaction, so the runner flips it around.
    bool foreign_keys_off = false;
};

// The schema's history, in ascending version order. Never edit a shipped entry.
extern const std::array<Migration, 15> MIGRATIONS;

}  // namespace quillset
