// Fuzz target: free-form reading (prompt replies, unflatn's pair files).
//
// Input:  byte 0 picks the order of reads (bits taken two at a time: one
//         real, a pair of reals, one integer, a whole line); the rest is the
//         text read, until the end of input.
// Notes:  A finding is a crash, undefined behaviour, a read that does not end,
//         a line number that goes back or past the lines given, a non-finite
//         value, or a failed read that stored a value.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "fields/fields.h"

namespace {

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned ops = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    long lines = 0;
    for (const char c : text) lines += c == '\n';
    if (!text.empty() && text.back() != '\n') ++lines;

    std::istringstream in(text);
    fields::FreeReader reader(in);
    using Status = fields::FreeReader::Status;
    long previous_line = 0;
    // Every read consumes at least one line, so lines + 1 reads reach the end.
    for (long step = 0; step <= lines + 1; ++step) {
        const unsigned op = (ops >> (2 * (step % 4))) & 3u;
        Status status = Status::ok;
        bool at_end = false;
        if (op == 0 || op == 1) {
            const int count = op == 0 ? 1 : 2;
            float v[2] = {-123.0f, -123.0f};
            status = reader.read_reals(v, count);
            for (int k = 0; k < count; ++k) {
                if (status == Status::ok && !std::isfinite(v[k])) finding("non-finite value");
                if (status != Status::ok && v[k] != -123.0f) finding("failed read stored a value");
            }
            at_end = status == Status::end;
        } else if (op == 2) {
            int v = -123;
            status = reader.read_int(v);
            if (status != Status::ok && v != -123) finding("failed read stored a value");
            at_end = status == Status::end;
        } else {
            std::string line;
            at_end = !reader.read_line(line);
            if (line.find('\n') != std::string::npos) finding("line holds its terminator");
        }
        if (status == Status::bad && reader.bad_token().empty()) finding("bad status without a token");
        if (reader.line_number() < previous_line || reader.line_number() > lines) finding("line number");
        previous_line = reader.line_number();
        if (at_end) return 0;
    }
    finding("reading did not reach the end");
}
