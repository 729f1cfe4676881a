#include "common/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "fields/errors.h"

namespace fs = std::filesystem;

namespace {

// A descriptor closed when the test leaves its scope, whichever way.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

std::string read(const fs::path& p) {
    std::ostringstream s;
    s << std::ifstream(p).rdbuf();
    return s.str();
}

// Whether `path` is a temporary of the output `name` (with its folder) of
// the form NAME.tmp-XXXXXXXX`ending`.
bool is_temporary_of(const std::string& path, const std::string& name, const std::string& ending) {
    const std::string base = fs::path(path).filename().string();
    const std::size_t want = name.size() + 5 + 8 + ending.size();
    return base.size() == want && base.rfind(name + ".tmp-", 0) == 0 && base.ends_with(ending);
}

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("atomic-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string at(const std::string& name) const { return (dir_ / name).string(); }
    std::set<std::string> names() const {
        std::set<std::string> all;
        for (const auto& e : fs::directory_iterator(dir_)) all.insert(e.path().filename().string());
        return all;
    }
    fs::path dir_;
};

TEST_F(AtomicFileTest, NameHoldsTheOldTextUntilCommit) {
    common::write_file(at("out.csv"), "old\n");
    {
        common::AtomicFile f(at("out.csv"));
        EXPECT_TRUE(is_temporary_of(f.path(), "out.csv", ".part")) << f.path();
        f.write("new\n");
        EXPECT_EQ(read(at("out.csv")), "old\n");
        f.commit();
    }
    EXPECT_EQ(read(at("out.csv")), "new\n");
    EXPECT_EQ(names(), (std::set<std::string>{"out.csv"}));
}

// A killed run's temporary (its lock gone with it) is removed by the next
// temporary of the same output; a live run's is not, and neither is any
// file of the user's that only looks like one.
TEST_F(AtomicFileTest, AbandonedWriteLeavesTheEarlierFileAndNoTemporary) {
    common::write_file(at("out.csv"), "old\n");
    std::ofstream(at("out.csv.tmp-k1lled00.part")) << "stale from a killed run";
    for (const char* user : {"out.csv.part", "out.csv.tmp-TOOlong00.part", "out.csv.tmp-short.part",
                             "other.csv.tmp-k1lled00.part"})
        std::ofstream(at(user)) << "the user's";
    {
        common::AtomicFile live(at("out.csv"));
        common::AtomicFile f(at("out.csv"));
        EXPECT_TRUE(fs::exists(live.path())) << "a live run's temporary was removed";
        f.write("half");
    }
    EXPECT_EQ(read(at("out.csv")), "old\n");
    EXPECT_EQ(names(), (std::set<std::string>{"out.csv", "out.csv.part", "out.csv.tmp-TOOlong00.part",
                                              "out.csv.tmp-short.part", "other.csv.tmp-k1lled00.part"}));
    for (const char* user : {"out.csv.part", "out.csv.tmp-TOOlong00.part"})
        EXPECT_EQ(read(at(user)), "the user's");
}

// Two runs writing one output at once each write a file of their own: the
// name ends up holding one run's text whole, never a mix.
TEST_F(AtomicFileTest, TwoWritersOfOneNameNeverShareATemporary) {
    common::AtomicFile a(at("g.seg")), b(at("g.seg"));
    EXPECT_NE(a.path(), b.path());
    a.write("AAAAAAAA");
    b.write("BB");
    a.commit();
    EXPECT_EQ(read(at("g.seg")), "AAAAAAAA");
    b.commit();
    EXPECT_EQ(read(at("g.seg")), "BB");
}

// What stands at names a temporary might take is never opened: an input
// called NAME.part, a link planted there. A user's NAME.old survives a set
// published over NAME.
TEST_F(AtomicFileTest, FilesNamedLikeTemporariesAreLeftAlone) {
    std::ofstream(at("victim")) << "victim";
    std::ofstream(at("data.seg.part")) << "the input";
    std::ofstream(at("data.seg.old")) << "the user's backup";
    fs::create_symlink(at("victim"), at("t.seg.part"));
    common::write_file(at("data.seg"), "first");
    {
        common::AtomicFile d(at("data.seg")), t(at("t.seg"));
        d.write("second");
        t.write("written");
        common::AtomicFile* both[] = {&d, &t};
        common::commit_together(both);
    }
    EXPECT_EQ(read(at("data.seg")), "second");
    EXPECT_EQ(read(at("t.seg")), "written");
    EXPECT_EQ(read(at("victim")), "victim");
    EXPECT_EQ(read(at("data.seg.part")), "the input");
    EXPECT_EQ(read(at("data.seg.old")), "the user's backup");
    EXPECT_TRUE(fs::is_symlink(at("t.seg.part")));
    EXPECT_EQ(names(), (std::set<std::string>{"victim", "data.seg", "data.seg.part", "data.seg.old", "t.seg",
                                              "t.seg.part"}));
}

TEST_F(AtomicFileTest, SetIsPublishedTogetherOrNotAtAll) {
    common::write_file(at("a.json"), "A0");
    common::write_file(at("b.csv"), "B0");
    {
        common::AtomicFile a(at("a.json")), b(at("b.csv"));
        a.write("A1");
        b.write("B1");
        common::AtomicFile* both[] = {&a, &b};
        common::commit_together(both);
    }
    EXPECT_EQ(read(at("a.json")), "A1");
    EXPECT_EQ(read(at("b.csv")), "B1");
}

// A lock on the folder itself (dvel holds one on its directory for the whole
// of its run) does not hold up a set published there: the claim between
// publishing runs is made elsewhere.
TEST_F(AtomicFileTest, AFolderLockedByARunningProgramDoesNotHoldUpASet) {
    const Descriptor folder{::open(dir_.c_str(), O_RDONLY | O_DIRECTORY)};
    ASSERT_GE(folder.fd, 0);
    ASSERT_EQ(::flock(folder.fd, LOCK_EX | LOCK_NB), 0);
    common::AtomicFile a(at("g.seg")), b(at("g.vel"));
    a.write("gather");
    b.write("table");
    common::AtomicFile* both[] = {&a, &b};
    EXPECT_NO_THROW(common::commit_together(both));
    EXPECT_EQ(read(at("g.seg")), "gather");
    EXPECT_EQ(names(), (std::set<std::string>{"g.seg", "g.vel"})) << "the claim left a file in the folder";
}

TEST_F(AtomicFileTest, DevicesAreWrittenInPlaceOtherFilesRefused) {
    {
        common::AtomicFile f("/dev/null");
        EXPECT_TRUE(f.in_place());
        f.write("nothing");
        f.commit();
    }
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    common::AtomicFile full("/dev/full");
    EXPECT_THROW(full.write("x"), fields::OutputError);

    fs::create_directory(at("d.csv"));
    try {
        common::AtomicFile f(at("d.csv"));
        ADD_FAILURE();
    } catch (const fields::OutputError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write '" + at("d.csv") + "': it is a directory");
    }
    EXPECT_TRUE(fs::is_directory(at("d.csv")));
}

// Names of streams: what they lead to is written in place when it is a
// device or a pipe, and refused otherwise; nothing is created in /dev or
// /proc, and no link there is replaced.
TEST_F(AtomicFileTest, StreamsAreWrittenInPlaceOrRefusedNeverReplaced) {
    // A pipe with a reader: written in place.
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    {  // the reader is gone after this block
        const Descriptor reader{::open(at("fifo").c_str(), O_RDONLY | O_NONBLOCK)};
        ASSERT_GE(reader.fd, 0);
        {
            common::AtomicFile f(at("fifo"));
            EXPECT_TRUE(f.in_place());
            f.write("through");
            f.commit();
        }
        char got[16] = {};
        EXPECT_EQ(::read(reader.fd, got, sizeof got), 7);
        EXPECT_EQ(std::string(got), "through");
    }
    // A link into /dev leading to a device: in place, the link kept.
    fs::create_symlink("/dev/null", at("null-link"));
    EXPECT_TRUE(common::AtomicFile(at("null-link")).in_place());
    EXPECT_TRUE(fs::is_symlink(at("null-link")));

    // A regular file reached through /proc (as /dev/stdout leads to the file
    // standard output was sent to): refused, the file untouched.
    std::ofstream(at("redirected")) << "earlier";
    const Descriptor redirected{::open(at("redirected").c_str(), O_WRONLY)};
    ASSERT_GE(redirected.fd, 0);
    struct Case {
        std::string name;
        std::string why;
    };
    const Case cases[] = {
        {"/proc/self/fd/" + std::to_string(redirected.fd),
         "it leads to the regular file '" + at("redirected") + "'"},
        {at("fifo"), "it is a pipe that no program is reading"},
        {"/dev/no-such-device-here", "there is no such device or stream"},
        {at("d"), "it is a directory"},
    };
    fs::create_directory(at("d"));
    for (const Case& c : cases) {
        try {
            common::AtomicFile f(c.name);
            ADD_FAILURE() << c.name << " accepted";
        } catch (const fields::OutputError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("cannot write '" + c.name + "': " + c.why, 0), 0u)
                << e.what();
        }
    }
    EXPECT_EQ(read(at("redirected")), "earlier");
    EXPECT_FALSE(fs::exists("/dev/no-such-device-here"));
    EXPECT_TRUE(common::written_in_place(at("null-link")));
    EXPECT_TRUE(common::written_in_place("/dev/stdout"));
    EXPECT_FALSE(common::written_in_place(at("redirected")));
}

