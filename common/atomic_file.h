// Files that appear whole or not at all, and that are each run's own: every
// output is written to a temporary of its own beside its name and renamed
// over the name only when complete.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <span>
#include <string>
#include <string_view>

namespace common {

// What stands in a temporary's name between the output's name and the ending
// that marks the run's own files: NAME.tmp-XXXXXXXX.part while being written,
// NAME.tmp-XXXXXXXX.old for an earlier file kept while a set is published.
inline constexpr std::string_view kTemporaryMark = ".tmp-";
inline constexpr std::string_view kTemporaryEnding = ".part";
inline constexpr std::string_view kKeptEnding = ".old";
// Random characters in a temporary's name: 36^8 names, so that two runs (or
// a user's file) meet on one only by a chance of no practical weight; a name
// that exists all the same is passed over (creation is exclusive).
inline constexpr int kTemporaryRandomChars = 8;
// The start of the abstract socket name (followed by the folder's device and
// inode) that a run binds while it publishes a set in a folder: the claim
// that keeps two runs' sets from being published at once, held by the
// system and freed with the process, with no file in the folder.
inline constexpr std::string_view kPublishClaimPrefix = "vsptools-publish:";
// How long publishing a set waits for another run publishing in the same
// directory: renames take milliseconds, so a longer wait means a run stuck
// while publishing, which is said rather than waited for without end.
inline constexpr std::chrono::seconds kPublishWait{20};

// One output being written.
//
// Notes:  The temporary is NAME.tmp-XXXXXXXX.part in NAME's directory,
//         created exclusively (O_EXCL, no link followed), so that two runs
//         writing one output never share a file and no file of that name
//         (an input, a planted link) is ever opened; the run holds a lock on
//         it until it is renamed or removed. Temporaries of NAME that a
//         killed run left (unlocked, of that exact form) are removed when
//         the next temporary of NAME is made, so they do not pile up. While
//         it exists the temporary is removed when the program is ended by
//         SIGINT, SIGTERM or SIGHUP (where the program has not set its own
//         handler for that signal: a program that has must unwind, and the
//         destructor removes it), and by the destructor unless committed.
//         NAME is examined without following a link: a character device or a
//         pipe (itself, or reached through a link into /dev or /proc such as
//         /dev/stdout) is written in place, never replaced; a link into
//         /dev or /proc that leads to anything else, a name in /dev or
//         /proc that does not exist, and any other existing name that is
//         not a regular file (or a link to one) are refused. Errors are
//         fields::OutputError naming NAME and the reason.
class AtomicFile {
public:
    // Creates the temporary (permissions 0666 less the umask, as any new
    // file) or opens the device or pipe.
    explicit AtomicFile(std::string name);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::string& name() const { return name_; }
    // The file being written (the temporary, or the device itself).
    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    // in_place: true when NAME is a device or pipe written as it is.
    bool in_place() const { return device_; }

    // write: all of `text`, resuming after partial writes.
    void write(std::string_view text);
    // close: the descriptor closed, a failure of the close reported.
    void close();
    // commit: closed, then renamed over NAME with the three signals held
    // back, so that an interrupt cannot leave both or neither.
    void commit();

private:
    friend void commit_together(std::span<AtomicFile* const> files);
    void open_in_place();
    void create_temporary();
    void rename_into_place();

    std::string name_;
    std::string path_;
    int fd_ = -1;
    int lock_fd_ = -1;  // holds the temporary's lock after fd_ is closed
    bool device_ = false;
    bool done_ = false;
    int slot_ = -1;  // in the removal registry
};

// commit_together: every file closed (any failure leaves every NAME as it
// was), then all renamed one after another with the signals held back and
// each folder of the set claimed against other runs publishing there (at
// most kPublishWait; a lock on the folder itself, such as dvel's, does not
// hold it up), so that the outputs of one run are published as a set and
// two runs' sets never end up mixed: when a rename fails (a directory in
// the way, a full directory), the names already renamed get their earlier
// files back (or are removed where there was none) and the error names the
// file that failed. The earlier files are kept meanwhile as hard links
// under names made exclusively (NAME.tmp-XXXXXXXX.old), never a name a
// user's file may have.
void commit_together(std::span<AtomicFile* const> files);

// write_file: `text` as the whole of file `name`, atomically.
void write_file(const std::string& name, std::string_view text);

// written_in_place: true when an AtomicFile of `name` would write it in
// place (a device or pipe, or a system stream such as /dev/stdout): such
// names have no folder of their own to lock or publish in.
bool written_in_place(const std::string& name);

// same_as_standard_output: true when `name` is written in place and is this
// process's standard output (a pipe or terminal reached as /dev/stdout): a
// program's console lines then go to standard error, not into the data.
bool same_as_standard_output(const std::string& name);

// same_file: true when a and b name one file: the same device and inode
// when both exist, the same normalised absolute path otherwise.
bool same_file(const std::string& a, const std::string& b);

}  // namespace common
