// test-label: files
#include "core/platform/git_repository.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using testing::write_test_file;

TEST(NormalizeGitRemoteUrlTest, FollowsTheExampleTable) {
    // Each row pairs a remote URL with its expected identity. The host is lower-cased but the path
    // keeps its case, and the scheme drops out, so https, git and "host:path" forms of one
    // repository agree. A port stays part of the identity, as in "codehost:22/Owner/Repo". Forms
    // without both a host and a path, such as local paths, give none.
    const struct {
        std::string_view url;
        std::optional<std::string> identity;
    } cases[] = {
        {"https://CodeHost/Owner/Repo.git", "codehost/Owner/Repo"},
        {"HTTPS://CodeHost//Owner//Repo.git/", "codehost/Owner/Repo"},
        {"http://CodeHost/Owner/Repo", "codehost/Owner/Repo"},
        {"git://CodeHost/Owner/Repo.git", "codehost/Owner/Repo"},
        {"ssh://git@CodeHost:22/Owner/Repo.git", "codehost:22/Owner/Repo"},
        {"git@CodeHost:Owner/Repo.git", "codehost/Owner/Repo"},
        {"CodeHost:Owner/Repo.git", "codehost/Owner/Repo"},
        {"CodeHost:22/Owner/Repo.git", "codehost:22/Owner/Repo"},
        {"https://CodeHost/Owner/Repo/.git", "codehost/Owner/Repo"},
        {"https://CodeHost", std::nullopt},
        {"/srv/git/repo.git", std::nullopt},
        {"file:///srv/git/repo.git", std::nullopt},
        {"./work/repo:main", std::nullopt},
        // Beyond the table: user information, ".git" removed once and in lower case only.
        {"  https://user:p@ss@CodeHost/Owner/Repo.git  ", "ss@codehost/Owner/Repo"},
        {"https://CodeHost/Owner/Repo.git.git", "codehost/Owner/Repo.git"},
        {"https://CodeHost/Owner/Repo.GIT", "codehost/Owner/Repo.GIT"},
        {"https://ÇodeHost/Owner/Repo", "çodehost/Owner/Repo"},
        {"git@CodeHost", std::nullopt},
        {"\\\\server\\share\\repo", std::nullopt},
        {"", std::nullopt},
        {"https://CodeHost/.git", std::nullopt},
    };
    for (const auto& c : cases) {
        // The URL is printed on failure, since the rows share this one line.
        EXPECT_EQ(normalize_git_remote_url(c.url), c.identity) << c.url;
    }
}

TEST(GitConfigTest, RemotesInFileOrderAndOriginPreferred) {
    // Mixes what must be taken with what must be passed over: a url outside a remote section, a
    // commented header, a capitalised "Remote", a pushurl and an empty remote name give nothing,
    // while CRLF line ends and an upper-case "URL" key are accepted.
    const std::string config =
        "[core]\n\turl = https://ignored/x/y\n"
        "[remote \"upstream\"]\r\n\turl = https://CodeHost/Up/Repo.git\r\n\tfetch = +refs/heads/*\n"
        "# [remote \"commented\"]\n"
        "[Remote \"capital\"]\n\turl = https://CodeHost/Capital/Repo\n"
        "[remote \"origin\"]\n\tURL = git@CodeHost:Me/Repo.git\n\turl = https://CodeHost/Me/Second\n"
        "\tpushurl = https://CodeHost/Me/Push\n"
        "[remote \"\"]\n\turl = https://CodeHost/Empty/Name\n";
    // Two url lines in one section give two entries with the same name, in file order.
    EXPECT_EQ(parse_git_config_remotes(config),
              (std::vector<GitRemote>{{"upstream", "https://CodeHost/Up/Repo.git"},
                                      {"origin", "git@CodeHost:Me/Repo.git"},
                                      {"origin", "https://CodeHost/Me/Second"}}));
    // Origin wins although upstream comes first in the file, and the first of its two URLs is
    // used.
    EXPECT_EQ(select_origin_remote(config), (SelectedRemote{"git@CodeHost:Me/Repo.git", "codehost/Me/Repo"}));
    // Without an origin, another remote is taken instead.
    EXPECT_EQ(select_origin_remote("[remote \"upstream\"]\nurl = https://CodeHost/Up/Repo\n"),
              (SelectedRemote{"https://CodeHost/Up/Repo", "codehost/Up/Repo"}));
    // A local path is still reported as the remote, but it has no identity to compare by.
    EXPECT_EQ(select_origin_remote("[remote \"origin\"]\nurl = /srv/repo.git\n"),
              (SelectedRemote{"/srv/repo.git", std::nullopt}));
    EXPECT_EQ(select_origin_remote("[core]\nbare = false\n"), SelectedRemote{});
}

