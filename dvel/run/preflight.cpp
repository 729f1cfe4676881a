/*
 * Decides whether a run can go ahead: conditions it cannot work with throw an InputError that
 * names the file or value at fault, and merely unusual ones are reported on a stream while the run
 * goes on. The functions build on each other's results. A gather that passes check_gather_shape
 * has a positive sample interval, which check_frequencies divides by, and the checks that take a
 * RunState need its frequency count, and those of the window and the geometry need these filled in
 * first. Each check stops at the first fault it meets, so the order of its tests decides which
 * message the user sees.
 */
#include "dvel/run/preflight.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <vector>

#include "common/input_file.h"
#include "dvel/run/listing.h"
#include "dvel/velocity/scan.h"
#include "fields/fields.h"
#include "seg/advice.h"
#include "seg/file_kind.h"

namespace dvel {
namespace {

using fields::InputError;

// A value for a message, without the blanks of its field.
std::string number(float v, int decimals = 2) {
    // The value is set in a field of 40 characters and its leading blanks are cut: 0.001 with 6
    // decimals becomes "0.001000".
    const std::string text = fields::fix(v, 40, decimals);
    return text.substr(text.find_first_not_of(' '));
}

// A value as given on the command line: the shortest text that reads back
// as the same float (2500, 1234.567).
std::string shortest(float v) {
    // The shortest text of a float has at most nine significant digits besides sign, point and
    // exponent, so 32 characters are ample and the error code is not looked at. std::to_chars
    // writes no terminating null, hence the end pointer.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

// "1 trace", "2 traces".
std::string count_of(int n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); }

// A non-finite sample as a message names it.
std::string describe(float v) {
    // NaN has to be tested first: it compares false with 0 and would otherwise be named -Infinity.
    if (std::isnan(v)) return "NaN";
    return v > 0 ? "+Infinity" : "-Infinity";
}

// inspect, with the message of a file that cannot be read naming the program.
seg::FileShape shape_of(const std::string& name) {
    // Any fields::Error is thrown again as an InputError, so callers see one type whatever the
    // reader threw.
    try {
        return seg::inspect(name);
    } catch (const fields::Error& e) {
        throw InputError(std::string("dvel: ") + e.what());
    }
}

// True when something other than a regular file or a link stands on `name`.
bool blocked(const std::string& name) {
    struct stat st {};
    // lstat looks at the link itself, so a link counts as a link even when its target is missing
    // or is a directory. A name that does not exist blocks nothing.
    if (::lstat(name.c_str(), &st) != 0) return false;
    return !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
}

// Why an existing filtered file cannot be reused, or "" when it can.
std::string reuse_mismatch(const seg::FileShape& f, const RunState& s) {
    // Returns the first difference found. The sample count comes first, so that the next message
    // can speak of record 1 as one that agrees with the gather.
    if (f.ns != s.input.ns)
        return "its records hold " + std::to_string(f.ns) + " samples, the gather's " +
               std::to_string(s.input.ns);
    if (f.odd_record != 0)
        return "record " + std::to_string(f.odd_record) + " holds " + std::to_string(f.odd_count) +
               " samples, record 1 holds " + std::to_string(f.ns);
    // Tested before the number of records: a file cut off while being written usually holds too
    // few of them as well, and the partial record tells the user why.
    if (f.partial) return "it ends in a partial record (an interrupted write)";
    if (f.records != s.ntr)
        return "it holds " + std::to_string(f.records) + " records, the gather " + std::to_string(s.ntr) +
               " traces";
    // Compared exactly, without a tolerance: an interval that differs in the last bit counts as
    // another gather's.
    if (f.dt != s.input.dt)
        return "its sample interval is " + number(f.dt, 6) + " s, the gather's " + number(s.input.dt, 6) +
               " s";
    return "";
}

}  // namespace

// Opens the file just to learn whether that works and closes it at once. The kinds of failure are
// told apart because the system's error text would not explain a directory or a device.
void check_input_exists(const std::string& name) {
    const common::OpenedInput in = common::open_input(name);
    switch (in.status) {
        case common::OpenedInput::Status::opened: ::close(in.fd); return;
        case common::OpenedInput::Status::directory:
            throw InputError("dvel: input file '" + name + "' is a directory");
        case common::OpenedInput::Status::not_regular:
            throw InputError("dvel: input file '" + name + "' is not a regular file");
        case common::OpenedInput::Status::failed: break;
    }
    // Reached for the status `failed` alone; `error` then holds the errno value of the attempt.
    throw InputError("dvel: cannot open input file '" + name + "': " + std::strerror(in.error));
}

// Returns the shape of a gather that can be analysed: at least one whole record, at least two
// samples in each, the same count throughout, and a positive sample interval.
seg::FileShape check_gather_shape(const std::string& name) {
    const seg::FileShape shape = shape_of(name);
    // A file this check refuses, or one with bytes beyond its last whole
    // record (which a trace file does not have but a SEG-Y file read as one
    // nearly always does), may be a SEG-Y or big-endian trace file: then
    // that is what the message says, with the command that converts it.
    const bool refused = shape.records == 0 || shape.odd_record != 0 || shape.ns < 2 || !(shape.dt > 0.0f);
    // Trailing bytes alone do not refuse a file. They lead to the question whether it is of a
    // foreign format, and if there is no hint of that and nothing else is wrong, the gather is
    // accepted.
    if (refused || shape.partial) {
        const std::string hint = seg::foreign_file_hint(name);
        if (!hint.empty()) throw InputError("dvel: input file '" + name + "' " + hint);
    }
    if (shape.records == 0) {
        // A header that was read but gives a count below 1 is reported with that count, which says
        // more than the message that no whole record was found.
        if (shape.header && shape.ns < 1)
            throw InputError("dvel: input file '" + name + "': record 1 has a sample count of " +
                             std::to_string(shape.ns));
        throw InputError("dvel: input file '" + name + "' holds no whole trace record");
    }
    if (shape.odd_record != 0)
        throw InputError("dvel: input file '" + name + "': record " + std::to_string(shape.odd_record) +
                         " holds " + std::to_string(shape.odd_count) + " samples, record 1 holds " +
                         std::to_string(shape.ns) +
                         ": every trace of a gather must hold the same number of samples");
    if (shape.ns < 2)
        throw InputError("dvel: input file '" + name + "': record 1 has " + std::to_string(shape.ns) +
                         " sample; at least 2 are needed");
    // The negated comparison also refuses NaN, which `dt <= 0` would let through. The advice to
    // supply an interval is added for exactly 0, the value of a header in which none was set.
    if (!(shape.dt > 0.0f))
        throw InputError("dvel: input file '" + name + "': record 1 has a sample interval of " +
                         number(shape.dt, 6) + " s" +
                         (shape.dt == 0.0f ? "; " + seg::missing_interval_advice(name) : std::string()));
    return shape;
}

int frequency_count(const Params& p) {
    const float q = (p.fmax - p.fmin) / p.delf + 1.0f;
    // With delf 0 the quotient is infinite when fmax is above fmin and NaN when they are equal;
    // both are refused here. The limit is the largest float below 2^31, so whatever passes can be
    // converted to int without overflow.
    if (std::isnan(q) || q >= 2147483520.0f)
        throw InputError("dvel: the frequency series fmin " + number(p.fmin) + ", fmax " + number(p.fmax) +
                         ", delf " + number(p.delf) + " has no finite number of frequencies");
    // A series that runs away from fmax has no frequencies, which is not an error. Returning here
    // also keeps large negative values and minus infinity from the conversion below.
    if (q < 1.0f) return 0;
    return static_cast<int>(q);
}

void check_frequencies(const RunState& s) {
    const Params& p = s.p;
    // The bandwidth matters only if there is a band to filter, so an empty series passes with any
    // value. The negation refuses NaN too.
    if (s.nfreq >= 1 && !(p.bwd > 0.0f))
        throw InputError("dvel: the bandwidth bwd of " + number(p.bwd) + " Hz is not positive");
    // For an interval of 0.001 s this is 500 Hz.
    const float nyquist = 1.0f / (2.0f * s.input.dt);
    for (int k = 1; k <= s.nfreq; ++k) {
        const float freq = series_frequency(p, k);
        // A reused file is found by the frequency code in its name, which counts tenths of a
        // hertz, so the run analyses the coded value. A frequency of 0.04 Hz can be filtered, but
        // under reuse its code is 0 and it is refused below.
        const float analysed = filtered_files(p.iskp) == FilteredFiles::reuse
                                   ? static_cast<float>(frequency_code(freq)) / 10.0f
                                   : freq;
        if (!(analysed > 0.0f)) {
            std::string what = "dvel: frequency " + number(freq) + " Hz of the series";
            if (analysed != freq) what += " (analysed as " + number(analysed, 1) + " Hz with iskp 1)";
            throw InputError(what + " is not positive");
        }
        if (!(freq < 10000.0f))
            throw InputError("dvel: frequency " + number(freq) + " Hz of the series is 10000 Hz or more");
        // The upper edge of the band must lie strictly below the Nyquist frequency: 40 Hz with a
        // bandwidth of 10 reaches 45 Hz and passes at 500.
        if (!(freq + p.bwd / 2.0f < nyquist))
            throw InputError("dvel: the band of " + number(freq) + " Hz (bandwidth " + number(p.bwd) +
                             " Hz) reaches the Nyquist frequency " + number(nyquist) + " Hz of the gather");
    }
}

// Keeps a run from overwriting its own input. The list of names is kept by hand, so an output
// added elsewhere has to be added here to be covered.
void check_outputs_spare_input(const RunState& s, const std::string& infile) {
    const std::string listing = listing_name(s.prefix, s.p.infile);
    std::vector<std::string> outputs = {std::string(fields::trimmed(listing)),
                                        "dvel.his",
                                        "semblance.dat",
                                        "dvel.gp",
                                        "dvelqc.gp",
                                        "GRYplot.gp",
                                        "MSHplot.gp",
                                        "CLRplot.gp",
                                        "CNTplot.gp",
                                        "dvel.ps",
                                        "dvelqc.ps",
                                        "clrplot.png",
                                        "cntplot.png"};
    for (int k = 1; k <= s.nfreq; ++k) {
        const float freq = series_frequency(s.p, k);
        // Both names are listed whatever iskp and ivscn select, each with the partial name under
        // which the file is written before it takes its final one.
        for (const std::string& name :
             {filtered_file_name(s.prefix, freq), scan_file_name(freq, s.code_scale)}) {
            outputs.emplace_back(fields::trimmed(name));
            outputs.push_back(seg::partial_name(name));
        }
    }
    for (const std::string& name : outputs) {
        std::error_code ec;
        // Compares the files, not the names, so "./dvel.ps" or a link to the input is recognised
        // too. With the error code an output that does not exist yet gives false instead of an
        // exception.
        if (std::filesystem::equivalent(infile, name, ec))
            throw InputError("dvel: input file '" + infile + "' is the output file '" + name +
                             "' of this run: copy or rename the input first");
    }
}

void check_window(const RunState& s, const std::string& infile, std::span<const NonFiniteSample> nonfinite) {
    const Window& w = s.window;
    // Without frequencies nothing is analysed, and the window need not be fit for it.
    if (s.nfreq < 1) return;
    if (w.zmax - w.zmin == 0.0f) {
        const Geometry& g = s.geometry;
        // Traces are numbered from 1, so element 0 of the depths is not one of them.
        const auto first = g.depth.begin() + 1;
        // The range is taken over the whole gather, not the window. Equal depths everywhere point
        // to the headers, while different ones mean that emin and emax picked out a single depth,
        // which is the last of the three messages.
        const auto [lo, hi] = std::minmax_element(first, first + s.ntr);
        if (*lo == *hi && g.zero_elevation_scalars > 0)
            throw InputError("dvel: every receiver of the window decodes to the same depth: " +
                             seg::zero_scalar_advice(infile, g.zero_elevation_scalars, s.ntr));
        if (*lo == *hi)
            throw InputError("dvel: every receiver of '" + infile + "' decodes to the same depth, " +
                             number(*lo) + " m below the source: the window of traces " +
                             std::to_string(w.itr1) + " to " + std::to_string(w.itr2) +
                             " spans no depth; check the elevations in the trace headers (bytes 41-52)");
        throw InputError("dvel: the window of traces " + std::to_string(w.itr1) + " to " +
                         std::to_string(w.itr2) + " (emin " + number(s.p.emin, 1) + ", emax " +
                         number(s.p.emax, 1) +
                         ") spans no depth: choose elevations that select receivers at different depths");
    }
    for (const NonFiniteSample& bad : nonfinite) {
        // A bad sample outside the window does not stop the run; both ends of the window belong to
        // it.
        if (bad.trace < w.itr1 || bad.trace > w.itr2) continue;
        throw InputError("dvel: input file '" + infile + "': trace " + std::to_string(bad.trace) +
                         " of the window (traces " + std::to_string(w.itr1) + " to " +
                         std::to_string(w.itr2) + ") holds a non-finite sample: sample " +
                         std::to_string(bad.sample) + " is " + describe(bad.value));
    }
}

void parameter_notices(const Params& p, std::ostream& err) {
    // The two differ when getprm raised a value below 3, for instance -4 to 3.
    if (p.nvel_given != p.nvel) err << "dvel: NVEL " << p.nvel_given << " raised to " << p.nvel << '\n';
    // A falling scan is allowed and merely announced; equal limits say nothing.
    if (p.vmin > p.vmax)
        err << "dvel: VMIN " << shortest(p.vmin) << " is above VMAX " << shortest(p.vmax)
            << ": the scan runs downward\n";
}

void geometry_notices(const RunState& s, const std::string& infile, std::ostream& err) {
    const Window& w = s.window;
    const Geometry& g = s.geometry;
    float steepest = 0.0f;
    int beyond = 0;
    for (int i = w.itr1; i <= w.itr2; ++i) {
        const float angle = g.angle[static_cast<std::size_t>(i)];
        // An angle of exactly the limit does not count as beyond it.
        if (angle > kVspIncidenceLimit) ++beyond;
        if (angle > steepest) steepest = angle;
    }
    // `steepest` is printed only here, where at least one angle passed the limit, so the figure
    // shown is itself beyond it.
    if (beyond > 0)
        err << "dvel: warning: the incidence angle reaches " << number(steepest, 1)
            << " degrees in the window (" << beyond << " of its " << count_of(w.nwin(), "trace") << " beyond "
            << shortest(kVspIncidenceLimit)
            << "): the direct arrival runs nearly along the surface, as in a surface gather, not down a "
               "well; "
               "the scan assumes a VSP's moveout in depth\n";
    if (g.sources.size() > 1)
        err << "dvel: warning: '" << infile << "' holds traces of " << g.sources.size()
            << " source positions and is analysed as one gather (its window taken by elevation, whatever the "
               "source): split it into one gather per source first, as vspsurvey does\n";
}

// Looks at the files of every frequency in one pass, so that a missing or blocked file late in the
// series is found before time is spent on the earlier ones.
void check_filtered_files(const RunState& s, std::ostream& out) {
    const Params& p = s.p;
    for (int k = 1; k <= s.nfreq; ++k) {
        const float freq = series_frequency(p, k);
        const std::string name(fields::trimmed(filtered_file_name(s.prefix, freq)));
        if (filtered_files(p.iskp) == FilteredFiles::reuse) {
            struct stat st {};
            // stat follows links, unlike the test in blocked(), so a link to a kept file can be
            // reused and one that leads nowhere counts as missing.
            const bool exists = ::stat(name.c_str(), &st) == 0;
            if (!exists || (S_ISREG(st.st_mode) && st.st_size == 0)) {
                // Goes to the console and is flushed before the exception leaves, so this line
                // stands ahead of whatever is reported for the error itself.
                out << fields::free_line(" ABORT--Filter file missing") << std::flush;
                throw InputError("dvel: cannot reuse filtered file '" + name + "' of " + number(freq) +
                                 " Hz (iskp 1): " + (exists ? "it is empty" : "it is missing") +
                                 "; run with iskp 0 to write it");
            }
            // Existing is not enough: a file left by another gather may bear the same name, and
            // its records would be analysed as if they were this gather's.
            const std::string mismatch = reuse_mismatch(shape_of(name), s);
            if (!mismatch.empty())
                throw InputError("dvel: cannot reuse filtered file '" + name + "' of " + number(freq) +
                                 " Hz (iskp 1): " + mismatch +
                                 "; it does not come from this gather: run with iskp 0 to write it again");
            continue;
        }
        // In the writing modes the final and the partial name must both be free of directories,
        // devices and the like. Regular files and links under these names are let through.
        std::vector<std::string> names = {name, seg::partial_name(name)};
        // Scan files are looked at only when ivscn asks for them, so something in their place does
        // not stop a run that writes none.
        if (scan_files(p.ivscn) == ScanFiles::write) {
            const std::string scan(fields::trimmed(scan_file_name(freq, s.code_scale)));
            names.push_back(scan);
            names.push_back(seg::partial_name(scan));
        }
        for (const std::string& in_the_way : names)
            if (blocked(in_the_way))
                throw InputError("dvel: '" + in_the_way + "' stands where this run writes a trace file of " +
                                 number(freq) + " Hz and is not a regular file: move it away first");
    }
}

}  // namespace dvel
