// Output files that never take the place of a good file before they are
// complete: written under a temporary name beside the final one, renamed
// over it at the end, removed on failure and on an interrupt.
#pragma once

#include <stdexcept>
#include <string>

namespace segyconv {

// An input that cannot be converted or an output that cannot be written; the
// message names the file and the problem.
class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Input:  none; call once, early in main.
// Output: handlers for SIGINT, SIGTERM and SIGHUP (each unless ignored) that
//         remove the temporary file of a TempOutput in progress and then end
//         the process by the same signal, so that an interrupted run leaves
//         neither a partial output nor a temporary behind.
// Notes:  The handler only unlinks a path prepared beforehand and re-raises
//         the signal (async-signal-safe calls only).
void install_interrupt_cleanup();

// The output file under construction: a temporary file in the same
// directory as the final name, removed unless committed. At most one
// TempOutput exists at a time (the interrupt handler knows one path).
class TempOutput {
public:
    // Input:  final_path the output file name.
    // Output: a new, empty temporary file "final_path.tmpPID_N", open as
    //         release_fd().
    // Notes:  Throws ConvertError naming final_path when it cannot be created.
    explicit TempOutput(const std::string& final_path);
    // Input:  none. Output: the temporary removed unless committed.
    ~TempOutput();
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;

    const std::string& temp_path() const { return temp_; }
    // Input:  none.
    // Output: the open descriptor, handed over to the caller (who closes it).
    int release_fd();
    // Input:  none; the temporary file complete and closed.
    // Output: the temporary renamed to the final name.
    // Notes:  Throws ConvertError naming the final name when renaming fails.
    void commit();

private:
    std::string final_;
    std::string temp_;
    int fd_ = -1;
};

}  // namespace segyconv
