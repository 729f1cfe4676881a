// Fuzz target: reading trace files of arbitrary bytes with segin.
//
// Input:  the whole file contents.
// Notes:  The bytes are written to a scratch file, which is read record by
//         record (irec 0, 1, 2, ... until the end flag, and once past it) with
//         a buffer of exactly maxns samples, for maxns 64 and 32767. The
//         dimension abort (fields::Stop, status 1 and its message as console
//         lines; seg prints nothing) is a legitimate outcome; any other
//         exception, crash, undefined behaviour or broken property is a
//         finding. With maxns 32767 each record read is also written back with
//         segout and read again, which must give the same bytes. Runs of
//         records from the first four are also read with read_run, which
//         must take the records segin reads with record 1's sample count.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fields/fields.h"
#include "seg/seg.h"

namespace {

std::string in_name;
std::string out_name;

void remove_scratch() {
    std::remove(in_name.c_str());
    std::remove(out_name.c_str());
}

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

void write_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

// Reads every record with a buffer of maxns samples; returns normally also
// when the dimension abort stops the reading.
void read_all(const std::uint8_t* data, std::size_t size, int maxns, bool write_back) {
    seg::Channel in(1);
    std::vector<float> trace(static_cast<std::size_t>(maxns), 0.0f);
    int ns = -1;
    float dt = -1.0f;
    seg::Header header;
    try {
        if (seg::segin(in, maxns, ns, trace, dt, in_name, 0, header) != 1) finding("record 0 was read");
        if (!in.is_open()) {
            if (ns != -1 || dt != -1.0f) finding("failed open changed ns or dt");
            return;
        }
        if (ns < 1 || ns > maxns) finding("ns out of range after opening");
        const long long len = (static_cast<long long>(ns) + 60) * 4;
        if (in.record_length() != len) finding("record length");
        const long long whole = static_cast<long long>(size) / len;
        seg::Channel out(2);
        seg::Channel check(3);
        std::vector<float> copy(static_cast<std::size_t>(maxns), 0.0f);
        long long read = 0;
        for (int irec = 1;; ++irec) {
            if (seg::segin(in, maxns, ns, trace, dt, in_name, irec, header) != 0) break;
            ++read;
            const int n = header.sample_count();
            if (n < 0 || n > ns) finding("record read with a bad sample count");
            if (write_back) {
                // segout sets the interval from dt; the header otherwise goes
                // out as read, and the samples byte for byte.
                try {
                    seg::segout(out, n, trace, dt, out_name, irec, header);
                } catch (const fields::OutputError&) {
                    // An interval that does not fit 16 bits, or more samples
                    // than the output's record 1 fixed.
                    continue;
                }
                // Read the record just written back through its own channel.
                seg::Header written;
                int ns2 = -1;
                float dt2 = -1.0f;
                // Record 1 of the output was written first (segout fails for
                // every record or none, the interval being the same), so the
                // check channel opens with the output's record length.
                if (seg::segin(check, maxns, ns2, copy, dt2, out_name, irec, written) != 0)
                    finding("written record unreadable");
                for (int b = 0; b < seg::kHeaderBytes; ++b) {
                    const bool set = b == 34 || b == 35 || (b >= 114 && b <= 117);
                    if (!set && written.bytes[static_cast<std::size_t>(b)] !=
                                    header.bytes[static_cast<std::size_t>(b)])
                        finding("segout changed a carried header byte");
                }
                if (written.sample_count() != n) finding("segout sample_count");
                if (n > 0 && std::memcmp(copy.data(), trace.data(), static_cast<std::size_t>(n) * 4) != 0)
                    finding("written samples differ");
            }
        }
        // Reading stops at the first record that cannot be read: past the
        // whole records, or one whose own sample_count is negative or above
        // record 1's.
        if (read > whole) finding("more records than the file holds");
        if (read < whole) {
            const std::size_t at = static_cast<std::size_t>(read * len) + 114;
            const auto n = static_cast<std::int16_t>(data[at] | (data[at + 1] << 8));
            if (n >= 0 && n <= ns) finding("a whole, well-formed record was not read");
        }
        if (seg::segin(in, maxns, ns, trace, dt, in_name, static_cast<int>(whole) + 1, header) != 1)
            finding("record past the end was read");
        // Runs of records: read_run takes exactly the whole records from its
        // first on that hold record 1's sample count, as segin reads them.
        constexpr int kWant = 8;
        std::vector<seg::Header> headers(kWant);
        std::vector<float> run(static_cast<std::size_t>(kWant) * static_cast<std::size_t>(ns));
        for (int first = 1; first <= 4; ++first) {
            const int taken = seg::read_run(in, ns, first, kWant, headers, run);
            int want = 0;
            while (want < kWant && first + want <= whole) {
                const std::size_t at = static_cast<std::size_t>((first + want - 1) * len) + 114;
                if (static_cast<std::int16_t>(data[at] | (data[at + 1] << 8)) != ns) break;
                ++want;
            }
            if (taken != want) finding("read_run took another number of records");
            for (int l = 0; l < taken; ++l) {
                if (seg::segin(in, maxns, ns, trace, dt, in_name, first + l, header) != 0)
                    finding("record taken by read_run unreadable by segin");
                if (header.bytes != headers[static_cast<std::size_t>(l)].bytes)
                    finding("read_run header differs");
                if (std::memcmp(trace.data(),
                                run.data() + static_cast<std::size_t>(l) * static_cast<std::size_t>(ns),
                                static_cast<std::size_t>(ns) * 4) != 0)
                    finding("read_run samples differ");
            }
        }
    } catch (const fields::Stop& stop) {
        if (stop.status != 1) finding("dimension abort with another status");
        if (stop.console.find("dimensions exceeded") == std::string::npos)
            finding("dimension abort without its message");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A memory file system when there is one: every input is a file write.
    const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string base = std::string(dir) + "/dvel_fuzz_segin_" + std::to_string(::getpid());
    in_name = base + ".seg";
    out_name = base + "_out.seg";
    std::atexit(remove_scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    write_file(in_name, data, size);
    std::remove(out_name.c_str());
    read_all(data, size, 64, false);
    read_all(data, size, 32767, true);
    return 0;
}
