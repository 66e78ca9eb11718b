#include "desktop/app/permissions.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fnmatch.h>

namespace quillset {

namespace {

constexpr std::string_view kKeyPrefix = "plugin:";
constexpr std::string_view kCoreModulePrefix = "core:";
constexpr int kMaxSetDepth = 8;

std::string dashed(std::string_view command) {
    std::string out(command);
    std::ranges::replace(out, '_', '-');
    return out;
}

// "core:event" is the module "event"; other manifests are named after their module.
std::string_view module_of(std::string_view manifest) {
    return manifest.starts_with(kCoreModulePrefix) ? manifest.substr(kCoreModulePrefix.size()) : manifest;
}

bool matches_any(const std::vector<std::string>& patterns, std::string_view label) {
    if (label.empty()) return false;
    const std::string owned(label);
    return std::ranges::any_of(patterns, [&](const std::string& pattern) {
        return fnmatch(pattern.c_str(), owned.c_str(), 0) == 0;
    });
}

class Resolver {
public:
    Resolver(const std::vector<PermissionManifest>& manifests, const Capability& capability, Permissions& out)
        : manifests_(manifests), out_(out) {
        grant_.context = capability.context;
        grant_.windows = capability.windows;
        grant_.webviews = capability.webviews;
    }

    Result<void> add(std::string_view reference, int depth) {
        if (depth > kMaxSetDepth) {
            return std::unexpected(
                AppError(ErrorCode::ConfigError, fmt::format("Permission sets nest too deeply at '{}'", reference)));
        }
        const std::size_t colon = reference.rfind(':');
        if (colon == std::string_view::npos) {
            return std::unexpected(
                AppError(ErrorCode::ConfigError, fmt::format("Permission '{}' names no manifest", reference)));
        }
        const std::string_view manifest_name = reference.substr(0, colon);
        const std::string_view identifier = reference.substr(colon + 1);
        const auto manifest = std::ranges::find(manifests_, manifest_name, &PermissionManifest::name);
        if (manifest == manifests_.end()) {
            return std::unexpected(
                AppError(ErrorCode::ConfigError, fmt::format("Unknown permission manifest '{}'", manifest_name)));
        }
        if (identifier == "default") {
            for (const std::string& member : manifest->default_set) {
                // A member is a permission of this manifest or another manifest's reference.
                const bool own = std::ranges::any_of(manifest->permissions,
                                                     [&](const Permission& p) { return p.identifier == member; });
                auto added = add(own ? manifest->name + ":" + member : member, depth + 1);
                if (!added) return added;
            }
            return {};
        }
        const auto permission = std::ranges::find(manifest->permissions, identifier, &Permission::identifier);
        if (permission == manifest->permissions.end()) {
            return std::unexpected(AppError(ErrorCode::ConfigError, fmt::format("Unknown permission '{}'", reference)));
        }
        for (const std::string& command : permission->allow) {
            out_.allowed[builtin_command_key(manifest->name, command)].push_back(grant_);
        }
        for (const std::string& command : permission->deny) {
            out_.denied[builtin_command_key(manifest->name, command)].push_back(grant_);
        }
        return {};
    }

private:
    const std::vector<PermissionManifest>& manifests_;
    Permissions& out_;
    Grant grant_;
};

}  // namespace

PermissionManifest command_manifest(std::string name, const std::vector<std::string>& commands,
                                    const std::vector<std::string>& defaults) {
    PermissionManifest manifest{.name = std::move(name), .default_set = {}, .permissions = {}};
    for (const std::string& command : commands) {
        manifest.permissions.push_back({"allow-" + dashed(command), {command}, {}});
        manifest.permissions.push_back({"deny-" + dashed(command), {}, {command}});
    }
    for (const std::string& command : defaults) manifest.default_set.push_back("allow-" + dashed(command));
    return manifest;
}

std::vector<PermissionManifest> builtin_manifests() {
    return {
        PermissionManifest{.name = "core", .default_set = {"core:event:default"}, .permissions = {}},
        command_manifest("core:event", {"listen", "unlisten"}, {"listen", "unlisten"}),
        command_manifest("updater", {"check", "download_and_install"}, {"check", "download_and_install"}),
    };
}

Capability main_capability() {
    return Capability{.context = ExecutionContext::Local,
                      .windows = {"*", "main"},
                      .webviews = {},
                      .permissions = {"core:default", "updater:default"}};
}

Result<Permissions> resolve_permissions(std::vector<PermissionManifest> manifests, const Capability& capability) {
    Permissions permissions;
    permissions.manifests = std::move(manifests);
    Resolver resolver(permissions.manifests, capability, permissions);
    for (const std::string& reference : capability.permissions) {
        if (auto added = resolver.add(reference, 0); !added) return std::unexpected(added.error());
    }
    return permissions;
}

std::string builtin_command_key(std::string_view manifest, std::string_view command) {
    return fmt::format("{}{}|{}", kKeyPrefix, module_of(manifest), command);
}

bool is_builtin_command_key(std::string_view key) { return key.starts_with(kKeyPrefix); }

bool is_granted(const Permissions& permissions, std::string_view key, const CallOrigin& origin) {
    if (permissions.denied.contains(key)) return false;
    const auto found = permissions.allowed.find(key);
    if (found == permissions.allowed.end()) return false;
    return std::ranges::any_of(found->second, [&](const Grant& grant) {
        return grant.context == origin.context &&
               (matches_any(grant.windows, origin.window) || matches_any(grant.webviews, origin.webview));
    });
}

}  // namespace quillset
