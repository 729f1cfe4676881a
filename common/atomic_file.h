// Files that appear whole or not at all: each output is written to a
// temporary beside its name (NAME.part, as the trace files do) and renamed
// over the name only when complete.
#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>

namespace common {

// One output being written.
//
// Notes:  The temporary is NAME.part in NAME's directory; a stale one left
//         by a killed run is replaced. While it exists it is removed when
//         the program is ended by SIGINT, SIGTERM or SIGHUP (where the
//         program has not set its own handler for that signal: a program that
//         has must unwind, and the destructor removes it), and by the
//         destructor unless committed. An existing NAME that is a character
//         device (/dev/null, /dev/stdout ...) is written in place, not
//         replaced; any other NAME that exists and is not a regular file (or
//         a link to one) is refused. Errors are fields::OutputError naming
//         NAME and the reason.
class AtomicFile {
public:
    // Creates the temporary (permissions 0666 less the umask, as any new
    // file) or opens the character device.
    explicit AtomicFile(std::string name);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::string& name() const { return name_; }
    // The file being written (the temporary, or the device itself).
    const std::string& path() const { return path_; }
    int fd() const { return fd_; }

    // write: all of `text`, resuming after partial writes.
    void write(std::string_view text);
    // close: the descriptor closed, a failure of the close reported.
    void close();
    // commit: closed, then renamed over NAME with the three signals held
    // back, so that an interrupt cannot leave both or neither.
    void commit();

private:
    friend void commit_together(std::span<AtomicFile* const> files);
    void rename_into_place();

    std::string name_;
    std::string path_;
    int fd_ = -1;
    bool device_ = false;
    bool done_ = false;
    int slot_ = -1;  // in the removal registry
};

// commit_together: every file closed (any failure leaves every NAME as it
// was), then all renamed one after another with the signals held back, so
// that the outputs of one run are published as a set: when a rename fails
// (a directory in the way, a full directory), the names already renamed get
// their earlier files back (or are removed where there was none) and the
// error names the file that failed. The earlier files are kept meanwhile as
// hard links NAME.old.
void commit_together(std::span<AtomicFile* const> files);

// write_file: `text` as the whole of file `name`, atomically.
void write_file(const std::string& name, std::string_view text);

// same_file: true when a and b name one file: the same device and inode
// when both exist, the same normalised absolute path otherwise.
bool same_file(const std::string& a, const std::string& b);

}  // namespace common
