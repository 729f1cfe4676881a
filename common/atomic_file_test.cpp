#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fields/errors.h"

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
    std::ostringstream s;
    s << std::ifstream(p).rdbuf();
    return s.str();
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
    fs::path dir_;
};

TEST_F(AtomicFileTest, NameHoldsTheOldTextUntilCommit) {
    common::write_file(at("out.csv"), "old\n");
    {
        common::AtomicFile f(at("out.csv"));
        EXPECT_EQ(f.path(), at("out.csv.part"));
        f.write("new\n");
        EXPECT_EQ(read(at("out.csv")), "old\n");
        f.commit();
    }
    EXPECT_EQ(read(at("out.csv")), "new\n");
    EXPECT_FALSE(fs::exists(at("out.csv.part")));
}

TEST_F(AtomicFileTest, AbandonedWriteLeavesTheEarlierFileAndNoTemporary) {
    common::write_file(at("out.csv"), "old\n");
    std::ofstream(at("out.csv.part")) << "stale from a killed run";
    {
        common::AtomicFile f(at("out.csv"));
        f.write("half");
    }
    EXPECT_EQ(read(at("out.csv")), "old\n");
    EXPECT_FALSE(fs::exists(at("out.csv.part")));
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

TEST_F(AtomicFileTest, DevicesAreWrittenInPlaceOtherFilesRefused) {
    {
        common::AtomicFile f("/dev/null");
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
