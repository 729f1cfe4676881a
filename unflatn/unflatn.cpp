#include "unflatn/unflatn.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <istream>
#include <optional>
#include <ostream>
#include <streambuf>
#include <unordered_map>

#include "common/input_file.h"
#include "fields/fields.h"

namespace unflatn {
namespace {

// Matching key of a trace number.
// Input:  trace - a stored trace number.
// Output: a key that two trace numbers share exactly when they are equal as
//         32-bit floats; std::nullopt for NaN, which equals nothing.
// Notes:  equal non-zero floats have identical bit patterns; the one equal
//         pair with different patterns is 0 and -0, folded onto 0 here.
std::optional<std::uint32_t> match_key(float trace) {
    if (std::isnan(trace)) return std::nullopt;
    if (trace == 0.0f) trace = 0.0f;
    return std::bit_cast<std::uint32_t>(trace);
}

// The reason of the last failed system call, for error messages.
std::string reason(int err) { return err != 0 ? std::strerror(err) : "read error"; }

// A stream buffer that passes the characters of another one through until a
// line grows longer than a limit, and then ends as if the input had ended
// there: the reader above it never holds more than limit + 1 characters of
// one line. too_long_line() tells whether, and where, that happened.
class LineBoundBuf : public std::streambuf {
public:
    // Input:  source - the buffer read from (not owned);
    //         limit  - the longest line allowed, line end not counted.
    LineBoundBuf(std::streambuf& source, std::size_t limit) : source_(source), limit_(limit) {}

    // Line number (from 1) of the first line found too long, 0 while none is.
    long too_long_line() const { return too_long_line_; }

protected:
    // Input:  none (called when every character passed on has been taken).
    // Output: the next character, or end of input once the source ends or a
    //         line is too long.
    // Notes:  takes a block of the source and passes on what of it comes before
    //         the character that makes a line too long. A carriage return
    //         right after `limit` characters passes: it may end the line.
    int_type underflow() override {
        if (too_long_line_ != 0) return traits_type::eof();
        const std::streamsize got = source_.sgetn(block_, sizeof block_);
        std::streamsize keep = 0;
        for (; keep < got; ++keep) {
            if (block_[keep] == '\n') {
                ++line_ends_;
                run_ = 0;
                continue;
            }
            ++run_;
            if (run_ > limit_ && !(run_ == limit_ + 1 && block_[keep] == '\r')) {
                too_long_line_ = line_ends_ + 1;
                break;
            }
        }
        setg(block_, block_, block_ + keep);
        return keep > 0 ? traits_type::to_int_type(block_[0]) : traits_type::eof();
    }

private:
    std::streambuf& source_;
    std::size_t limit_;
    std::size_t run_ = 0;  // characters of the current line so far
    long line_ends_ = 0;   // line feeds passed on
    long too_long_line_ = 0;
    char block_[4096];
};

// A stream buffer reading a descriptor it owns, a block at a time. A failed
// read ends the input; error() tells it from the end of the file.
class DescriptorBuf : public std::streambuf {
public:
    explicit DescriptorBuf(int fd) : fd_(fd) {}
    ~DescriptorBuf() override { ::close(fd_); }
    DescriptorBuf(const DescriptorBuf&) = delete;
    DescriptorBuf& operator=(const DescriptorBuf&) = delete;