TEST(ReadGitRepositoryInfoTest, ReadsRemoteAndBranchFromTheGitDirectory) {
    testing::TempDir temp;
    // A folder without ".git" gives none, which differs from the empty info expected at the end of
    // this test.
    EXPECT_EQ(read_git_repository_info(temp.path()).value(), std::nullopt);

    write_test_file(temp / ".git/config", "[remote \"origin\"]\n\turl = git@CodeHost:Owner/Repo.git\n");
    // The branch name itself contains a slash; cutting the fixed prefix rather than splitting at
    // the last slash keeps "feature/x" whole.
    write_test_file(temp / ".git/HEAD", "ref: refs/heads/feature/x\n");
    EXPECT_EQ(read_git_repository_info(temp.path()).value(),
              (GitRepositoryInfo{"git@CodeHost:Owner/Repo.git", "codehost/Owner/Repo", "feature/x", true}));

    // A bare commit id is a detached HEAD, so no branch is expected. With the config removed too,
    // the info equals a default one.
    write_test_file(temp / ".git/HEAD", "0123456789abcdef0123456789abcdef01234567\n");
    fs::remove(temp / ".git/config");
    EXPECT_EQ(read_git_repository_info(temp.path()).value(), GitRepositoryInfo{});
}

TEST(ReadGitRepositoryInfoTest, GitFilePointsToTheRepositoryDirectory) {
    testing::TempDir temp;
    const fs::path worktree = temp / "worktree";
    // HEAD and config both go into the directory the pointer names, because that is where they are
    // read from.
    write_test_file(temp / "main/.git/worktrees/wt/HEAD", "ref: refs/heads/topic\n");
    write_test_file(temp / "main/.git/worktrees/wt/config", "[remote \"origin\"]\nurl = https://CodeHost/O/R\n");

    // The relative pointer starts at the folder holding the ".git" file, so it resolves to
    // worktree/../main/.git/worktrees/wt. The spaces around it check the trimming.
    write_test_file(worktree / ".git", "  gitdir: ../main/.git/worktrees/wt  \n");
    EXPECT_EQ(read_git_repository_info(worktree).value(),
              (GitRepositoryInfo{"https://CodeHost/O/R", "codehost/O/R", "topic", true}));

    // An absolute pointer replaces the folder instead of being joined to it, and the missing final
    // newline does no harm.
    write_test_file(worktree / ".git", "gitdir: " + (temp / "main/.git/worktrees/wt").string());
    EXPECT_EQ(read_git_repository_info(worktree).value()->branch, "topic");

    // A pointer to nothing, or a file of another form: a repository with no facts.
    write_test_file(worktree / ".git", "gitdir: ../missing");
    EXPECT_EQ(read_git_repository_info(worktree).value(), GitRepositoryInfo{});
    write_test_file(worktree / ".git", "not a pointer");
    EXPECT_EQ(read_git_repository_info(worktree).value(), GitRepositoryInfo{});

    // These bytes are not valid UTF-8, so reading the ".git" file itself fails. That is an error,
    // unlike the readable but useless pointers above.
    write_test_file(worktree / ".git", "gitdir: \xff\xfe");
    const auto unreadable = read_git_repository_info(worktree);
    // Asserted rather than expected, because the lines below use the error, which a successful
    // result does not have.
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error().code, ErrorCode::IoError);
    // Checks just the prefix, since the rest of the message comes from the file reader.
    EXPECT_TRUE(unreadable.error().message.starts_with("Failed to read .git file: ")) << unreadable.error().message;
}

}  // namespace
}  // namespace quillset
