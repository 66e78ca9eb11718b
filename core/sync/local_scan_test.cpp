// test-label: planning
#include "core/sync/local_scan.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "core/domain/context_file.hpp"
#include "core/domain/secret_files.hpp"
#include "core/platform/timestamp_window.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;

// Keeps the order of the result, so a comparison with a list checks the byte order of the paths as
// well as which files were found.
std::vector<std::string> paths_of(const ContextScanResult& result) {
    std::vector<std::string> paths;
    for (const ScannedResource& resource : result.resources) paths.push_back(resource.relative_path);
    return paths;
}

// Takes warnings whose path is exactly the given text, in the order of the result and with repeats
// kept, so a test can tell one warning of a type from two.
std::vector<std::string> warning_types_for(const ContextScanResult& result, std::string_view path) {
    std::vector<std::string> types;
    for (const ScanWarning& warning : result.warnings) {
        if (warning.path == path) types.push_back(warning.warning_type);
    }
    return types;
}

// Starts from the default selection so that the secret rule and the size threshold stay in force;
// only the two pattern lists are replaced, and the default excludes go too when none are given.
ContextSelection selection_of(std::vector<std::string> includes, std::vector<std::string> excludes = {}) {
    ContextSelection selection = default_context_patterns();
    selection.include_patterns = std::move(includes);
    selection.exclude_patterns = std::move(excludes);
    return selection;
}

// GoogleTest builds a new fixture for each test, so every test starts from its own empty temporary
// folder, writes its files there and then scans it.
class LocalScanTest : public ::testing::Test {
protected:
    // Canonical because the scan reports canonical paths, which can differ from the folder's own
    // spelling when the temporary folder is itself reached through a link.
    fs::path root() const { return fs::canonical(dir_.path()); }
    void write(const std::string& relative, std::string_view content = "text\n") { testing::write_test_file(dir_ / relative, content); }
    // Hands the folder over as spelled, not canonicalized. A failed scan is recorded as a test
    // failure and yields an empty result, so the calling test goes on without reading a value that
    // is not there.
    ContextScanResult scan(const ContextSelection& selection = default_context_patterns()) const {
        auto result = scan_local_context(dir_.path(), selection);
        EXPECT_TRUE(result) << (result ? "" : result.error().to_string());
        return result ? std::move(*result) : ContextScanResult{};
    }

    testing::TempDir dir_;
};

TEST_F(LocalScanTest, DefaultSelectionFindsToolFilesAndSkipsDependencyFolders) {
    write("AGENTS.md", "# agents\n");
    write(".cursor/rules/a.mdc");
    write("node_modules/x/AGENTS.md");
    write("src/AGENTS.md");  // literal files match the whole path only
    write("README.md");
    // A link inside node_modules would be reported if the folder were entered.
    fs::create_directory_symlink("/", dir_ / "node_modules/escape");

    const ContextScanResult result = scan();
    // In byte order "." (0x2E) comes before "A" (0x41), so the rule file is resource 0 and
    // AGENTS.md resource 1; the index used below rests on this.
    EXPECT_EQ(paths_of(result), (std::vector<std::string>{".cursor/rules/a.mdc", "AGENTS.md"}));
    EXPECT_TRUE(result.skipped_symlinks.empty());
    EXPECT_EQ(result.project_root, root().native());
    const ScannedResource& agents = result.resources[1];
    EXPECT_EQ(agents.canonical_path, (root() / "AGENTS.md").native());
    EXPECT_EQ(agents.content_hash, hash_bytes_sha256("# agents\n"));
    EXPECT_EQ(agents.size_bytes, 9U);
    EXPECT_EQ(agents.resource_type, ContextResourceType::file());
    EXPECT_EQ(result.resources[0].resource_type, ContextResourceType::rule());
    EXPECT_EQ(result.total_files, 2U);
    // "# agents\n" is 9 bytes and the default text "text\n" is 5. Files that were not included add
    // nothing to either total.
    EXPECT_EQ(result.total_bytes, 9U + 5U);
}

