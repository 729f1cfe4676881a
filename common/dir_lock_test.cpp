/*
 * Checks that a directory lock held by one process is refused to another, with a message naming
 * the holder. A forked child makes the second attempt and sends what it saw through a pipe; the
 * parent, still holding the lock, does the comparing. Then the lock is taken again after release,
 * and tried in a directory that does not exist.
 */
#include "common/dir_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fields/errors.h"

namespace fs = std::filesystem;

namespace {

TEST(DirLock, OneRunAtATimeAcrossProcesses) {
    // The process id keeps test processes running at the same time in separate directories.
    const fs::path dir = fs::temp_directory_path() / ("dirlock-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        common::DirLock held(dir.string(), ".t.lock", "prog", "writing its outputs in", "give other names");
        // A record lock is the process's own: the refusal is seen from another process.
        int pipefd[2];
        ASSERT_EQ(::pipe(pipefd), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves by _exit, so its inherited copy of `held` is not destroyed and no later
        // check runs twice.
        if (child == 0) {
            ::close(pipefd[0]);
            std::string message;
            try {
                common::DirLock second(dir.string(), ".t.lock", "prog", "writing its outputs in",
                                       "give other names");
                // Sent when the second lock is granted, which makes the parent's comparison fail.
                message = "taken";
            } catch (const fields::InputError& e) {
                message = e.what();
            }
            (void)!::write(pipefd[1], message.data(), message.size());
            ::_exit(0);
        }
        ::close(pipefd[1]);
        std::string message;
        char buf[512];
        // read gives 0 only once no write end is open, so the parent closed its own before this
        // loop.
        ssize_t n = 0;
        while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) message.append(buf, static_cast<std::size_t>(n));
        ::close(pipefd[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(message, "prog: another prog run (process " + std::to_string(::getpid()) +
                               ") is writing its outputs in '" + dir.string() +
                               "': wait for it to end, or give other names");
    }
    // Released with the object: taken again at once.
    EXPECT_NO_THROW(common::DirLock(dir.string(), ".t.lock", "prog", "busy in", "wait"));
    // A directory that cannot hold the lock file: the reason.
    try {
        const common::DirLock missing(dir.string() + "/missing", ".t.lock", "prog", "busy in", "wait");
        ADD_FAILURE() << "no error";
    } catch (const fields::InputError& e) {
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
    fs::remove_all(dir);
}

}  // namespace
