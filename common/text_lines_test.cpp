#include "common/text_lines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fields/errors.h"

namespace fs = std::filesystem;

namespace {

class TextLinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("lines-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string at(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// The message a reader of `path` throws, or "" when it reads to the end.
std::string failure(const std::string& path, std::size_t limit, std::vector<std::string>* lines = nullptr) {
    try {
        common::TextLines in(path, "test: picks file", limit);
        std::string line;
        while (in.next(line))
            if (lines != nullptr) lines->push_back(line);
        return "";
    } catch (const fields::InputError& e) {
        return e.what();
    }
}

TEST_F(TextLinesTest, LinesWithoutTheirEnds) {
    std::ofstream(at("a.txt"), std::ios::binary) << "1 0.5\r\n\n2 0.6\nlast";
    std::vector<std::string> lines;
    EXPECT_EQ(failure(at("a.txt"), 10, &lines), "");
    EXPECT_EQ(lines, (std::vector<std::string>{"1 0.5", "", "2 0.6", "last"}));
    std::ofstream(at("empty.txt"), std::ios::binary) << "";
    lines.clear();
    EXPECT_EQ(failure(at("empty.txt"), 10, &lines), "");
    EXPECT_TRUE(lines.empty());
}

TEST_F(TextLinesTest, RefusedWithTheReason) {
    // A line one past the limit; a file without line ends far past it (at
    // most limit + 1 characters of it are held); names that are not regular
    // files; a name that does not exist. /dev/zero is a device: refused
    // before a byte is read, not read until memory runs out.
    std::ofstream(at("long.txt"), std::ios::binary) << "ok\n" << std::string(11, 'x') << "\n";
    std::ofstream(at("endless.txt"), std::ios::binary) << std::string(1 << 20, '7');
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    const struct {
        std::string path, message;
    } cases[] = {
        {at("long.txt"), "test: picks file '" + at("long.txt") + "' line 2: longer than 10 characters"},
        {at("endless.txt"), "test: picks file '" + at("endless.txt") + "' line 1: longer than 10 characters"},
        {dir_.string(), "test: picks file '" + dir_.string() + "': is a directory, not a file"},
        {"/dev/zero", "test: picks file '/dev/zero': is not a regular file"},
        {at("fifo"), "test: picks file '" + at("fifo") + "': is not a regular file"},
        {at("none.txt"), "test: picks file '" + at("none.txt") + "': No such file or directory"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.path, 10), c.message) << c.path;
    // A link to a regular file is read.
    std::ofstream(at("target.txt")) << "7 1\n";
    fs::create_symlink(at("target.txt"), at("link.txt"));
    EXPECT_EQ(failure(at("link.txt"), 10), "");
}

}  // namespace
