// test-label: planning
// Every sync decides what it decided when these expectations were recorded: a
// table of trees, each planned and then synced over a real folder store, real
// project folders and a real database, and compared whole with the recorded
// outcome (the plan, the rows the planning left, the sync's result, and what
// each side holds after it). QUILLSET_RECORD_PLANS=1 records them anew instead.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/common/hashing.hpp"
#include "core/common/json/codec.hpp"
#include "core/domain/validation.hpp"
#include "core/provider/icloud_drive/icloud_paths.hpp"
#include "core/service/sync_steps.hpp"
#include "core/storage/repository/tracked_context_repo.hpp"
#include "testing/fake_clock.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::expect_ok;
using testing::SyncDevice;

// A text whose size changes with every version, so an edit never passes for the file it replaced.
std::string text(std::string_view path, int version) {
    std::string body = fmt::format("# {} (version {})\n", path, version);
    for (int line = 0; line < version; ++line) body += fmt::format("- rule {} of {}\n", line, path);
    return body;
}

std::string oversized(char fill) { return std::string(2 * 1024 * 1024 + 1, fill); }

// Two devices on one folder store and one clock: `here` is the one observed, `there` the other device.
struct World {
    testing::ManualClock clock;
    testing::TempDir store;
    SyncDevice here{on_clock(testing::icloud_folder_device(store.path()))};
    SyncDevice there{on_clock(testing::icloud_folder_device(store.path()))};

    testing::SyncDeviceOptions on_clock(testing::SyncDeviceOptions options) {
        options.clock = &clock;
        return options;
    }

    static void sync(SyncDevice& device) {
        auto result = expect_ok(device.sync(), "syncing a device");
        if (result.status != SyncActivityStatus::Success) throw std::runtime_error("a setup sync did not succeed");
    }
    // Both devices hold the same synced tree.
    void settle() {
        sync(here);
        sync(there);
    }
};

void track(SyncDevice& device, std::string_view relative_path, bool active = true) {
    TrackedContext context = expect_ok(TrackedContext::create(device.project_id(), relative_path), "tracking a path");
    context.is_active = active;
    auto lock = device.lock_db();
    expect_ok(TrackedContextRepository::insert(lock.connection(), context), "storing a tracked path");
}

void link(SyncDevice& device, std::string_view relative_path, const fs::path& target) {
    fs::create_directories((device.folder() / relative_path).parent_path());
    fs::create_symlink(target, device.folder() / relative_path);
}

// The tree `here` starts from: context files of every kind, and files that must
// stay out (ignored, secret, linked, backups, outside the selection, names that
// do not normalize).
void write_start_tree(SyncDevice& device) {
    for (const char* path : {"AGENTS.md", "CLAUDE.md", "GEMINI.md", ".cursorrules", ".github/copilot-instructions.md",
                             ".github/instructions/style.md", ".cursor/rules/a.mdc", ".claude/commands/review.md",
                             ".claude/settings.json", ".agents/caf\u00e9.md", ".agents/\u65e5\u672c\u8a9e/\u30e1\u30e2.md",
                             ".agents/Readme.md", ".agents/readme.md", ".agents/[draft].md",
                             ".agents/config.example.json", ".agents/skills/deploy/SKILL.md"}) {
        device.write(path, text(path, 1));
    }
    for (int group = 0; group < 2; ++group) {
        for (int rule = 0; rule < 6; ++rule) {
            const std::string path = fmt::format(".agents/group-{}/r{:02}.md", group, group * 6 + rule);
            device.write(path, text(path, 1));
        }
    }
    device.write(".agents/big.md", oversized('b'));
    device.write(".agents/blob.bin", std::string("bin\0ary\x01\x02", 9));
    device.write(".agents/empty.md", "");
    // Left out: ignored places and names, secrets, a backup, files outside the selection.
    for (const char* path : {"node_modules/AGENTS.md", ".agents/node_modules/x.md", ".agents/dist/y.md",
                             ".agents/.DS_Store", ".agents/coverage/c.md", ".agents/.env", ".claude/api_key.txt",
                             ".agents/old.md.bak.20240101", "docs/readme.md", "src/main.cpp",
                             ".agents/cafe\u0301-decomposed.md", ".agents/a%20b.md", "notes/idea.md",
                             "notes/deep/plan.md", "docs/guide.md", "docs/list.txt", "docs/other.txt"}) {
        device.write(path, text(path, 1));
    }
    link(device, ".agents/link.md", "../AGENTS.md");
    link(device, ".agents/linked-folder", "../docs");
}