    // The errno of a failed read, 0 while none has failed.
    int error() const { return error_; }

protected:
    int_type underflow() override {
        if (error_ != 0) return traits_type::eof();
        ssize_t got = 0;
        do {
            got = ::read(fd_, block_, sizeof block_);
        } while (got < 0 && errno == EINTR);
        if (got < 0) error_ = errno;
        if (got <= 0) return traits_type::eof();
        setg(block_, block_, block_ + got);
        return traits_type::to_int_type(block_[0]);
    }

private:
    int fd_;
    int error_ = 0;
    char block_[4096];
};

}  // namespace

PairTable read_pairs(std::istream& in, std::string_view file) {
    PairTable table;
    LineBoundBuf bound(*in.rdbuf(), line_limit);
    std::istream lines(&bound);
    fields::FreeReader reader(lines);
    const auto too_long = [&] {
        return fields::InputError(std::string(file) + ", line " + std::to_string(bound.too_long_line()) +
                                  ": the line is longer than " + std::to_string(line_limit) + " characters");
    };
    float pair[2];
    for (;;) {
        const auto status = reader.read_reals(pair, 2);
        if (status == fields::FreeReader::Status::end) break;
        if (status == fields::FreeReader::Status::bad) {
            // The cut end of a line too long is no token to report.
            if (bound.too_long_line() == reader.line_number()) throw too_long();
            throw fields::InputError(std::string(file) + ", line " + std::to_string(reader.line_number()) +
                                     ": cannot read a pair of numbers (\"" + reader.bad_token() +
                                     "\" is not a number)");
        }
        table.trace.push_back(pair[0]);
        table.value.push_back(pair[1]);
    }
    if (bound.too_long_line() != 0) throw too_long();
    // The end of the reading may be a failed read (a directory, an I/O
    // error) rather than the end of the file: that is not an empty table.
    if (lines.bad() || in.bad()) {
        const int err = errno;
        throw fields::InputError("cannot read " + std::string(file) + ": " + reason(err));
    }
    return table;
}

PairTable read_pair_file(const std::string& file) {
    // Opened for reading only, so a missing name stays missing; examined
    // before it is read, so a FIFO or a device is refused at once.
    const common::OpenedInput opened = common::open_input(file);
    if (opened.status == common::OpenedInput::Status::failed)
        throw fields::InputError("cannot open " + file + ": " + reason(opened.error));
    if (opened.status != common::OpenedInput::Status::opened)
        throw fields::InputError(file + " " + common::input_problem(opened));
    DescriptorBuf buf(opened.fd);
    std::istream in(&buf);
    PairTable table = read_pairs(in, file);
    if (buf.error() != 0) throw fields::InputError("cannot read " + file + ": " + reason(buf.error()));
    return table;
}

std::vector<float> restore(const PairTable& shifts, const PairTable& picks) {
    const std::size_t nshift = shifts.count();
    const std::size_t npick = picks.count();
    const float* strace = shifts.trace.data();
    const float* shift = shifts.value.data();
    const float* ptrace = picks.trace.data();
    const float* pick = picks.value.data();

    // Shift of each trace: every shift entry overwrites the one before, so
    // the last entry of a repeated trace decides.
    std::unordered_map<std::uint32_t, float> last_shift;
    last_shift.reserve(nshift);
    for (std::size_t k = 0; k < nshift; ++k)
        if (const auto key = match_key(strace[k])) last_shift[*key] = shift[k];

    // Restored pick of each pick entry: pick time minus its trace's shift,
    // 0 when its trace was not flattened by a known shift.
    std::vector<float> restored(npick, 0.0f);
    for (std::size_t i = 0; i < npick; ++i) {
        const auto key = match_key(ptrace[i]);
        if (!key) continue;
        const auto found = last_shift.find(*key);
        if (found != last_shift.end()) restored[i] = pick[i] - found->second;
    }

    // First pick entry of each trace: later entries of a repeated trace
    // leave it unchanged, so the first one decides.
    std::unordered_map<std::uint32_t, std::size_t> first_pick;
    first_pick.reserve(npick);
    for (std::size_t i = 0; i < npick; ++i)
        if (const auto key = match_key(ptrace[i])) first_pick.emplace(*key, i);

    // Output value of each shift entry: the restored pick of its trace's
    // first pick, 0 when the trace was not picked.
    std::vector<float> output(nshift, 0.0f);
    for (std::size_t k = 0; k < nshift; ++k) {
        const auto key = match_key(strace[k]);
        if (!key) continue;
        const auto found = first_pick.find(*key);
        if (found != first_pick.end()) output[k] = restored[found->second];
    }
    return output;
}

std::string output_line(float trace, float value) {
    // Truncation toward zero as an integer conversion would do it, done on
    // the float so that NaN and values beyond the integer range never reach
    // the conversion; those do not fit int(5) anyway.
    const float whole = std::trunc(trace);
    std::string number;
    if (whole >= -2147483648.0f && whole < 2147483648.0f)
        number = fields::int_(static_cast<long long>(whole), 5);
    else
        number = std::string(5, '*');
    return fields::fixed_line(fields::sp(1) + number + fields::sp(1) + fields::fix(value, 10, 6));
}

void namechk(int limit, std::string_view name) {
    const std::size_t count = fields::trimmed(name.substr(0, std::min<std::size_t>(name.size(), 40))).size();
    if (static_cast<long long>(count) <= limit) return;
    throw fields::Stop{1, fields::fixed_line("[ABORT] Input length violation [" +
                                             fields::int_(static_cast<long long>(count), 2) + "]")};
}

}  // namespace unflatn
