#include "common/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/interrupts.h"
#include "fields/errors.h"

namespace common {
namespace {

fields::OutputError failure(const std::string& name, const std::string& why) {
    return fields::OutputError("cannot write '" + name + "': " + why);
}

}  // namespace

AtomicFile::AtomicFile(std::string name) : name_(std::move(name)) {
    struct stat st {};
    if (name_.empty()) throw fields::OutputError("an output file name is empty");
    if (::stat(name_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (!S_ISCHR(st.st_mode))
            throw failure(name_, S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file");
        device_ = true;
        path_ = name_;
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) throw failure(name_, std::strerror(errno));
        return;
    }
    path_ = name_ + ".part";
    const std::string base = std::filesystem::path(path_).filename().string();
    long max = ::pathconf(std::filesystem::path(path_).parent_path().empty()
                              ? "."
                              : std::filesystem::path(path_).parent_path().c_str(),
                          _PC_NAME_MAX);
    if (max <= 0) max = NAME_MAX;
    if (base.size() > static_cast<std::size_t>(max))
        throw failure(name_, "the name leaves no room for its temporary '" + base + "' (at most " +
                                 std::to_string(max) + " characters a name here)");
    install_interrupt_handler();
    {
        const HeldInterrupts held;
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ >= 0) slot_ = register_temporary(path_);
    }
    if (fd_ < 0) throw fields::OutputError("cannot create '" + name_ + "': " + std::strerror(errno));
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!device_ && !done_) {
        const HeldInterrupts held;
        ::unlink(path_.c_str());
        unregister_temporary(slot_);
    }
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
}

void AtomicFile::commit() {
    close();
    const HeldInterrupts held;
    rename_into_place();
}

void commit_together(std::span<AtomicFile* const> files) {
    for (AtomicFile* f : files) f->close();
    const HeldInterrupts held;
    // Each earlier file stays reachable under a second name (a hard link,
    // NAME.old) until every new file has its name, so that a rename that
    // fails part way puts the earlier ones back.
    std::vector<std::string> kept(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const AtomicFile& f = *files[i];
        if (f.device_ || f.done_) continue;
        struct stat st {};
        if (::lstat(f.name_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::string old = f.name_ + ".old";
        ::unlink(old.c_str());
        if (::link(f.name_.c_str(), old.c_str()) == 0) kept[i] = old;
    }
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
