#include "synthvsp/synthvsp_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fields/errors.h"
#include "fields/fields.h"

namespace synthvsp {
namespace {

// Names of the temporaries of the run in progress, for the signal handler:
// the gather's and the table's, null when there is none. Each points at the
// text of a string that outlives its registration.
std::atomic<const char*> pending_files[2];
static_assert(std::atomic<const char*>::is_always_lock_free, "the signal handler reads these");

// Input:  sig  SIGINT or SIGTERM, installed with SA_RESETHAND.
// Output: none; removes the registered temporaries and raises `sig` again,
//         which, delivered once the handler returns, ends the program by the
//         default action. Only async-signal-safe calls.
void remove_pending_and_reraise(int sig) {
    for (std::atomic<const char*>& slot : pending_files)
        if (const char* name = slot.load()) ::unlink(name);
    ::raise(sig);
}

// Holds SIGINT and SIGTERM back for its lifetime, so that creating or
// renaming the temporaries is one step as far as an interrupt is concerned;
// a signal arriving meanwhile is delivered when the hold ends.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// Input:  action  "create" or "write"; what  "gather file" or "table file";
//         name    its final name; reason  what went wrong.
// Output: the error "cannot ACTION WHAT 'NAME': REASON".
fields::OutputError file_error(const char* action, const char* what, const std::string& name,
                               const std::string& reason) {
    return fields::OutputError(std::string("cannot ") + action + " " + what + " '" + name + "': " + reason);
}

// Input:  name  a final file name; what  "gather file" or "table file".
// Output: none; throws fields::OutputError naming the file when something other
//         than a regular file or a symbolic link has the name (a directory,
//         a device), or when the name cannot be looked up. An absent file is
//         fine.
void check_replaceable(const std::string& name, const char* what) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        throw file_error("write", what, name, std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) throw file_error("write", what, name, std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        throw file_error("write", what, name, "not a regular file");
}

// Input:  name  a file name to be made.
// Output: 0 after creating `name` as a new empty file (permissions as the
//         umask gives them), else the errno value (EEXIST: the name is taken).
int create_new(const std::string& name) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

// Input:  beside  a final file name; make  makes a new file under a given
//         name, returning 0 or an errno value as create_new does.
// Output: 0 with `name` the file made: ".synthvsp.PID.K" in the directory of
//         `beside`, K the first number whose name was free; else the errno
//         value of the failure.
int make_fresh(const std::string& beside, const std::function<int(const std::string&)>& make,
               std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(beside).parent_path();
    const std::string stem = ".synthvsp." + std::to_string(::getpid()) + ".";
    int err = EEXIST;
    for (int k = 0; k < 1000 && err == EEXIST; ++k) {
        name = (dir / (stem + std::to_string(k))).string();
        err = make(name);
    }
    return err;
}

// The temporaries of a run: the gather and the table written under fresh
// names beside their final names. Whatever is left of them is removed when
// the object goes, and by SIGINT or SIGTERM meanwhile.
class Temporaries {
public:
    // Input:  gather, table  the final names (checked by check_replaceable).
    // Notes:  Creates both temporaries, empty; throws fields::OutputError naming
    //         the final file whose directory cannot take one.
    Temporaries(const std::string& gather, const std::string& table) : gather_(gather), table_(table) {
        const SignalsHeld held;
        if (const int err = make_fresh(gather, create_new, gather_temp_)) {
            gather_temp_.clear();
            throw file_error("create", "gather file", gather, std::strerror(err));
        }
        pending_files[0] = gather_temp_.c_str();
        if (const int err = make_fresh(table, create_new, table_temp_)) {
            table_temp_.clear();
            remove();
            throw file_error("create", "table file", table, std::strerror(err));
        }
        pending_files[1] = table_temp_.c_str();
    }
    ~Temporaries() {
        const SignalsHeld held;
        remove();
    }
    Temporaries(const Temporaries&) = delete;
    Temporaries& operator=(const Temporaries&) = delete;

    const std::string& gather() const { return gather_temp_; }
    const std::string& table() const { return table_temp_; }