TEST_F(LocalScanTest, OddlyNamedFilesAreSkippedWithAWarningAndTheRestIsScanned) {
    write(".claude/good.md");
    write(".claude/a%20b.md");
    write(".claude/back\\slash.md");
    // The byte 0xFF can never occur in UTF-8, so this name cannot be reported as it stands: the
    // warning carries U+FFFD in its place, the bytes EF BF BD expected below.
    write(".claude/bad\xff.md");
    write(".claude/z.md");

    const ContextScanResult result = scan();
    EXPECT_EQ(paths_of(result), (std::vector<std::string>{".claude/good.md", ".claude/z.md"}));
    for (const char* odd : {".claude/a%20b.md", ".claude/back\\slash.md", ".claude/bad\xEF\xBF\xBD.md"}) {
        EXPECT_EQ(warning_types_for(result, odd), std::vector<std::string>{"InvalidPath"}) << odd;
    }
}

// The secret test comes first, so sub/.env.local is listed although the default selection does not
// ask for it. Files with "example" in the name are kept or left out by the rest of the name:
// .env.example goes, config.example.json stays.
TEST_F(LocalScanTest, SecretsAreListedBeforeTheIncludeTest) {
    write("sub/.env.local");
    write(".env.example");
    write(".claude/config.example.json");
    write(".claude/notes/example.md");
    write(".claude/id_rsa.sample");

    const ContextScanResult result = scan();
    EXPECT_EQ(result.excluded_secrets,
              (std::vector<std::string>{".claude/id_rsa.sample", ".env.example", "sub/.env.local"}));
    EXPECT_EQ(paths_of(result),
              (std::vector<std::string>{".claude/config.example.json", ".claude/notes/example.md"}));
    // Gives the message of the first warning for a path, or an empty string when there is none, so
    // a missing warning shows up as a plain mismatch.
    const auto message_for = [&](std::string_view path) {
        const auto found = std::find_if(result.warnings.begin(), result.warnings.end(),
                                        [&](const ScanWarning& w) { return w.path == path; });
        return found == result.warnings.end() ? std::string() : found->message;
    };
    // The wording follows the kind of match: a template of a secret file is called a potential
    // one, while a name that is a secret outright is stated as such.
    EXPECT_EQ(message_for(".env.example"), "Excluded potential secret sample/template: '.env.example'");
    EXPECT_EQ(message_for("sub/.env.local"), "Excluded secret file: 'sub/.env.local'");

    ContextSelection without_rule = default_context_patterns();
    // With the rule off, nothing is listed as an excluded secret. The first path is still the
    // config file, because "c" sorts before the "i" of id_rsa.sample and the "n" of notes within
    // .claude.
    without_rule.include_default_secret_exclusions = false;
    without_rule.include_patterns.push_back("sub/.env.local");
    EXPECT_EQ(paths_of(scan(without_rule)).front(), ".claude/config.example.json");
    EXPECT_TRUE(scan(without_rule).excluded_secrets.empty());
}

TEST(SecretFiles, JudgesTheFileNameAlone) {
    struct Case {
        const char* path;
        SecretFileMatch expected;
    };
    // The rows come in three groups: secrets, templates of secrets, and near misses. Capitals do
    // not matter (".ENV.production", "server.PEM"), a sample ending does not turn a key into a
    // template ("id_rsa.sample"), and the ending can decide: service-account-prod.json matches
    // while service-account.yaml does not.
    const Case cases[] = {
        {".env", SecretFileMatch::Secret},
        {"deploy/.ENV.production", SecretFileMatch::Secret},
        {"app.envrc", SecretFileMatch::Secret},
        {".envrc.local", SecretFileMatch::Secret},
        {"certs\\server.PEM", SecretFileMatch::Secret},
        {"keys/store.jks", SecretFileMatch::Secret},
        {"id_ed25519.pub", SecretFileMatch::Secret},
        {"id_rsa.sample", SecretFileMatch::Secret},
        {"credentials", SecretFileMatch::Secret},
        {"secrets.yml", SecretFileMatch::Secret},
        {"aws.credentials", SecretFileMatch::Secret},
        {"service-account-prod.json", SecretFileMatch::Secret},
        {"my_api_key.txt", SecretFileMatch::Secret},
        {".env.example", SecretFileMatch::SecretTemplate},
        {"secrets.template", SecretFileMatch::SecretTemplate},
        {".envrc.sample.txt", SecretFileMatch::SecretTemplate},
        {"token.sample.md", SecretFileMatch::SecretTemplate},
        {"config.example.json", SecretFileMatch::NoMatch},
        {"notes/example.md", SecretFileMatch::NoMatch},
        {"env.md", SecretFileMatch::NoMatch},
        {"secrets.json.bak", SecretFileMatch::NoMatch},
        {"service-account.yaml", SecretFileMatch::NoMatch},
        {"CLAUDE.md", SecretFileMatch::NoMatch},
    };
    for (const Case& c : cases) EXPECT_EQ(is_potential_secret_file(c.path), c.expected) << c.path;
}

