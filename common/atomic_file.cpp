#include "common/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "common/interrupts.h"
#include "fields/errors.h"

namespace common {
namespace {

// Names tried for one temporary before giving up: each is new with a chance
// of 1 - 36^-8, so running out means the directory refuses new names.
constexpr int kNameAttempts = 64;
// How often a publish waiting for another run's publish looks again.
constexpr std::chrono::milliseconds kPublishPoll{10};
constexpr std::string_view kNameChars = "0123456789abcdefghijklmnopqrstuvwxyz";

fields::OutputError failure(const std::string& name, const std::string& why) {
    return fields::OutputError("cannot write '" + name + "': " + why);
}

// random_chars: kTemporaryRandomChars characters from kNameChars, from the
// system's random source (the clock, the process and a counter where that
// is not to be had).
std::string random_chars() {
    std::array<unsigned char, kTemporaryRandomChars> bytes{};
    if (::getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) != static_cast<ssize_t>(bytes.size())) {
        static std::atomic<unsigned long long> counter{0};
        struct timespec ts {};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        unsigned long long x = static_cast<unsigned long long>(ts.tv_nsec) ^
                               (static_cast<unsigned long long>(::getpid()) << 32) ^
                               (counter++ * 0x9e3779b97f4a7c15ULL);
        for (unsigned char& b : bytes) {
            x = x * 6364136223846793005ULL + 1442695040888963407ULL;
            b = static_cast<unsigned char>(x >> 56);
        }
    }
    std::string s;
    for (const unsigned char b : bytes) s += kNameChars[b % kNameChars.size()];
    return s;
}

// The folder part of `name` as given ("" for the current folder) and its
// last component.
std::string folder_prefix(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

// Whether `name` is a temporary (or kept earlier file) of the output whose
// last component is `base`: base, the mark, the random characters, `ending`.
bool temporary_of(std::string_view name, const std::string& base, std::string_view ending) {
    const std::size_t want = base.size() + kTemporaryMark.size() + kTemporaryRandomChars + ending.size();
    if (name.size() != want || !name.starts_with(base) || !name.ends_with(ending)) return false;
    if (name.substr(base.size(), kTemporaryMark.size()) != kTemporaryMark) return false;
    const std::string_view chars = name.substr(base.size() + kTemporaryMark.size(), kTemporaryRandomChars);
    return chars.find_first_not_of(kNameChars) == std::string_view::npos;
}

bool same_inode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// lock_now: flock without waiting, through interrupted calls. Output: 0 when
// locked, else the errno.
int lock_now(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

// remove_stale_temporaries: the temporaries of NAME (`prefix` + `base`)
// left by killed runs. A live run holds a lock on its temporary from its
// creation to its rename, and checks after taking it that the name still
// leads to its file; a temporary is removed only while this run holds that
// lock itself, so a live run's file is never taken from it.
void remove_stale_temporaries(const std::string& prefix, const std::string& base) {
    DIR* dir = ::opendir(prefix.empty() ? "." : prefix.c_str());
    if (!dir) return;
    std::vector<std::string> stale;
    // cppcheck-suppress readdirCalled ; one thread reads this directory stream
    while (const struct dirent* e = ::readdir(dir))
        if (temporary_of(e->d_name, base, kTemporaryEnding)) stale.push_back(prefix + e->d_name);
    ::closedir(dir);
    for (const std::string& path : stale) {
        const int candidate = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (candidate < 0) continue;
        struct stat held {
        }, named{};
        if (::fstat(candidate, &held) == 0 && S_ISREG(held.st_mode) && lock_now(candidate) == 0 &&
            ::lstat(path.c_str(), &named) == 0 && same_inode(held, named))
            ::unlink(path.c_str());
        ::close(candidate);
    }
}

// Whether an absolute, normalised path lies in /dev or /proc, where names
// are the system's streams and devices, not files to replace.
bool in_system_folder(const std::string& path) {
    for (const std::string_view top : {"/dev", "/proc"})
        if (path == top || (path.starts_with(top) && path.size() > top.size() && path[top.size()] == '/'))
            return true;
    return false;
}

std::string absolute_normal(const std::string& name, const std::string& relative_to) {
    std::filesystem::path p(name);
    if (p.is_relative()) p = std::filesystem::path(relative_to) / p;
    return p.lexically_normal().string();
}

// Whether NAME stands for a system stream or device: a name in /dev or
// /proc, or a link whose text leads there (/dev/stdout -> /proc/self/fd/1)
// or names no path at all ("pipe:[1234]").
bool names_system_stream(const std::string& name, bool is_link) {
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    const std::string absolute = absolute_normal(name, cwd);
    if (in_system_folder(absolute)) return true;
    if (!is_link) return false;
    std::array<char, PATH_MAX> text{};
    const ssize_t n = ::readlink(name.c_str(), text.data(), text.size() - 1);
    if (n <= 0) return false;
    const std::string target(text.data(), static_cast<std::size_t>(n));
    if (target.find(":[") != std::string::npos) return true;
    return in_system_folder(absolute_normal(target, std::filesystem::path(absolute).parent_path().string()));
}

}  // namespace

AtomicFile::AtomicFile(std::string name) : name_(std::move(name)) {
    if (name_.empty()) throw fields::OutputError("an output file name is empty");
    struct stat st {};
    const bool exists = ::lstat(name_.c_str(), &st) == 0;
    const bool is_link = exists && S_ISLNK(st.st_mode);
    if (names_system_stream(name_, is_link)) {
        if (!exists)
            throw failure(name_,
                          "there is no such device or stream (in /dev and /proc, only names that exist "
                          "are written)");
        open_in_place();
        return;
    }
    // A link elsewhere is replaced by the new file, as before; what it
    // leads to decides whether it may be.
    if (is_link && ::stat(name_.c_str(), &st) != 0) {
        create_temporary();  // a dangling link: the new file takes its name
        return;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
            open_in_place();
            return;
        }
        throw failure(name_, S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file");
    }
    create_temporary();
}

void AtomicFile::open_in_place() {
    // Without a reader a pipe would block the open for ever: O_NONBLOCK
    // makes it fail at once instead (ENXIO).
    const int opened = ::open(name_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (opened < 0)
        throw failure(name_,
                      errno == ENXIO ? "it is a pipe that no program is reading" : std::strerror(errno));
    struct stat st {};
    if (::fstat(opened, &st) != 0) {
        const int e = errno;
        ::close(opened);
        throw failure(name_, std::strerror(e));
    }
    if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        std::array<char, PATH_MAX> text{};
        const std::string self = "/proc/self/fd/" + std::to_string(opened);
        const ssize_t n = ::readlink(self.c_str(), text.data(), text.size() - 1);
        ::close(opened);
        if (S_ISREG(st.st_mode))
            throw failure(name_,
                          "it leads to the regular file '" +
                              (n > 0 ? std::string(text.data(), static_cast<std::size_t>(n)) : "?") +
                              "', which is written only under its own name, so that it is replaced whole: "
                              "give that name");
        throw failure(name_, "it is not a device, a pipe or a regular file");
    }
    const int flags = ::fcntl(opened, F_GETFL);
    if (flags < 0 || ::fcntl(opened, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int e = errno;
        ::close(opened);
        throw failure(name_, std::strerror(e));
    }
    device_ = true;
    path_ = name_;
    fd_ = opened;
}

void AtomicFile::create_temporary() {
    const std::string prefix = folder_prefix(name_);
    const std::string base = name_.substr(prefix.size());
    const std::string example = base + std::string(kTemporaryMark) + std::string(kTemporaryRandomChars, 'x') +
                                std::string(kTemporaryEnding);
    long max = ::pathconf(prefix.empty() ? "." : prefix.c_str(), _PC_NAME_MAX);
    if (max <= 0) max = NAME_MAX;
    if (example.size() > static_cast<std::size_t>(max))
        throw failure(name_, "the name leaves no room for its temporary '" + example + "' (at most " +
                                 std::to_string(max) + " characters a name here)");
    remove_stale_temporaries(prefix, base);
    install_interrupt_handler();
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string temporary =
            name_ + std::string(kTemporaryMark) + random_chars() + std::string(kTemporaryEnding);
        int created = -1;
        {
            const HeldInterrupts held;
            created = ::open(temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
            if (created >= 0) slot_ = register_temporary(temporary);
        }
        if (created < 0) {
            if (errno == EEXIST) continue;
            throw fields::OutputError("cannot create '" + name_ + "': " + std::strerror(errno));
        }
        // The lock marks the file as this run's; a file system without
        // locks leaves it unmarked, and then no other run removes it either.
        // Held already, the file was taken for a killed run's by another run
        // that is removing it this instant: a new name is tried.
        const int lock_error = lock_now(created);
        struct stat held {
        }, named{};
        if (lock_error == EWOULDBLOCK ||
            (lock_error == 0 && (::fstat(created, &held) != 0 || ::lstat(temporary.c_str(), &named) != 0 ||
                                 !same_inode(held, named)))) {
            // Taken for a killed run's file and removed just before the lock.
            ::close(created);
            unregister_temporary(slot_);
            slot_ = -1;
            continue;
        }
        fd_ = created;
        path_ = temporary;
        lock_fd_ = ::fcntl(created, F_DUPFD_CLOEXEC, 0);
        return;
    }
    throw fields::OutputError("cannot create '" + name_ + "': no free name for its temporary in " +
                              std::to_string(kNameAttempts) + " tries");
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!device_ && !done_ && !path_.empty()) {
        const HeldInterrupts held;
        ::unlink(path_.c_str());
        unregister_temporary(slot_);
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

void AtomicFile::write(std::string_view text) {
    if (fd_ < 0) throw failure(name_, "written after it was closed");
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t k = ::write(fd_, text.data() + done, text.size() - done);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) throw failure(name_, k < 0 ? std::strerror(errno) : "nothing could be written");
        done += static_cast<std::size_t>(k);
    }
}

void AtomicFile::close() {
    if (fd_ < 0) return;
    const int open_fd = fd_;
    fd_ = -1;
    if (::close(open_fd) != 0) throw failure(name_, std::strerror(errno));
}

void AtomicFile::rename_into_place() {
    if (device_ || done_) return;
    if (::rename(path_.c_str(), name_.c_str()) != 0) throw failure(name_, std::strerror(errno));
    done_ = true;
    unregister_temporary(slot_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
}

void AtomicFile::commit() {
    close();
    const HeldInterrupts held;
    rename_into_place();
}

namespace {

// claim_publishing: the folder (dev, ino) claimed for publishing by
// binding `sock` to an abstract socket address named after it: one process
// at a time holds such an address, the system frees it when the process
// ends however it ends, and nothing is created in the folder. Output: 0
// when claimed, else the errno (EADDRINUSE: another run holds it).
int claim_publishing(int sock, dev_t dev, ino_t ino) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract address starts with a NUL byte.
    const std::string name = std::string(kPublishClaimPrefix) +
                             std::to_string(static_cast<unsigned long long>(dev)) + ":" +
                             std::to_string(static_cast<unsigned long long>(ino));
    std::memcpy(address.sun_path + 1, name.data(), std::min(name.size(), sizeof address.sun_path - 1));
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return ::bind(sock, reinterpret_cast<const sockaddr*>(&address), length) == 0 ? 0 : errno;
}

// The folders of a set being published, each claimed against other runs
// publishing there (claim_publishing), in one order (device, inode) so that
// two runs cannot wait on each other. No lock on the folder itself: dvel
// holds that one for the whole of its run, and a gather written beside a
// running dvel must not wait for it. Where a claim cannot be made at all
// (no sockets), the set is published without it.
class FolderLocks {
public:
    explicit FolderLocks(std::span<AtomicFile* const> files) {
        struct Folder {
            dev_t dev;
            ino_t ino;
            std::string shown;
        };
        std::vector<Folder> folders;
        for (const AtomicFile* f : files) {
            if (f->in_place()) continue;
            const std::string prefix = folder_prefix(f->name());
            struct stat st {};
            if (::stat(prefix.empty() ? "." : prefix.c_str(), &st) != 0 ||
                std::any_of(folders.begin(), folders.end(),
                            [&](const Folder& g) { return g.dev == st.st_dev && g.ino == st.st_ino; }))
                continue;
            folders.push_back({st.st_dev, st.st_ino, prefix.empty() ? "." : prefix});
        }
        std::sort(folders.begin(), folders.end(), [](const Folder& a, const Folder& b) {
            return std::pair(a.dev, a.ino) < std::pair(b.dev, b.ino);
        });
        const auto deadline = std::chrono::steady_clock::now() + kPublishWait;
        for (const Folder& g : folders) {
            const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (sock < 0) continue;
            fds_.push_back(sock);
            for (;;) {
                const int e = claim_publishing(sock, g.dev, g.ino);
                if (e != EADDRINUSE) break;  // claimed, or no claims to be had here
                if (std::chrono::steady_clock::now() >= deadline) {
                    release();
                    throw fields::OutputError("cannot publish '" + files[0]->name() +
                                              "': another run has been publishing its files in '" + g.shown +
                                              "' for " + std::to_string(kPublishWait.count()) +
                                              " s; nothing was replaced: try again when it has ended");
                }
                std::this_thread::sleep_for(kPublishPoll);
            }
        }
    }
    ~FolderLocks() { release(); }
    FolderLocks(const FolderLocks&) = delete;
    FolderLocks& operator=(const FolderLocks&) = delete;

private:
    void release() {
        for (const int fd : fds_) ::close(fd);
        fds_.clear();
    }
    std::vector<int> fds_;
};

// keep_earlier: a second name for the regular file `name`, made
// exclusively (a hard link fails where the name exists), so that no file of
// the user's is taken for it. Output: that name, or "" when none was made.
std::string keep_earlier(const std::string& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string kept =
            name + std::string(kTemporaryMark) + random_chars() + std::string(kKeptEnding);
        if (::link(name.c_str(), kept.c_str()) == 0) return kept;
        if (errno != EEXIST) return "";
    }
    return "";
}

}  // namespace

void commit_together(std::span<AtomicFile* const> files) {
    for (AtomicFile* f : files) f->close();
    const FolderLocks locks(files);
    const HeldInterrupts held;
    // Each earlier file stays reachable under a second name until every new
    // file has its name, so that a rename that fails part way puts the
    // earlier ones back.
    std::vector<std::string> kept(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!files[i]->device_ && !files[i]->done_) kept[i] = keep_earlier(files[i]->name_);
    std::size_t renamed = 0;
    try {
        for (; renamed < files.size(); ++renamed) files[renamed]->rename_into_place();
    } catch (...) {
        for (std::size_t i = 0; i < renamed; ++i) {
            const AtomicFile& f = *files[i];
            if (f.device_) continue;
            if (!kept[i].empty()) {
                ::rename(kept[i].c_str(), f.name_.c_str());
                kept[i].clear();
            } else {
                ::unlink(f.name_.c_str());
            }
        }
        for (const std::string& k : kept)
            if (!k.empty()) ::unlink(k.c_str());
        throw;
    }
    for (const std::string& k : kept)
        if (!k.empty()) ::unlink(k.c_str());
}

bool written_in_place(const std::string& name) {
    struct stat st {};
    if (name.empty() || ::lstat(name.c_str(), &st) != 0) return false;
    if (names_system_stream(name, S_ISLNK(st.st_mode))) return true;
    return ::stat(name.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
}

bool same_as_standard_output(const std::string& name) {
    struct stat named {
    }, out{};
    return written_in_place(name) && ::stat(name.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
           same_inode(named, out);
}

void write_file(const std::string& name, std::string_view text) {
    AtomicFile f(name);
    f.write(text);
    f.commit();
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ec;
    const auto na = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec), ec);
    const auto nb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, ec), ec);
    return na.lexically_normal() == nb.lexically_normal();
}

}  // namespace common