    // Renames both to their final names (replace_both); afterwards there is
    // nothing left to remove.
    void commit() {
        replace_both(gather_temp_, gather_, table_temp_, table_);
        const SignalsHeld held;
        pending_files[0] = nullptr;
        pending_files[1] = nullptr;
        gather_temp_.clear();
        table_temp_.clear();
    }

private:
    // Removes the temporaries still there. Signals must be held.
    void remove() {
        pending_files[0] = nullptr;
        pending_files[1] = nullptr;
        for (const std::string* name : {&gather_temp_, &table_temp_})
            if (!name->empty()) ::unlink(name->c_str());
    }

    std::string gather_, table_, gather_temp_, table_temp_;
};

}  // namespace

void remove_temporaries_on_signals() {
    for (const int sig : {SIGINT, SIGTERM}) {
        struct sigaction previous {};
        if (::sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = remove_pending_and_reraise;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(sig, &action, nullptr);
    }
}

void replace_both(const std::string& gather_temp, const std::string& gather, const std::string& table_temp,
                  const std::string& table) {
    const SignalsHeld held;
    check_replaceable(gather, "gather file");

    // An earlier gather stays reachable under a second name until the table
    // has its name too: a hard link, or, where the file system has none, the
    // file itself moved aside (onto a fresh name reserved first, so that no
    // other file is replaced).
    std::string earlier;
    bool moved_aside = false;
    struct stat st {};
    if (::lstat(gather.c_str(), &st) == 0) {
        const auto link_to = [&](const std::string& name) {
            return ::link(gather.c_str(), name.c_str()) == 0 ? 0 : errno;
        };
        int err = make_fresh(gather, link_to, earlier);
        if (err != 0 && err != ENOENT) {
            err = make_fresh(gather, create_new, earlier);
            if (err == 0 && ::rename(gather.c_str(), earlier.c_str()) != 0) {
                err = errno;
                ::unlink(earlier.c_str());
            }
            moved_aside = err == 0;
        }
        if (err == ENOENT)
            earlier.clear();  // gone meanwhile: nothing to keep
        else if (err != 0)
            throw file_error(
                "write", "gather file", gather,
                std::string("the earlier file cannot be kept while it is replaced: ") + std::strerror(err));
    }

    const std::string kept_as = "; the earlier gather file '" + gather + "' is kept as '" + earlier + "'";
    if (::rename(gather_temp.c_str(), gather.c_str()) != 0) {
        std::string reason = std::strerror(errno);
        // A second link goes; a file moved aside comes back.
        if (moved_aside) {
            if (::rename(earlier.c_str(), gather.c_str()) != 0) reason += kept_as;
        } else if (!earlier.empty()) {
            ::unlink(earlier.c_str());
        }
        throw file_error("write", "gather file", gather, reason);
    }
    if (::rename(table_temp.c_str(), table.c_str()) != 0) {
        std::string reason = std::strerror(errno);
        // The gather name back as it was: the earlier file, or none.
        if (earlier.empty())
            ::unlink(gather.c_str());
        else if (::rename(earlier.c_str(), gather.c_str()) != 0)
            reason += kept_as;
        throw file_error("write", "table file", table, reason);
    }
    if (!earlier.empty()) ::unlink(earlier.c_str());
}

void write_gather_and_table(const std::string& gather, const std::string& table,
                            const std::function<void(const std::string& temp)>& write_gather,
                            const std::string& table_text) {
    check_replaceable(gather, "gather file");
    check_replaceable(table, "table file");
    Temporaries temps(gather, table);
    try {
        write_gather(temps.gather());
    } catch (const fields::Error& e) {
        // The trace writer names the temporary; the user knows the final name.
        throw fields::OutputError("gather file '" + gather + "': " + e.what());
    }
    {
        std::ofstream t(temps.table(), std::ios::binary | std::ios::trunc);
        if (!t) throw fields::OutputError("cannot create table file '" + table + "'");
        t << table_text;
        t.close();
        if (!t) throw fields::OutputError("cannot write table file '" + table + "'");
    }
    temps.commit();
}

}  // namespace synthvsp