TEST_F(LocalScanTest, LiteralFoldersAndExcludePatterns) {
    write("docs/a.md");
    write("docs/deep/b.md");
    // A file here, whereas docs/x/scratch is a folder. The exclude pattern "scratch" therefore
    // removes this one but leaves docs/x/scratch/c.md, whose own path ends in c.md.
    write("docs/scratch");
    write("docs/x/scratch/c.md");
    write("docs/x/y.tmp");
    write("other/d.md");

    // A literal folder takes every file below it; "scratch" also excludes x/scratch
    // but nothing below it, and "*.tmp" crosses folders.
    const ContextScanResult result = scan(selection_of({"docs", "/AGENTS.md", "  "}, {"scratch", "*.tmp"}));
    // The include patterns "/AGENTS.md" and the blank one add nothing and do not make the scan
    // fail. docs/x/y.tmp is dropped by "*.tmp" although it lies two folders down, and other/d.md
    // was never asked for.
    EXPECT_EQ(paths_of(result),
              (std::vector<std::string>{"docs/a.md", "docs/deep/b.md", "docs/x/scratch/c.md"}));

    // An invalid glob is dropped; an empty list finds nothing.
    EXPECT_TRUE(scan(selection_of({"docs/a**"})).resources.empty());
    EXPECT_TRUE(scan(selection_of({})).resources.empty());
    // Globs are case-sensitive and "?" is one character.
    EXPECT_EQ(paths_of(scan(selection_of({"docs/?.md", "DOCS/**/*"}))), std::vector<std::string>{"docs/a.md"});
}

TEST_F(LocalScanTest, GlobsAreAimedAtAToolFolderByTheirFirstSegmentOnly) {
    write(".claude/a.md");
    write(".github2/a.md");
    write(".github/b.md");
    fs::create_directories(dir_ / "other");
    // This link is a probe: it is reported only if the walk enters "other", so skipped_symlinks
    // tells whether the whole project was walked or just the tool folders.
    fs::create_directory_symlink("/", dir_ / "other/escape");

    // ".github2" is no tool folder, so the project is walked.
    const ContextScanResult other = scan(selection_of({".claude", ".github2/**/*"}));
    EXPECT_EQ(paths_of(other), (std::vector<std::string>{".claude/a.md", ".github2/a.md"}));
    EXPECT_EQ(other.skipped_symlinks, std::vector<std::string>{"other/escape"});

    // Every glob aimed at a tool folder: the project is not walked, but each such
    // folder is, not only the literal folder.
    const ContextScanResult tools = scan(selection_of({".claude", ".github/**/*"}));
    EXPECT_EQ(paths_of(tools), (std::vector<std::string>{".claude/a.md", ".github/b.md"}));
    EXPECT_TRUE(tools.skipped_symlinks.empty());
}

TEST_F(LocalScanTest, LiteralIncludesAreNormalizedBeforeMatching) {
    write("AGENTS.md");
    write("docs/a.md");
    write("a b.md");
    // The three texts become "AGENTS.md", "docs" and "a b.md": a leading "./" and a trailing "/"
    // go, and %20 is decoded. This holds for patterns only; a file on disk whose name contains %20
    // is skipped as InvalidPath.
    const ContextScanResult result = scan(selection_of({"./AGENTS.md", "./docs/", "a%20b.md"}));
    EXPECT_EQ(paths_of(result), (std::vector<std::string>{"AGENTS.md", "a b.md", "docs/a.md"}));
    EXPECT_TRUE(result.warnings.empty());
}