// What a case does before `here` is observed.
using Setup = std::function<void(World&)>;

struct Case {
    std::string name;
    Setup setup;
};

// `here` holds the start tree, tracks three paths (one inactive) and has synced; `there` holds the same.
void synced_start(World& w) {
    write_start_tree(w.here);
    track(w.here, "docs/guide.md");
    track(w.here, "notes");
    track(w.here, "docs/*.txt");
    track(w.here, "src/main.cpp", false);
    w.settle();
}

// What both devices change alike: a new file, an edit and a deletion.
void make_alike(SyncDevice& device) {
    device.write(".agents/same-new.md", text("same", 1));
    device.write(".cursorrules", text("cursor same", 2));
    device.remove(".agents/group-1/r09.md");
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"first_sync", [](World& w) {
             write_start_tree(w.here);
             track(w.here, "docs/guide.md");
             track(w.here, "notes");
             track(w.here, "docs/*.txt");
         }},
        {"nothing_changed", [](World& w) { synced_start(w); }},
        {"local_edits", [](World& w) {
             synced_start(w);
             for (const char* path : {"AGENTS.md", ".agents/group-0/r01.md", ".agents/caf\u00e9.md", "notes/idea.md"}) {
                 w.here.write(path, text(path, 2));
             }
             w.here.write(".agents/new.md", text("new", 1));
             w.here.write(".agents/big.md", text("big", 2));  // no longer oversized
             w.here.write(".agents/empty.md", oversized('e'));
             // The watcher's rows: one as the file is now, one that the file has moved past.
             w.here.add_pending("AGENTS.md", ChangeType::Modify, hash_bytes_sha256(text("AGENTS.md", 2)));
             w.here.add_pending(".agents/group-0/r01.md", ChangeType::Modify, hash_bytes_sha256("an older save"));
             // A queued change brings a file outside the selection into the scan.
             w.here.write("src/main.cpp", text("src/main.cpp", 2));
             w.here.add_pending("src/main.cpp", ChangeType::Modify, hash_bytes_sha256(text("src/main.cpp", 2)));
         }},
        {"local_deletions", [](World& w) {
             synced_start(w);
             for (int rule = 0; rule < 6; ++rule) w.here.remove(fmt::format(".agents/group-0/r{:02}.md", rule));
             w.here.remove("notes/deep/plan.md");
             w.here.add_pending(".agents/group-0/r00.md", ChangeType::Delete, std::nullopt);
             // A delete the file outlived, and a create of a file gone again before any sync.
             w.here.add_pending("CLAUDE.md", ChangeType::Delete, std::nullopt);
             w.here.add_pending(".agents/fleeting.md", ChangeType::Create, hash_bytes_sha256("fleeting"));
             // A queued create for a synced file that is gone: its stored hash stands in.
             w.here.remove("GEMINI.md");
             w.here.add_pending("GEMINI.md", ChangeType::Create, hash_bytes_sha256("whatever"));
         }},
        {"remote_changes", [](World& w) {
             synced_start(w);
             for (const char* path : {"CLAUDE.md", ".agents/group-1/r07.md"}) w.there.write(path, text(path, 3));
             w.there.remove(".agents/group-1/r08.md");
             w.there.remove("docs/guide.md");
             w.there.write(".agents/from-there.md", text("from-there", 1));
             w.there.write(".agents/\u00fcber/\u00f1and\u00fa.md", text("unicode", 1));
             World::sync(w.there);
         }},
        {"conflicts", [](World& w) {
             synced_start(w);
             w.there.write("AGENTS.md", text("AGENTS.md there", 2));
             w.there.write("CLAUDE.md", text("CLAUDE.md there", 2));
             w.there.remove("GEMINI.md");
             w.there.write(".agents/both-new.md", text("there", 1));
             make_alike(w.there);
             World::sync(w.there);
             w.here.write("AGENTS.md", text("AGENTS.md here", 2));
             w.here.remove("CLAUDE.md");
             w.here.write("GEMINI.md", text("GEMINI.md here", 2));
             w.here.write(".agents/both-new.md", text("here", 1));
             make_alike(w.here);
         }},
        {"agreements_only", [](World& w) {
             synced_start(w);
             make_alike(w.there);
             World::sync(w.there);
             make_alike(w.here);
         }},
        {"moves", [](World& w) {
             synced_start(w);
             w.there.remove(".agents/group-1/r10.md");
             w.there.write(".agents/moved/r10.md", text(".agents/group-1/r10.md", 1));
             World::sync(w.there);
             w.here.remove(".agents/group-0/r03.md");
             w.here.write(".agents/moved/r03.md", text(".agents/group-0/r03.md", 1));
         }},
        {"ignored_and_oversized", [](World& w) {
             synced_start(w);
             w.here.write(".agents/vendor/z.md", text("vendor", 1));
             w.here.write(".agents/.env.local", text("secret", 1));
             w.here.write(".agents/huge.md", oversized('h'));
             // Rows of ignored paths: one synced once, one never, one only queued.
             const std::string hash = hash_bytes_sha256("ignored");
             w.here.add_file_state("build/AGENTS.md", hash, hash);
             w.here.add_file_state(".agents/.cache/x.md", hash, std::nullopt);
             w.here.add_pending("dist/CLAUDE.md", ChangeType::Create, hash);
             w.there.write(".agents/big.md", oversized('B'));
             World::sync(w.there);
         }},
        {"unicode_names", [](World& w) {
             synced_start(w);
             w.there.write(".agents/\u65e5\u672c\u8a9e/\u30e1\u30e2.md", text("memo", 2));
             w.there.write(".agents/r\u00e9sum\u00e9.md", text("resume there", 1));
             World::sync(w.there);
             // The same name decomposed: not a name this device can sync.
             w.here.write(".agents/re\u0301sume\u0301.md", text("resume here", 1));
             w.here.write(".agents/caf\u00e9.md", text("cafe", 2));
             w.here.remove(".agents/readme.md");
         }},
        {"stored_paths", [](World& w) {
             synced_start(w);
             // A path another device tracks reaches this one as a stored path, names with
             // pattern characters included.
             track(w.there, "app/[slug]/CLAUDE.md");
             track(w.there, "lib/guide.md");
             w.there.write("app/[slug]/CLAUDE.md", text("slug", 1));
             w.there.write("lib/guide.md", text("lib", 1));
             World::sync(w.there);
             w.here.write("app/s/CLAUDE.md", text("s", 1));
             World::sync(w.here);
             w.here.write("lib/guide.md", text("lib", 2));
             w.here.write("docs/guide.md", text("guide", 2));
             w.here.write("docs/list.txt", text("list", 2));
             w.here.remove("notes/idea.md");
             w.here.write("notes/new.md", text("notes new", 1));
         }},
        {"review_held", [](World& w) {
             synced_start(w);
             w.here.set_ingest_policy(RemoteIngestPolicy::PromptAlways);
             w.there.write("CLAUDE.md", text("CLAUDE.md there", 3));
             w.there.remove(".agents/group-1/r11.md");
             World::sync(w.there);
             w.here.write("GEMINI.md", text("GEMINI.md", 3));
         }},
    };
    return all;
}

