// Text input files read a line at a time, never whole: a file without line
// ends (or /dev/zero) must not fill memory, and a name that is not a regular
// file (a directory, a device, a pipe) is refused before anything is read.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace common {

// A regular text file, line by line.
class TextLines {
public:
    // Input:  path the file; what its kind, for messages (e.g. "vspq: picks
    //         file"); limit the most characters a line may hold, its line
    //         end not counted.
    // Notes:  Throws fields::InputError "WHAT 'PATH': REASON" when the file
    //         cannot be opened or is not a regular file (a link to one is
    //         taken).
    TextLines(const std::string& path, std::string what, std::size_t limit);
    ~TextLines();
    TextLines(const TextLines&) = delete;
    TextLines& operator=(const TextLines&) = delete;

    // next: the next line, without its line end (a carriage return before
    // the line feed is dropped too).
    // Output: false at the end of the file.
    // Notes:  Throws fields::InputError "WHAT 'PATH' line N: longer than
    //         LIMIT characters" for a longer line (at most limit + 1
    //         characters of it are ever held), and naming the reason when the
    //         file cannot be read.
    bool next(std::string& line);

    // number: the number of the line next() gave last, from 1.
    int number() const { return number_; }

private:
    std::string path_, what_;
    std::size_t limit_;
    std::FILE* file_ = nullptr;
    int number_ = 0;
};

}  // namespace common