// A text with brackets is tried both as a name and as a glob. As a name, "routes/[id]" is a folder
// and takes a.md below it; as a glob it matches the path "routes/i" but not routes/i/b.md, which
// stays out. "gone/[x].md" names nothing and is passed over.
TEST_F(LocalScanTest, ALiteralPathHoldingGlobCharactersIsFoundByItsOwnName) {
    write("app/[slug]/CLAUDE.md");
    write("app/s/CLAUDE.md");
    write("routes/[id]/a.md");
    write("routes/i/b.md");
    // Each pattern is still a glob too: "[slug]" also takes "app/s".
    EXPECT_EQ(paths_of(scan(selection_of({"app/[slug]/CLAUDE.md", "routes/[id]", "gone/[x].md"}))),
              (std::vector<std::string>{"app/[slug]/CLAUDE.md", "app/s/CLAUDE.md", "routes/[id]/a.md"}));
}

TEST_F(LocalScanTest, FlagsOversizedAndBinaryFilesButKeepsThem) {
    // Exactly at the threshold of 10 bytes set below, so it is not flagged; over.md, one byte
    // longer, is. The limit itself is still allowed.
    write(".claude/exact.md", std::string(10, 'a'));
    write(".claude/over.md", std::string(11, 'a'));
    write(".claude/empty.md", "");
    // The NUL is added as a counted string because a plain literal would end at it. The whole is 4
    // + 1 + 4 = 9 bytes, under the threshold, so this file gets the binary warning alone.
    std::string binary = "text" + std::string(1, '\0') + "more";
    write(".claude/nul.bin", binary);
    // The NUL sits at offset 8192, the first byte after offsets 0 to 8191 that the binary test
    // looks at. At 8,193 bytes the file is over the threshold and gets the size warning instead.
    write(".claude/late-nul.md", std::string(8192, 'a') + std::string(1, '\0'));
    ContextSelection selection = default_context_patterns();
    selection.max_file_size_bytes = 10;

    const ContextScanResult result = scan(selection);
    ASSERT_EQ(result.resources.size(), 5U);
    // Returns a copy and does not check for a missing path, so it may be asked only for files the
    // scan found. The assertion on five resources above ends the test first if one of the five
    // files written is absent.
    const auto find = [&](std::string_view path) {
        return *std::find_if(result.resources.begin(), result.resources.end(),
                             [&](const ScannedResource& r) { return r.relative_path == path; });
    };
    EXPECT_FALSE(find(".claude/exact.md").is_oversized);
    const ScannedResource over = find(".claude/over.md");
    EXPECT_TRUE(over.is_oversized);
    // Being over the threshold only flags a file: it is still hashed over its full content, not
    // cut at the limit.
    EXPECT_EQ(over.content_hash, hash_bytes_sha256(std::string(11, 'a')));
    EXPECT_EQ(over.warnings, std::vector<std::string>{"File size (11 bytes) exceeds threshold (10 bytes)"});
    EXPECT_EQ(warning_types_for(result, ".claude/over.md"), std::vector<std::string>{"Oversized"});
    // An empty file holds nothing that could mark it as binary, so it counts as text.
    EXPECT_FALSE(find(".claude/empty.md").is_binary);
    const ScannedResource nul = find(".claude/nul.bin");
    EXPECT_TRUE(nul.is_binary);
    EXPECT_EQ(nul.warnings, std::vector<std::string>{"Binary content detected"});
    EXPECT_EQ(warning_types_for(result, ".claude/nul.bin"), std::vector<std::string>{"BinaryFile"});
    const auto binary_warning = std::find_if(result.warnings.begin(), result.warnings.end(),
                                             [](const ScanWarning& w) { return w.warning_type == "BinaryFile"; });
    EXPECT_EQ(binary_warning->message, "File '.claude/nul.bin' appears to contain binary data");
    EXPECT_EQ(warning_types_for(result, ".claude/late-nul.md"), std::vector<std::string>{"Oversized"});
    EXPECT_TRUE(find(".claude/late-nul.md").is_oversized);
    EXPECT_FALSE(find(".claude/late-nul.md").is_binary);  // the NUL lies past the first 8,192 bytes
}

