#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/service/restore/write_hooks.hpp"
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

    LocalWriteHooks hooks() {
        return {[this](std::string_view path) {
            if (path == "AGENTS.md") {
                ASSERT_TRUE(succeeded(device.save_in_editor(path, "saved\n")));
            }
        }};
    }

    std::shared_ptr<InMemoryStore> store = std::make_shared<InMemoryStore>();
    SyncDevice device{in_memory_device(store)};
};

}  // namespace quillset::testing
