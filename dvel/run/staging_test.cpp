// The staging folder of a run: removed by an interrupt with what it holds,
// and, when a killed run left one, by the next run; links are never
// followed.
#include "dvel/run/staging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/interrupts.h"
#include "seg/testing/gather.h"

namespace dvel {
namespace {

namespace fs = std::filesystem;
using seg::testing::read_file;

bool staging_left() {
    for (const auto& e : fs::directory_iterator("."))
        if (e.path().filename().string().starts_with(kStagingPrefix)) return true;
    return false;
}

// Only the folders of the staging form go, with the files and links in
// them; a link's target stays, a folder holding a folder stays (and is
// named), and a link of the staging form is not followed.
TEST(Staging, StaleFoldersLoseTheirFilesAndLinksOnly) {
    seg::testing::ScratchDir dir;
    fs::create_directories("outside/inner");
    { std::ofstream("outside/target.txt") << "target\n"; }
    { std::ofstream("outside/inner/file.txt") << "inner\n"; }
    fs::create_directory(".dvel-run.aaaaaa");
    { std::ofstream(".dvel-run.aaaaaa/dvel.gp") << "half"; }
    fs::create_symlink(fs::absolute("outside/target.txt"), ".dvel-run.aaaaaa/dvel.his");
    fs::create_symlink(fs::absolute("outside"), ".dvel-run.aaaaaa/folder-link");
    fs::create_directories(".dvel-run.bbbbbb/sub");
    { std::ofstream(".dvel-run.bbbbbb/x.seg") << "x"; }
    fs::create_symlink(fs::absolute("outside/inner"), ".dvel-run.cccccc");
    fs::create_directory(".dvel-run.toolong");
    fs::create_directory("dvel-run.dddddd");

    const std::vector<std::string> left = remove_stale_staging();
    EXPECT_EQ(left, std::vector<std::string>{".dvel-run.bbbbbb"});
    EXPECT_FALSE(fs::exists(fs::symlink_status(".dvel-run.aaaaaa")));
    EXPECT_EQ(read_file("outside/target.txt"), "target\n");
    EXPECT_EQ(read_file("outside/inner/file.txt"), "inner\n");
    EXPECT_FALSE(fs::exists(".dvel-run.bbbbbb/x.seg"));
    EXPECT_TRUE(fs::is_directory(".dvel-run.bbbbbb/sub"));
    EXPECT_TRUE(fs::is_symlink(".dvel-run.cccccc"));
    EXPECT_TRUE(fs::is_directory(".dvel-run.toolong"));
    EXPECT_TRUE(fs::is_directory("dvel-run.dddddd"));
}

// An interrupt while a run writes in its staging folder removes the folder
// and what it holds, writes the note, and ends the process by the signal.
TEST(Staging, InterruptRemovesTheFolderAndSaysSo) {
    seg::testing::ScratchDir dir;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int err = ::open("child.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, STDERR_FILENO);
        try {
            Staging staging;
            std::ofstream("dvel.gp") << "a script being written";
            std::ofstream("d00200.seg.part") << "part of a filtered file";
            ::raise(SIGINT);
        } catch (...) {
        }
        ::_exit(99);  // not reached when the interrupt ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    EXPECT_EQ(read_file("child.err"), std::string(kInterruptedNote) + "\n");
    EXPECT_FALSE(staging_left());
}

// A run that ends without publishing leaves nothing of its folder and
// nothing to say on a later interrupt.
TEST(Staging, UnpublishedFolderIsRemovedWhenTheRunEnds) {
    seg::testing::ScratchDir dir;
    const fs::path here = fs::current_path();
    {
        Staging staging;
        EXPECT_EQ(fs::current_path().filename().string(), staging.name());
        std::ofstream("dvel.gp") << "script";
    }
    EXPECT_EQ(fs::current_path(), here);
    EXPECT_FALSE(staging_left());
    EXPECT_FALSE(fs::exists("dvel.gp"));
}

}  // namespace
}  // namespace dvel