TEST_F(LocalScanTest, WarningsOfOnePathKeepTheOrderInWhichTheyArose) {
    // Differs from big.md in case only, so the test needs a file system that tells the two apart.
    // It sorts first ("B" is 0x42, "b" is 0x62), which puts the collision warning on big.md, and
    // its 5 bytes of text earn no warning of their own.
    write(".claude/Big.md");
    write(".claude/big.md", std::string(20, 'a') + std::string(1, '\0'));
    write(".claude/a.md", std::string(20, 'a'));
    ContextSelection selection = default_context_patterns();
    selection.max_file_size_bytes = 10;

    const ContextScanResult result = scan(selection);
    std::vector<std::pair<std::string, std::string>> warnings;
    for (const ScanWarning& warning : result.warnings) warnings.emplace_back(warning.path, warning.warning_type);
    // Warnings are ordered by path, and those of one path stay as they arose: size, then content,
    // then the collision, which can be known only once the paths are compared. A sort that did not
    // keep equal paths in order could shuffle the last three.
    EXPECT_EQ(warnings, (std::vector<std::pair<std::string, std::string>>{{".claude/a.md", "Oversized"},
                                                                          {".claude/big.md", "Oversized"},
                                                                          {".claude/big.md", "BinaryFile"},
                                                                          {".claude/big.md", "CaseCollision"}}));
    const auto big = std::find_if(result.resources.begin(), result.resources.end(),
                                  [](const ScannedResource& r) { return r.relative_path == ".claude/big.md"; });
    ASSERT_NE(big, result.resources.end());
    // The resource carries just what concerns its own content. The collision is a matter between
    // two paths and appears only among the warnings of the whole result.
    EXPECT_EQ(big->warnings, (std::vector<std::string>{"File size (21 bytes) exceeds threshold (10 bytes)",
                                                       "Binary content detected"}));
}

// The colour code takes 4 bytes and the letters kBinarySniffBytes - 5, together one byte less than
// the window. The window's last byte is thus 0xC3, the first half of a two-byte character, and
// 0xA9 falls outside. If that cut counted as invalid UTF-8, the file would be taken for binary.
TEST_F(LocalScanTest, ACharacterCutByTheBinaryWindowStillReadsAsText) {
    // Colour codes are control bytes: only valid UTF-8 keeps such a file text.
    write(".claude/colours.md", "\x1b[1m" + std::string(kBinarySniffBytes - 5, 'a') + "\xC3\xA9 and more");
    const ContextScanResult result = scan();
    ASSERT_EQ(result.resources.size(), 1U);
    EXPECT_FALSE(result.resources[0].is_binary);
    EXPECT_TRUE(result.warnings.empty());
}

TEST_F(LocalScanTest, ReportsCaseCollisionsAndKeepsBothFiles) {
    write("Docs/a.md");
    write("docs/a.md");
    const ContextScanResult result = scan(selection_of({"**/*.md"}));
    EXPECT_EQ(paths_of(result), (std::vector<std::string>{"Docs/a.md", "docs/a.md"}));
    // One warning for the pair, on the path later in byte order ("D" is 0x44, "d" is 0x64). The
    // whole path is compared, so folders that differ in case collide although both files are
    // called a.md.
    ASSERT_EQ(result.warnings.size(), 1U);
    EXPECT_EQ(result.warnings[0].path, "docs/a.md");
    EXPECT_EQ(result.warnings[0].warning_type, "CaseCollision");
    EXPECT_EQ(result.warnings[0].message,
              "Case-insensitivity collision detected between 'Docs/a.md' and 'docs/a.md'. On case-insensitive "
              "filesystems (macOS / Windows), these paths will conflict.");
}

TEST_F(LocalScanTest, NeverFollowsLinks) {
    // A second temporary folder, so the links below lead out of the project while their targets do
    // exist; a link that was followed would bring secret-notes.md into the result.
    testing::TempDir outside;
    testing::write_test_file(outside / "secret-notes.md", "outside");
    write("docs/real.md");
    fs::create_directory_symlink(outside.path(), dir_ / "linked");
    fs::create_directory_symlink(outside.path(), dir_ / "docs/linked");
    fs::create_symlink(outside / "secret-notes.md", dir_ / "CLAUDE.md");
    // Points back at the project, so a walk that followed it would come round to docs/loop again
    // and again.
    fs::create_directory_symlink(dir_.path(), dir_ / "docs/loop");

    // Two walk roots (the project and "docs") reach "docs/linked": listed once.
    const ContextScanResult result = scan(selection_of({"docs", "linked", "CLAUDE.md", "**/*.md"}));
    EXPECT_EQ(paths_of(result), std::vector<std::string>{"docs/real.md"});
    EXPECT_EQ(result.skipped_symlinks, (std::vector<std::string>{"CLAUDE.md", "docs/linked", "docs/loop", "linked"}));
    EXPECT_EQ(warning_types_for(result, "linked"), (std::vector<std::string>{"SymlinkSkipped", "SymlinkSkipped"}));
    const auto linked = std::find_if(result.warnings.begin(), result.warnings.end(),
                                     [](const ScanWarning& w) { return w.path == "linked"; });
    EXPECT_EQ(linked->message, "Symlink directory skipped for security: 'linked'");
}

