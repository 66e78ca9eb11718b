/*
 * Scans project sources line by line and reports quoted includes that the layer table does not
 * permit. check_layering gathers and sorts the files, then check_file finds each file's layer and
 * compares it with the layer of what the file includes. Both lookups go through layer_of, which
 * matches plain path prefixes, so an include target is recognised only when it is written from the
 * source root. A target that belongs to no layer passes unreported, apart from test support.
 */
#include "testing/architecture/layering.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace quillset::testing {

namespace fs = std::filesystem;

namespace {

// Lowest first. A layer may include itself and the layers listed with it.
struct Layer {
    std::string_view name;
    std::string_view folder;
    // Not transitive: a layer reaches only what its own list names, so domain, which lists just
    // common, may not include logging.
    std::vector<std::string_view> may_use;
};

const std::vector<Layer>& layers() {
    static const std::vector<Layer> table = {
        {"common", "core/common/", {}},
        {"logging", "core/logging/", {"common"}},
        {"domain", "core/domain/", {"common"}},
        {"platform", "core/platform/", {"common", "logging", "domain"}},
        {"storage", "core/storage/", {"common", "logging", "domain", "platform"}},
        {"provider", "core/provider/", {"common", "logging", "domain", "platform"}},
        // The sync engine works on plain data handed in: it reads no database.
        {"sync", "core/sync/", {"common", "logging", "domain", "platform", "provider"}},
        {"service", "core/service/", {"common", "logging", "domain", "platform", "storage", "provider", "sync"}},
        {"bridge",
         "desktop/bridge/",
         {"common", "logging", "domain", "platform", "storage", "provider", "sync", "service"}},
        {"shell",
         "desktop/",
         {"common", "logging", "domain", "platform", "storage", "provider", "sync", "service", "bridge"}},
    };
    return table;
}

// The most specific layer whose folder holds the path ("desktop/bridge/" before "desktop/").
const Layer* layer_of(std::string_view path) {
    const Layer* found = nullptr;
    for (const Layer& layer : layers()) {
        // The longest matching folder wins whatever the table order: "desktop/bridge/answer.hpp"
        // matches "desktop/" (8 characters) and "desktop/bridge/" (15), and gets bridge.
        if (path.starts_with(layer.folder) && (!found || layer.folder.size() > found->folder.size())) found = &layer;
    }
    return found;
}

std::optional<std::string> quoted_include(std::string_view line) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] != '#') return std::nullopt;
    line.remove_prefix(first + 1);
    // With nothing but blanks after the '#', the search gives npos; the min turns that into the
    // line's length, because remove_prefix must not go past the end.
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (!line.starts_with("include")) return std::nullopt;
    // An include in angle brackets, such as <vector>, has no quote and drops out here.
    const auto open = line.find('"');
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = line.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(open + 1, close - open - 1));
}

bool is_source(const fs::path& path) {
    const auto extension = path.extension();
    return extension == ".cpp" || extension == ".hpp" || extension == ".h";
}

bool is_test_file(const fs::path& path) { return path.stem().string().ends_with("_test"); }

void check_file(const fs::path& root, const fs::path& file, std::vector<LayerViolation>& violations) {
    // The generic form uses forward slashes, as the table's folders and the include targets do.
    const std::string relative = fs::relative(file, root).generic_string();
    const Layer* own = layer_of(relative);
    if (!own) return;
    std::ifstream in(file);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const auto target = quoted_include(line);
        if (!target) continue;
        // Must come before layer_of: no layer holds "testing/", so such a target would otherwise
        // pass as unknown.
        if (target->starts_with("testing/")) {
            violations.push_back({relative, number,
                                  fmt::format("{} may not include test support {}", own->name, *target)});
            continue;
        }
        const Layer* used = layer_of(*target);
        // Comparing pointers is enough, since layer_of returns addresses inside the one static
        // table.
        if (!used || used == own) continue;
        if (std::ranges::find(own->may_use, used->name) == own->may_use.end()) {
            violations.push_back({relative, number,
                                  fmt::format("{} may not include {} ({})", own->name, *target, used->name)});
        }
    }
}

}  // namespace

std::string LayerViolation::describe() const { return fmt::format("{}:{}: {}", file, line, text); }

std::vector<LayerViolation> check_layering(const fs::path& source_root) {
    std::vector<fs::path> files;
    for (const char* top : {"core", "desktop"}) {
        const fs::path folder = source_root / top;
        std::error_code error;
        // The error_code overload returns false for a missing folder instead of throwing, so a
        // tree with only one of the two can be checked.
        if (!fs::is_directory(folder, error)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file() && is_source(entry.path()) && !is_test_file(entry.path())) {
                files.push_back(entry.path());
            }
        }
    }
    // Directory iteration has no specified order; sorting keeps the report the same from run to
    // run.
    std::ranges::sort(files);
    std::vector<LayerViolation> violations;
    for (const fs::path& file : files) check_file(source_root, file, violations);
    return violations;
}

fs::path source_root() { return QUILLSET_SOURCE_DIR; }

}  // namespace quillset::testing
