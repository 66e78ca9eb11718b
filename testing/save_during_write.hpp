#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/service/local_write_hooks.hpp"
#include "testing/failing_put_back.hpp"
#include "testing/in_memory_provider.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"

namespace quillset::testing {

// A device whose cloud copy lists AGENTS.md ("cloud\n") and CLAUDE.md
// ("claude\n"), with AGENTS.md here as `local` (none: no file). Its hooks
// stop a writer other than a sync run before it writes AGENTS.md, and the
// editor saves "saved\n" there as it has the file open.
struct SaveDuringWrite {
    explicit SaveDuringWrite(const std::optional<std::string>& local) {
        publish_remote(*store, device.key(), {{"AGENTS.md", "cloud\n"}, {"CLAUDE.md", "claude\n"}});
        if (local) device.write("AGENTS.md", *local);
    }

    // With `put_back_fails`, the writer's swap goes in over the save and the save cannot be put back.
    LocalWriteHooks hooks(bool put_back_fails = false) {
        LocalWriteHooks hooks;
        hooks.between_check_and_write = [this](std::string_view path) {
            if (path == "AGENTS.md") {
                ASSERT_TRUE(succeeded(device.save_in_editor(path, "saved\n")));
            }
        };
        if (put_back_fails) hooks.write_operations = &put_back;
        return hooks;
    }
    // Where the save that could not be put back was kept, beside AGENTS.md.
    std::optional<std::string> kept_beside() {
        for (const auto& [path, text] : device.files()) {
            if (path.starts_with(".quillset-")) return path;
        }
        return std::nullopt;
    }

    std::shared_ptr<InMemoryStore> store = std::make_shared<InMemoryStore>();
    PutBackFails put_back;
    SyncDevice device{in_memory_device(store)};
};

}  // namespace quillset::testing