TEST_F(LocalScanTest, FilesReachedThroughALinkedParentAreOutOfBounds) {
    testing::TempDir outside;
    testing::write_test_file(outside / "sub/x.md", "outside");
    fs::create_directory_symlink(outside.path(), dir_ / "linked");
    // "sub" is a real folder and only its parent is a link, so checking the named path alone for
    // being a link would not catch this. What gives x.md away is that it really lies outside the
    // project root.
    const ContextScanResult result = scan(selection_of({"linked/sub"}));
    EXPECT_TRUE(result.resources.empty());
    // This warning carries an absolute path, unlike the relative ones elsewhere. It is spelled
    // through the link below the canonical root, not as the place the link leads to.
    const std::string absolute = (root() / "linked/sub/x.md").native();
    EXPECT_EQ(warning_types_for(result, absolute), std::vector<std::string>{"PathOutOfBounds"});
}

TEST_F(LocalScanTest, ALiteralInsideAFolderAGlobTakesWholeIsFoundWhetherTheWalkMeetsItOrNot) {
    write(".agents/a.md");
    write(".agents/real/b.md");
    write("shared/x.md");
    write("shared/sub/y.md");
    // The target lies inside the project, so PathOutOfBounds does not apply here as it does for a
    // link leading out.
    fs::create_directory_symlink(dir_ / "shared", dir_ / ".agents/shared");

    // The walk meets a.md and real/; behind the link it does not follow, x.md and
    // sub/ lead to files outside what the selection takes in: the same files and
    // warnings as when each literal is looked at before the walk.
    const ContextScanResult result = scan(selection_of(
        {".agents/**/*", ".agents/a.md", ".agents/real", ".agents/shared/x.md", ".agents/shared/sub", ".agents/gone.md"}));
    // shared/x.md and shared/sub/y.md exist but no pattern takes them under those paths, and
    // naming them through the link does not bring them in.
    EXPECT_EQ(paths_of(result), (std::vector<std::string>{".agents/a.md", ".agents/real/b.md"}));
    EXPECT_EQ(result.skipped_symlinks, std::vector<std::string>{".agents/shared"});
    std::vector<std::string> warnings;
    for (const ScanWarning& warning : result.warnings) warnings.push_back(warning.path + " " + warning.warning_type);
    // The single warning is for the link itself. The two literals behind it and the missing
    // .agents/gone.md are passed over without one.
    EXPECT_EQ(warnings, std::vector<std::string>{".agents/shared SymlinkSkipped"});
}

// Known paths are looked at exactly as the same texts given as literal
// include patterns after the selection's: files the walk meets or not,
// folders, links, missing, ignored and secret files, and a text the selection
// names itself.
TEST_F(LocalScanTest, KnownPathsScanAsTheSameLiteralPatternsWould) {
    write(".agents/a.md");
    write(".agents/real/b.md");
    write("shared/x.md");
    write("shared/sub/y.md");
    write("docs/guide.md");
    write("notes/one.md");
    write("notes/deep/two.md");
    write("node_modules/kept.md");
    write("config/.env");
    write("CLAUDE.md");
    fs::create_directory_symlink(dir_ / "shared", dir_ / ".agents/shared");
    fs::create_symlink(dir_ / "docs/guide.md", dir_ / "docs/link.md");
    const std::vector<std::string> selection_texts = {".agents/**/*", "CLAUDE.md", ".agents/real"};
    // Must stay in byte order with each path once, as the scan requires of known paths; the
    // assertion below guards the order when entries are added. The views point at string literals,
    // which outlive both scans.
    std::vector<std::string_view> known = {
        ".agents/a.md", ".agents/gone.md", ".agents/shared/sub", ".agents/shared/x.md", "CLAUDE.md", "config/.env",
        "docs/gone.md", "docs/guide.md",  "docs/link.md",       "node_modules/kept.md", "notes"};
    ASSERT_TRUE(std::is_sorted(known.begin(), known.end()));

    for (const bool resources_only : {false, true}) {
        SCOPED_TRACE(resources_only ? "resources only" : "whole result");
        ContextSelection as_patterns = selection_of(selection_texts);
        // Appended after the selection's own patterns, because that is the position known paths
        // are defined to have; another order would not be the same scan.
        for (std::string_view path : known) as_patterns.include_patterns.emplace_back(path);
        auto expected = scan_local_context(dir_.path(), as_patterns, {.resources_only = resources_only});
        auto given = scan_local_context(dir_.path(), selection_of(selection_texts),
                                        {.resources_only = resources_only, .known_paths = known});
        ASSERT_TRUE(expected && given);
        // Spelled out so that two equally wrong results cannot pass the comparison below. Being a
        // known path does not force a file in: node_modules/kept.md, config/.env and docs/link.md
        // stay out, while the folder "notes" gives both of its files.
        EXPECT_EQ(paths_of(*given),
                  (std::vector<std::string>{".agents/a.md", ".agents/real/b.md", "CLAUDE.md", "docs/guide.md",
                                            "notes/deep/two.md", "notes/one.md"}));
        // Compares the whole results, so a difference in warnings, skipped links or secrets counts
        // too, not just one in the resources.
        EXPECT_EQ(*given, *expected);
    }
}