// Texts that differ from run to run (the project's id, the store's versions,
// which hash manifests naming fresh device ids) replaced by stable names, the
// same text by the same name.
class StableNames {
public:
    explicit StableNames(std::string project_id) : project_id_(std::move(project_id)) {}

    Json apply(Json value) {
        if (value.is_object()) {
            for (auto&& [key, member] : value.items()) {
                if (member.is_string() && is_version_key(key)) {
                    member = version_name(member.get<std::string>());
                } else if (member.is_string() && member.get<std::string>() == project_id_) {
                    member = "<project>";
                } else {
                    member = apply(std::move(member));
                }
            }
        } else if (value.is_array()) {
            for (auto& element : value) element = apply(std::move(element));
        }
        return value;
    }

    Json version(const std::optional<std::string>& text) {
        return text ? Json(version_name(*text)) : Json(nullptr);
    }

private:
    static bool is_version_key(std::string_view key) {
        return key == "baseRemoteVersion" || key == "currentRemoteVersion" || key == "remoteVersionId" ||
               key == "expectedRemoteVersion" || key == "newRemoteVersion";
    }
    std::string version_name(const std::string& version) {
        const auto [found, added] = versions_.try_emplace(version, fmt::format("<version {}>", versions_.size() + 1));
        return found->second;
    }

    std::string project_id_;
    std::map<std::string, std::string> versions_;
};

template <typename T>
Json as_json(const T& value) {
    auto text = json::write_compact(value);
    if (!text) throw std::runtime_error("cannot write a record");
    return Json::parse(*text);
}

