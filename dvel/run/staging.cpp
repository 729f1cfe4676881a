/*
 * Collects a run's outputs in a temporary subfolder and moves them into the run's directory by
 * rename. Construction makes the folder and changes into it, publish() moves its files out, and
 * the destructor deletes it if that did not succeed. The open descriptors run_fd_ and stage_fd_
 * reach both directories whatever the working directory is. The folder is also registered with the
 * interrupt code, so its making and removal happen with interrupts held.
 */
#include "dvel/run/staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/interrupts.h"
#include "fields/errors.h"

namespace dvel {
namespace {

using fields::OutputError;

std::string reason() { return std::strerror(errno); }

// True when `name` is a staging folder's name: the prefix and mkdtemp's six
// characters.
bool staging_name(std::string_view name) {
    // The prefix is 10 characters long, so a match has exactly 16: ".dvel-run.Ab12Cd" passes,
    // ".dvel-run.Ab12" does not.
    const std::string_view prefix(kStagingPrefix);
    return name.size() == prefix.size() + 6 && name.starts_with(prefix);
}

// The regular files of the open folder `fd`, by name.
std::vector<std::string> regular_files(int fd) {
    std::vector<std::string> names;
    // closedir() also closes the stream's descriptor, so the stream gets a duplicate and fd stays
    // open for the caller. Both share one read position, hence the rewind before reading.
    const int copy = ::dup(fd);
    if (copy < 0) throw OutputError("dvel: cannot read the staging folder: " + reason());
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        throw OutputError("dvel: cannot read the staging folder: " + reason());
    }
    ::rewinddir(dir);
    // cppcheck-suppress readdirCalled ; one thread, one stream of its own
    while (const dirent* e = ::readdir(dir)) {
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    return names;
}

// Appends `text` to "dvel.his" in the directory `dir_fd`, as one write.
void append_history(int dir_fd, const std::string& text) {
    const char* name = "dvel.his";
    const int fd = ::openat(dir_fd, name, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw OutputError(std::string("dvel: cannot open '") + name + "': " + reason());
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw OutputError(std::string("dvel: cannot append to '") + name + "': not a regular file");
    }
    // A history ending without a line end gets one, so that this run's rows
    // start on a line of their own.
    char last = '\n';
    // With a size of 10, the byte at offset 9 is read. An empty file or a failed read counts as
    // ending with a line end, so nothing is put in front.
    if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) last = '\n';
    const std::string all = (last != '\n' && !text.empty() ? "\n" : "") + text;
    std::size_t done = 0;
    while (done < all.size()) {
        const ssize_t w = ::write(fd, all.data() + done, all.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // Taken before the truncation and the close, which can change errno. A write of zero
            // bytes sets no errno, hence the fixed words.
            const std::string why = w < 0 ? reason() : "nothing written";
            // Cut back: the history holds the rows of whole series only.
            if (::ftruncate(fd, st.st_size) != 0) {
            }
            ::close(fd);
            throw OutputError(std::string("dvel: cannot write '") + name + "': " + why);
        }
        done += static_cast<std::size_t>(w);
    }
    if (::close(fd) != 0) throw OutputError(std::string("dvel: cannot write '") + name + "': " + reason());
}

}  // namespace

std::vector<std::string> remove_stale_staging() {
    std::vector<std::string> left;
    DIR* dir = ::opendir(".");
    if (dir == nullptr) return left;
    std::vector<std::string> found;
    // cppcheck-suppress readdirCalled ; one thread, one stream of its own
    while (const dirent* e = ::readdir(dir))
        if (staging_name(e->d_name)) found.emplace_back(e->d_name);
    ::closedir(dir);
    for (const std::string& name : found) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (!common::remove_folder_files(AT_FDCWD, name.c_str())) left.push_back(name);
    }
    return left;
}

void check_history(const std::string& name) {
    // Without O_CREAT a missing history stays missing, which is accepted because append_history()
    // creates the file.
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return;
        if (errno == ELOOP)
            throw OutputError("dvel: cannot append to '" + name +
                              "': it is a symbolic link; the history is kept in a regular file");
        throw OutputError("dvel: cannot open '" + name + "': " + reason());
    }
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) throw OutputError("dvel: cannot append to '" + name + "': not a regular file");
}

