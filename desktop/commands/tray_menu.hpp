#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/common/task_pool.hpp"
#include "core/service/core_service_container.hpp"
#include "core/service/diagnostics_service.hpp"
#include "desktop/dispatch/shell_control.hpp"

namespace quillset::tray {

// One line of the tray menu as the platform's menu is built from it.
struct MenuItem {
    enum class Kind { Item, Separator, Submenu };
    Kind kind = Kind::Item;
    std::string id;  // empty for separators and the submenu
    std::string label;
    bool enabled = true;
    std::vector<MenuItem> children;  // the submenu's items

    bool operator==(const MenuItem&) const = default;
};

// The snapshot the menu shows when reading the real one failed.
TrayMenuState fallback_menu_state();

// The whole menu for a snapshot: header, the first five projects, actions.
std::vector<MenuItem> build_menu(const TrayMenuState& state);

// Acts on a chosen item. Tray actions and the quit run as tasks on `pool`
// with their own copy of the container; their outcome is discarded.
void handle_menu_event(const CoreServiceContainer& service, ShellControl& shell, TaskPool& pool,
                       std::string_view item_id);

}  // namespace quillset::tray