Json rows_of(SyncDevice& device, StableNames& names) {
    Json states = Json::array();
    for (const FileState& state : device.file_states()) {
        states.push_back({state.relative_path, state.current_local_hash ? Json(*state.current_local_hash) : Json(nullptr),
                          state.base_hash ? Json(*state.base_hash) : Json(nullptr),
                          names.version(state.remote_version_id)});
    }
    Json pending = Json::array();
    for (const PendingChange& change : device.pending()) {
        pending.push_back({change.relative_path, to_text(change.change_type), to_text(change.status),
                           change.content_hash ? Json(*change.content_hash) : Json(nullptr)});
    }
    return {{"fileStates", states}, {"pending", pending}};
}

Json hashes_of(const std::map<std::string, std::string>& files) {
    Json hashes = Json::object();
    for (const auto& [path, bytes] : files) hashes[path] = hash_bytes_sha256(bytes);
    return hashes;
}

Json store_of(World& w) {
    const std::string key = w.here.key();
    const fs::path folder = w.store.path() / kICloudProjectsFolder / normalize_relative_path(key).value_or(key);
    std::map<std::string, std::string> files;
    if (fs::is_directory(folder)) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file() || entry.path().filename() == CloudManifest::kFileName) continue;
            files[entry.path().lexically_relative(folder).generic_string()] = testing::read_test_file(entry.path());
        }
    }
    Json listed = Json::array();
    auto manifest = expect_ok(w.here.connected_provider()->read_manifest(key), "reading the manifest");
    if (manifest) {
        for (const ManifestResource& resource : manifest->tracked_resources) {
            listed.push_back({resource.relative_path, resource.resource_type.to_text(), resource.hash,
                              resource.size_bytes});
        }
    }
    return {{"files", hashes_of(files)}, {"manifest", listed}};
}

// Content hashes cut to their first 16 digits: as telling here, and a quarter of the size.
Json shortened(Json value) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos) {
            return text.substr(0, 16);
        }
    } else if (value.is_structured()) {
        for (auto& element : value) element = shortened(std::move(element));
    }
    return value;
}

// The whole outcome of planning and then syncing `here`.
Json observe(World& w) {
    StableNames names(w.here.project_id());
    Json record;
    auto provider = w.here.connected_provider();
    const auto manifest = expect_ok(provider->read_manifest(w.here.key()), "reading the manifest");
    auto planned = sync_steps::plan_project(w.here.container(), w.here.project(), manifest);
    record["plan"] = planned ? names.apply(as_json(planned->plan)) : Json(planned.error().to_string());
    record["rowsAfterPlanning"] = rows_of(w.here, names);
    auto synced = w.here.sync();
    record["sync"] = synced ? names.apply(as_json(*synced)) : Json(synced.error().to_string());
    record["rowsAfterSync"] = rows_of(w.here, names);
    record["localFiles"] = hashes_of(w.here.files());
    record["store"] = store_of(w);
    return shortened(std::move(record));
}

fs::path expectations_file() { return QUILLSET_PLAN_EXPECTATIONS; }

// Indented JSON with every record of a few plain values on one line, so a
// recorded row reads as one.
void write_readable(std::ostream& out, const Json& value, int depth = 0) {
    const bool flat = value.size() <= 12 &&
                      std::none_of(value.begin(), value.end(), [](const Json& e) { return e.is_structured(); });
    if (!value.is_structured() || value.empty() || flat) {
        out << value.dump();
        return;
    }
    const std::string indent(static_cast<std::size_t>(depth + 1), ' ');
    out << (value.is_object() ? "{" : "[");
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        out << (first ? "\n" : ",\n") << indent;
        first = false;
        if (value.is_object()) out << Json(it.key()).dump() << ": ";
        write_readable(out, *it, depth + 1);
    }
    out << "\n" << std::string(static_cast<std::size_t>(depth), ' ') << (value.is_object() ? "}" : "]");
}

TEST(PlanEquivalence, EveryTreePlansAndSyncsAsRecorded) {
    Json observed = Json::object();
    for (const Case& c : cases()) {
        World w;
        c.setup(w);
        observed[c.name] = observe(w);
    }
    if (const char* record = std::getenv("QUILLSET_RECORD_PLANS"); record != nullptr && std::string(record) == "1") {
        std::ofstream out(expectations_file());
        write_readable(out, observed);
        out << "\n";
        GTEST_SKIP() << "recorded " << expectations_file();
    }
    std::ifstream in(expectations_file());
    ASSERT_TRUE(in) << "no expectations at " << expectations_file();
    const Json expected = Json::parse(in);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(expected.contains(c.name));
        for (const auto& [part, value] : expected[c.name].items()) {
            SCOPED_TRACE(part);
            EXPECT_EQ(observed[c.name][part].dump(1), value.dump(1));
        }
    }
}

}  // namespace
}  // namespace quillset
