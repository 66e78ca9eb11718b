/*
 * Stands in for the desktop launcher in tests: a call is added to a list and answered at once,
 * with success or a fixed error text, and nothing is opened.
 */
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/platform/launcher.hpp"

namespace quillset::testing {

// Records what it was asked to open; each service can be made to fail.
class RecordingLauncher final : public Launcher {
public:
    std::expected<void, std::string> open_uri(const std::string& uri) override {
        // Recorded before the failure check, so a refused request is in the list too.
        opened.push_back(uri);
        if (open_fails) return std::unexpected(std::string("no handler for this address"));
        return {};
    }
    std::expected<void, std::string> show_items(const std::vector<std::string>& uris) override {
        shown.push_back(uris);
        if (show_fails) return std::unexpected(std::string("The name is not activatable"));
        return {};
    }

    bool open_fails = false;
    bool show_fails = false;
    std::vector<std::string> opened;
    std::vector<std::vector<std::string>> shown;
};

}  // namespace quillset::testing