Staging::Staging() {
    run_fd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (run_fd_ < 0) throw OutputError("dvel: cannot open the current directory: " + reason());
    std::string templ = std::string(kStagingPrefix) + "XXXXXX";
    {
        // The folder is made and registered for removal together.
        const common::HeldInterrupts held;
        if (::mkdtemp(templ.data()) == nullptr) {
            const std::string why = reason();
            ::close(run_fd_);
            throw OutputError("dvel: cannot make the staging folder in the current directory: " + why);
        }
        name_ = templ;
        common::register_staging_folder(run_fd_, name_);
        common::set_interrupt_note(kInterruptedNote);
    }
    stage_fd_ = ::openat(run_fd_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (stage_fd_ < 0 || ::fchdir(stage_fd_) != 0) {
        const std::string why = reason();
        // A constructor that throws gets no destructor call, so the folder and the open
        // descriptors are given up here.
        remove_folder();
        throw OutputError("dvel: cannot enter the staging folder '" + name_ + "': " + why);
    }
    inside_ = true;
}

// Leaves first, so that the working directory is not the folder being removed. After a publish()
// that threw, published_ is still false and the removal happens here.
Staging::~Staging() {
    leave();
    if (!published_) remove_folder();
}

void Staging::remove_folder() {
    // run_fd_ doubles as the mark that the folder has been dealt with: the first call sets it to
    // -1, so a second does nothing.
    if (run_fd_ < 0) return;
    if (stage_fd_ >= 0) ::close(stage_fd_);
    stage_fd_ = -1;
    {
        const common::HeldInterrupts held;
        common::remove_folder_files(run_fd_, name_.c_str());
        common::unregister_staging_folder();
        // Past this point an interrupt has nothing to remove and nothing to
        // say for this run.
        if (!published_) common::set_interrupt_note("");
    }
    ::close(run_fd_);
    run_fd_ = -1;
}

// "vsp.seg" becomes "../vsp.seg"; an absolute path holds from any directory, and an empty name
// stays empty.
std::string Staging::outside(const std::string& name) {
    if (name.empty() || name.front() == '/') return name;
    return "../" + name;
}

bool Staging::exists_outside(const std::string& name) const {
    struct stat st {};
    return ::fstatat(run_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool Staging::blocked_outside(const std::string& name) const {
    struct stat st {};
    return ::fstatat(run_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
           !S_ISLNK(st.st_mode);
}

void Staging::link_earlier(const std::string& name) {
    struct stat st {};
    if (::fstatat(run_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
    // A hard link is a second name for the same file data, not a copy. The name is recorded only
    // when the link was made, and publish() skips recorded names.
    if (::linkat(run_fd_, name.c_str(), stage_fd_, name.c_str(), 0) == 0) linked_.push_back(name);
}

void Staging::leave() {
    if (!inside_) return;
    if (::fchdir(run_fd_) == 0) inside_ = false;
}

// The order follows what can be undone: refusals come before anything changes, the renames and the
// append can be rolled back, and the removals, which cannot, come last.
void Staging::publish(const std::string& history, std::span<const std::string> remove) {
    std::vector<std::string> names;
    // Listed before the ".earlier." links are made, so those links are not among the files to
    // publish.
    for (std::string& file : regular_files(stage_fd_)) {
        bool linked = false;
        for (const std::string& l : linked_) linked = linked || l == file;
        if (!linked) names.push_back(std::move(file));
    }
    for (const std::string& file : names)
        if (blocked_outside(file))
            throw OutputError("dvel: cannot replace '" + file + "': it is not a regular file");

    // What each name held before: kept as a link in the folder under a name
    // no output has, so that a failure puts it back.
    struct Replaced {
        std::string name;
        std::string kept;  // empty: there was nothing of that name
    };
    std::vector<Replaced> done;
    const common::HeldInterrupts held;
    const auto undo = [&] {
        for (auto r = done.rbegin(); r != done.rend(); ++r) {
            if (r->kept.empty())
                ::unlinkat(run_fd_, r->name.c_str(), 0);
            else
                ::renameat(stage_fd_, r->kept.c_str(), run_fd_, r->name.c_str());
        }
    };
    int n = 0;
    for (const std::string& file : names) {
        Replaced r{file, ""};
        const std::string kept = ".earlier." + std::to_string(n++);
        // For the first file the link is ".earlier.0". It keeps the old data alive once the rename
        // takes over its name. With no earlier file, kept stays empty and undo deletes the new
        // one.
        if (::linkat(run_fd_, file.c_str(), stage_fd_, kept.c_str(), 0) == 0) r.kept = kept;
        if (::renameat(stage_fd_, file.c_str(), run_fd_, file.c_str()) != 0) {
            const std::string why = reason();
            // The failed rename left the earlier file in place, so this entry needs no undo and
            // just its spare link goes.
            if (!r.kept.empty()) ::unlinkat(stage_fd_, r.kept.c_str(), 0);
            undo();
            throw OutputError("dvel: cannot replace '" + file + "': " + why);
        }
        done.push_back(std::move(r));
    }
    try {
        // Appended after the renames, so a run whose files could not be put in place adds no rows.
        append_history(run_fd_, history);
    } catch (...) {
        undo();
        throw;
    }
    for (const std::string& file : remove) {
        struct stat st {};
        if (::fstatat(run_fd_, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            ::unlinkat(run_fd_, file.c_str(), 0);
    }
    // Set before remove_folder(), which would otherwise clear the note set on the next line.
    published_ = true;
    common::set_interrupt_note(kInterruptedAfterPublishNote);
    leave();
    remove_folder();
}

}  // namespace dvel
