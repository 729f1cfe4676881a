// The private folder a dvel run writes its outputs in: an interrupted or
// failed run leaves the outputs of the earlier run as they were, and a run
// that completes replaces them all at once.
//
// The run works inside the folder (it is the working directory while the
// run writes), so that every output, gnuplot's plots included, keeps the
// name it has always had; the inputs of the run's directory are reached
// from there through outside(). The directory lock that dvel holds for the
// whole run means that no other run writes in the same directory, so a
// staging folder found there is one a killed run left.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace dvel {

// The name of every staging folder starts with this; the rest is made by
// mkdtemp.
inline constexpr const char* kStagingPrefix = ".dvel-run.";

// The line on standard error when a run ends early, by an interrupt or an
// error, before its outputs are published; and when it is interrupted after.
inline constexpr const char* kInterruptedNote = "dvel: interrupted; the outputs of the earlier run are kept";
inline constexpr const char* kEndedEarlyNote =
    "dvel: the run did not complete; the outputs of the earlier run are kept";
inline constexpr const char* kInterruptedAfterPublishNote =
    "dvel: interrupted; the outputs of this run are complete";

// remove_stale_staging: removes, in the current directory, the staging
// folders a killed run left: each folder named kStagingPrefix + six
// characters loses the entries that are not folders (links are removed,
// never followed), then is removed itself.
// Output: the names of the ones that could not be removed.
std::vector<std::string> remove_stale_staging();

class Staging {
public:
    // Makes the folder in the current directory and enters it; an interrupt
    // from now on removes it and writes kInterruptedNote.
    // Notes:  Throws fields::OutputError when the folder cannot be made or
    //         entered.
    Staging();
    // Leaves and removes the folder unless it has been published.
    ~Staging();
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    const std::string& name() const { return name_; }

    // outside: how a file name of the run's directory is reached from the
    // folder: a relative name gets "../" in front.
    static std::string outside(const std::string& name);

    // exists_outside: true when `name` exists in the run's directory (a
    // link counts, followed or not).
    bool exists_outside(const std::string& name) const;

    // blocked_outside: true when `name` in the run's directory holds
    // something other than a regular file or a link, which publishing
    // cannot replace.
    bool blocked_outside(const std::string& name) const;

    // link_earlier: the run's directory's regular file `name`, when there is
    // one, linked into the folder, so that a command run there finds what an
    // earlier run left; it is not published.
    void link_earlier(const std::string& name);

    // leave: back to the run's directory (the folder stays).
    void leave();

    // publish: every regular file of the folder that it made (not the
    // linked ones) renamed over its name in the run's directory, then
    // `history` appended to "dvel.his" in one write (on a line of its own
    // when the file ended without a line end; created when absent; never
    // through a link; cut back to its old size when the write fails), then the
    // regular files and links named in `remove` removed from the run's
    // directory; all with the interrupt signals held back, and an interrupt
    // after it writes kInterruptedAfterPublishNote. When a rename or the
    // append fails, the names already renamed get their earlier files back
    // (or are removed where there was none) and fields::OutputError names
    // the file. Before any rename, a name in the run's directory that holds
    // anything other than a regular file or a link is refused in the same way.
    // The folder is removed afterwards.
    void publish(const std::string& history, std::span<const std::string> remove);

    bool published() const { return published_; }

private:
    void remove_folder();

    std::string name_;
    int run_fd_ = -1;    // the run's directory
    int stage_fd_ = -1;  // the folder
    bool inside_ = false;
    bool published_ = false;
    std::vector<std::string> linked_;
};

// check_history: "dvel.his" of the current directory, when there is one,
// can be appended to: a regular file, not a link, open for writing.
// Notes:  Throws fields::OutputError naming it and the reason.
void check_history(const std::string& name);

}  // namespace dvel
