/*
 * Opens a regular file in the constructor and hands out its lines through next(), one character at
 * a time, so that memory depends on the limit and not on the file's size. The object owns the
 * stream from fdopen until its destructor.
 */
#include "common/text_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fields/errors.h"

namespace common {

TextLines::TextLines(const std::string& path, std::string what, std::size_t limit)
    : path_(path), what_(std::move(what)), limit_(limit) {
    const auto fail = [&](const std::string& why) {
        return fields::InputError(what_ + " '" + path_ + "': " + why);
    };
    // Opened without blocking: a FIFO with no writer must not hang the run
    // before it is found not to be a regular file.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw fail(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Kept before close, which may itself change errno.
        const int error = errno;
        ::close(fd);
        throw fail(std::strerror(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw fail(S_ISDIR(st.st_mode) ? "is a directory, not a file" : "is not a regular file");
    }
    // Non-blocking mode was wanted only for the open, so it is cleared before the stream reads.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file_ = ::fdopen(fd, "rb");
    if (file_ == nullptr) {
        const int error = errno;
        ::close(fd);
        throw fail(std::strerror(error));
    }
}

TextLines::~TextLines() {
    if (file_ != nullptr) std::fclose(file_);
}

bool TextLines::next(std::string& line) {
    line.clear();
    int c = 0;
    bool any = false;
    while ((c = std::getc(file_)) != EOF) {
        any = true;
        if (c == '\n') break;
        // Tested before the append, so a line may reach limit + 1 characters here. The spare one
        // is for a carriage return: with a limit of 10, ten characters and "\r\n" pass, while
        // eleven and "\n" fail at the second test below.
        if (line.size() > limit_)
            throw fields::InputError(what_ + " '" + path_ + "' line " + std::to_string(number_ + 1) +
                                     ": longer than " + std::to_string(limit_) + " characters");
        line.push_back(static_cast<char>(c));
    }
    if (std::ferror(file_)) throw fields::InputError(what_ + " '" + path_ + "': " + std::strerror(errno));
    // Tells the end of the file from an empty line, whose newline has already set any.
    if (!any) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > limit_)
        throw fields::InputError(what_ + " '" + path_ + "' line " + std::to_string(number_ + 1) +
                                 ": longer than " + std::to_string(limit_) + " characters");
    ++number_;
    return true;
}

}  // namespace common
