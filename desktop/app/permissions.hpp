#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"

namespace quillset {

// Where a call comes from: the program's own pages, or anything else.
enum class ExecutionContext { Local, Remote };

// One permission of a module: the commands it allows and those it denies.
struct Permission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// A module's permissions: "allow-" and "deny-" for each command ("_" as "-"),
// and the default set naming the permissions (or other modules' sets) it holds.
struct PermissionManifest {
    std::string name;  // "core", "core:event", "updater", ...
    std::vector<std::string> default_set;
    std::vector<Permission> permissions;
};

// The grant of a window: its context, window label patterns and permissions
// ("<manifest>:<identifier>").
struct Capability {
    ExecutionContext context = ExecutionContext::Local;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::vector<std::string> permissions;
};

struct Grant {
    ExecutionContext context = ExecutionContext::Local;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    friend bool operator==(const Grant&, const Grant&) = default;
};

// The resolved allow-list: command key ("plugin:<module>|<command>") to its grants.
struct Permissions {
    std::vector<PermissionManifest> manifests;
    std::map<std::string, std::vector<Grant>, std::less<>> allowed;
    std::map<std::string, std::vector<Grant>, std::less<>> denied;
};

// A manifest with an allow and a deny permission per command, and a default
// set allowing `defaults`.
PermissionManifest command_manifest(std::string name, const std::vector<std::string>& commands,
                                    const std::vector<std::string>& defaults);

// The manifests of the built-in modules this shell has: the event module's
// subscriptions and the updater's check and installation.
std::vector<PermissionManifest> builtin_manifests();
// The main window's one capability: local pages, windows "*" and "main".
Capability main_capability();

// Resolves the capability over the manifests. An unknown manifest or
// permission, or sets naming each other in a loop, is a configuration error.
Result<Permissions> resolve_permissions(std::vector<PermissionManifest> manifests, const Capability& capability);

std::string builtin_command_key(std::string_view manifest, std::string_view command);
bool is_builtin_command_key(std::string_view key);

struct CallOrigin {
    ExecutionContext context = ExecutionContext::Local;
    std::string_view window;
    std::string_view webview;
};

// A denied key never runs; otherwise one grant must match the origin's
// context and its window or webview label (glob patterns).
bool is_granted(const Permissions& permissions, std::string_view key, const CallOrigin& origin);

}  // namespace quillset
