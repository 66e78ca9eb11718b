#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillset::testing {

// One include that runs against the layers: "core/domain/x.cpp:12: domain may
// not include core/storage/db.hpp (storage)".
struct LayerViolation {
    std::string file;  // relative to the source root
    int line = 0;
    std::string text;

    std::string describe() const;
};

// Reads every source and header under core/ and desktop/ of `source_root` and
// reports each project include that a file's layer may not use. Test files are
// exempt: they may use any layer and the test support.
std::vector<LayerViolation> check_layering(const std::filesystem::path& source_root);

// The checkout this build was configured from.
std::filesystem::path source_root();

}  // namespace quillset::testing