TEST_F(AtomicFileTest, NameWithNoRoomForItsTemporaryIsRefusedSayingWhy) {
    const std::string name = at(std::string(253, 'n'));
    try {
        common::AtomicFile f(name);
        ADD_FAILURE();
    } catch (const fields::OutputError& e) {
        EXPECT_NE(std::string(e.what()).find("leaves no room for its temporary"), std::string::npos)
            << e.what();
    }
}

TEST_F(AtomicFileTest, SameFileByInodeOrByPath) {
    common::write_file(at("x"), "1");
    fs::create_symlink(at("x"), at("link"));
    EXPECT_TRUE(common::same_file(at("x"), at("link")));
    EXPECT_TRUE(common::same_file(at("new"), dir_.string() + "/./sub/../new"));
    EXPECT_FALSE(common::same_file(at("x"), at("new")));
}

}  // namespace

namespace {

// A set whose last rename fails puts back what the renames before it replaced.
TEST_F(AtomicFileTest, FailedRenameInASetPutsTheEarlierFilesBack) {
    struct Case {
        bool earlier_a;  // a.json existed before
        std::string want_a;
    };
    for (const Case& c : {Case{true, "A0"}, Case{false, ""}}) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        if (c.earlier_a) common::write_file(at("a.json"), "A0");
        {
            common::AtomicFile a(at("a.json")), b(at("b.csv"));
            a.write("A1");
            b.write("B1");
            // A directory takes b's name after b's temporary was made.
            fs::create_directory(at("b.csv"));
            common::AtomicFile* both[] = {&a, &b};
            try {
                common::commit_together(both);
                ADD_FAILURE() << "published over a directory";
            } catch (const fields::OutputError& e) {
                EXPECT_NE(std::string(e.what()).find("'" + at("b.csv") + "'"), std::string::npos) << e.what();
            }
        }
        if (c.earlier_a)
            EXPECT_EQ(read(at("a.json")), c.want_a);
        else
            EXPECT_FALSE(fs::exists(at("a.json")));
        EXPECT_TRUE(fs::is_directory(at("b.csv")));
        for (const auto& e : fs::directory_iterator(dir_))
            EXPECT_TRUE(e.path().filename() == "a.json" || e.path().filename() == "b.csv") << e.path();
    }
}

}  // namespace