TEST(LocalScan, FailsOnlyForAMissingRoot) {
    testing::TempDir dir;
    const auto missing = scan_local_context(dir / "missing", default_context_patterns());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ErrorCode::ValidationError);
    // The message shows the path as the caller gave it; a folder that does not exist has no
    // canonical form to show.
    EXPECT_EQ(missing.error().message, "Project root does not exist: " + (dir / "missing").native());
}

TEST(CaseCollisions, PairsEachLaterPathWithTheFirstOfItsForm) {
    // Each later path is paired with the first of its form, not with the one just before it: the
    // repeated "a.md" at the end gives {"A.md", "a.md"} a second time. Letters beyond ASCII are
    // folded as well, as the pair with "Ä" and "ä" shows.
    const auto pairs = find_case_collisions({"A.md", "B.md", "a.md", "b.md", "ÄRGER.md", "ärger.md", "a.md"});
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{
                         {"A.md", "a.md"}, {"B.md", "b.md"}, {"ÄRGER.md", "ärger.md"}, {"A.md", "a.md"}}));
}

TEST_F(LocalScanTest, AFingerprintStandsInForTheFileOnlyWhileTheFileIsExactlyAsHashedLongEnoughBefore) {
    write("AGENTS.md", "same size\n");
    write("CLAUDE.md", "same size\n");
    // The length is given because the text begins with a NUL, at which a plain C string would end:
    // 1 + 6 letters make 7 bytes.
    write("bin.md", std::string("\0binary", 7));
    // CLAUDE.md's mtime in whole seconds, as a file system or a tool storing no nanoseconds leaves it.
    const struct timespec whole_second[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, {.tv_sec = 1'700'000'000, .tv_nsec = 0}};
    // Sets the mtime and leaves the access time alone. The call cannot set the ctime, which the
    // system moves to the present, so the last change of CLAUDE.md is its ctime although its mtime
    // lies far back.
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "CLAUDE.md").c_str(), whole_second, 0), 0);
    // Reads the file's present state from the disk, so a case starts from an identity that matches
    // and spoils one thing at a time.
    const auto identity_of = [&](const char* path) {
        struct stat info {};
        EXPECT_EQ(::stat((dir_ / path).c_str(), &info), 0);
        return FileIdentity::of(info);
    };
    struct statfs file_system {};
    ASSERT_EQ(::statfs(dir_.path().c_str(), &file_system), 0);
    // Where the temporary folder's file system stamps writes to the nanosecond, a
    // tenth of a second after the last change is long enough; elsewhere it is not.
    const bool fine_stamps_here =
        file_system_timestamp_window(static_cast<std::int64_t>(file_system.f_type), std::chrono::milliseconds(4)) <
        std::chrono::milliseconds(100);
    const std::string real = hash_bytes_sha256("same size\n");
    // The hash of a text that none of the files holds. When it turns up in a result, it can only
    // have come from the memory, whereas the real hash shows that the file was read.
    const std::string stored = hash_bytes_sha256("what was there before\n");

    using Change = std::function<void(FileIdentity&, std::int64_t& hashed_after_last_change_ns)>;
    // A change edits what the memory claims, never the file: either a field of the identity or the
    // time between the file's last change and its hashing.
    const Change as_is = [](FileIdentity&, std::int64_t&) {};
    const auto hashed_after = [](std::chrono::nanoseconds after) {
        return Change([after](FileIdentity&, std::int64_t& at) { at = after.count(); });
    };
    using std::chrono::milliseconds;
    const struct {
        const char* name;
        const char* path;
        Change change;
        bool reused;
    } cases[] = {
        {"unchanged and settled", "AGENTS.md", as_is, true},
        // A write in the same timestamp tick as the hashing can leave every field as it was.
        {"hashed within the tick of its last change", "AGENTS.md", hashed_after(milliseconds(1)), false},
        {"hashed within the shortest window", "AGENTS.md", hashed_after(milliseconds(15)), false},
        {"hashed beyond the file system's window", "AGENTS.md", hashed_after(milliseconds(100)), fine_stamps_here},
        {"whole-second mtime, hashed a second after", "CLAUDE.md", hashed_after(milliseconds(1'000)), false},
        {"whole-second mtime, hashed beyond 2 s", "CLAUDE.md", as_is, true},
        {"hashed before its last change", "AGENTS.md", hashed_after(std::chrono::nanoseconds(-1)), false},
        {"another size", "AGENTS.md", [](FileIdentity& i, std::int64_t&) { i.size_bytes += 1; }, false},
        {"another mtime", "AGENTS.md", [](FileIdentity& i, std::int64_t&) { i.modified_ns -= 1; }, false},
        {"another ctime", "AGENTS.md", [](FileIdentity& i, std::int64_t&) { i.changed_ns -= 1; }, false},
        {"another inode", "AGENTS.md", [](FileIdentity& i, std::int64_t&) { i.inode += 1; }, false},
        {"another device", "AGENTS.md", [](FileIdentity& i, std::int64_t&) { i.device += 1; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileIdentity identity = identity_of(c.path);
        // Taken before the change is applied, so moving a remembered mtime or ctime by 1 ns does
        // not also move the hashing time; such a case then fails on the differing field alone.
        const std::int64_t last_change = std::max(identity.modified_ns, identity.changed_ns);
        // Three seconds, beyond the 2 s that a whole-second mtime calls for, so cases that do not
        // touch the time count as settled.
        std::int64_t after = 3'000'000'000;
        c.change(identity, after);
        HashMemory memory;
        // The last value marks the remembered file as binary, which is untrue of both text files.
        // Like the stored hash, it shows in the result only if the fingerprint was used.
        memory.known.emplace(c.path, FileFingerprint{identity, last_change + after, stored, true});
        auto result = scan_local_context(dir_.path(), selection_of({"AGENTS.md", "CLAUDE.md", "bin.md"}),
                                         {.memory = &memory, .resources_only = false});
        ASSERT_TRUE(result.has_value());
        ASSERT_EQ(result->resources.size(), 3u);
        for (const ScannedResource& resource : result->resources) {
            SCOPED_TRACE(resource.relative_path);
            // Only the case's own file has a fingerprint in the memory, so the others are read
            // whatever the case expects.
            const bool reused = resource.relative_path == c.path && c.reused;
            // Binary by its real content and absent from the memory, so its flag says nothing
            // about reuse, and its hash is not the one the two text files share.
            if (resource.relative_path == "bin.md") {
                EXPECT_TRUE(resource.is_binary);
                continue;
            }
            EXPECT_EQ(resource.content_hash, reused ? stored : real);
            EXPECT_EQ(resource.is_binary, reused);
            // A reused file has a warning although it was not read: the remembered binary flag is
            // enough to bring it back.
            EXPECT_EQ(resource.warnings.empty(), !reused);
        }
        // What the scan read is learned as read, once settled; what it reused is not learned again.
        for (const auto& [path, learned] : memory.learned) {
            SCOPED_TRACE(path);
            // Only entries that were learned are checked, and their number is not: whether a file
            // written moments ago has settled enough to be kept depends on timing and on the file
            // system.
            EXPECT_FALSE(c.reused && path == c.path);
            EXPECT_EQ(learned.identity, identity_of(path.c_str()));
            if (path != "bin.md") {
                EXPECT_EQ(learned.content_hash, real);
            }
        }
    }
}

}  // namespace
}  // namespace quillset
