#include "dvel/filter/stage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "dvel/filter/lanes.h"
#include "dvel/filter/sections.h"
#include "dvel/simd/dispatch.h"
#include "fields/fields.h"

namespace dvel {
namespace {

// gate_sample: trunc(t/dt + 0.5), the sample number a gate time maps to,
// evaluated in single precision; absurd times saturate (NaN gives 0) and
// fall under l2norm's limits.
int gate_sample(float t, float dt) { return fields::trunc_to_int(t / dt + 0.5f); }

const char* reason(ArmaStatus status) {
    switch (status) {
        case ArmaStatus::too_short: return "trace has fewer than 2 samples or exceeds its buffers";
        case ArmaStatus::ok: break;
    }
    return "accepted";
}

// Gate sample numbers of l2norm after its limits: 1 <= i1 < i2 <= n for n >= 2.
struct Gate {
    int i1, i2;
};

Gate gate_limits(int n, float dt, float t1, float t2) {
    int i1 = gate_sample(t1, dt);
    int i2 = gate_sample(t2, dt);
    if (i1 <= 0) i1 = 1;
    if (i2 > n) i2 = n;
    if (i1 >= n) i1 = n - 1;
    if (i2 <= i1) i2 = i1 + 1;
    return {i1, i2};
}

// One trace of the stage, one at a time (the reference path), once record i
// has been read into `trace`: filter into `work`, normalise back into `trace`,
// write.
void filter_record(int i, seg::Reader& input, seg::Channel& output, std::string_view outname,
                   FilterSettings& settings, std::span<float> trace, std::span<float> work) {
    const ArmaStatus status = arma(input.ns, trace, work, settings.type, settings.fc, settings.bw,
                                   settings.npoles, input.dt, settings.phase);
    if (status != ArmaStatus::ok)
        throw std::invalid_argument("filter: cannot filter record " + std::to_string(i) + " of '" +
                                    input.name + "' (" + std::to_string(input.ns) + " samples, type " +
                                    std::to_string(static_cast<int>(settings.type)) + "): " + reason(status));
    l2norm(input.ns, work, trace, input.dt, settings.t1, settings.t2);
    seg::segout(output, input.ns, trace, input.dt, outname, i, input.header);
}

// The traces read but not yet written: up to lanes::kTraces of them, held
// interleaved for the lane kernels, each with the header it was read with and
// its record number.
//
// Why the output is the same as filtering trace by trace: every lane goes
// through the very arithmetic of arma and l2norm (lanes.h); the records are
// written in order, each under the header it was read with, and the reader's
// header, `trace` and `work` end as the one-trace stage leaves them after its
// last trace. Only records read in full with the file's sample count join a
// batch; any other record sees the buffers as the one-trace stage would
// (see filter).
class Batch {
public:
    Batch(seg::Channel& output, std::string_view outname, FilterSettings& settings, std::span<float> trace,
          std::span<float> work, seg::FastRoom& fast)
        : output_(output),
          outname_(outname),
          settings_(settings),
          trace_(trace),
          work_(work),
          buf_(fast.lanes),
          traces_(fast.batch) {}

    int size() const { return count_; }

    // Whether the trace just read into `trace` (with input.header) can join.
    bool accepts(const seg::Reader& input) const {
        const int ns = input.ns;
        if (ns < 2 || input.header.sample_count() != ns) return false;
        if (trace_.size() < static_cast<std::size_t>(ns) || work_.size() < static_cast<std::size_t>(ns))
            return false;
        return count_ == 0 || (ns == ns_ && input.dt == dt_);
    }

    // Where the next record is to be read: the batch's first into `trace`
    // (the stage's buffer, as the one-trace stage reads it: the file may not
    // be open yet, and a record the batch cannot take must be read there
    // anyway), every later one straight into its place in the batch. A
    // record read there has the file's sample count or is not taken (see
    // filter), so the place of ns samples holds whatever segin accepts.
    std::span<float> next_place() {
        if (count_ == 0) return trace_;
        return {traces_.data() + static_cast<std::size_t>(count_) * static_cast<std::size_t>(ns_),
                static_cast<std::size_t>(ns_)};
    }

    // Takes the trace and header just read (into next_place()) as the next
    // lane.
    void add(int irec, const seg::Reader& input) {
        if (count_ == 0) {
            ns_ = input.ns;
            dt_ = input.dt;
            const std::size_t room = static_cast<std::size_t>(ns_) * lanes::kTraces;
            if (buf_.size() < room) buf_.resize(room);
            if (traces_.size() < room) traces_.resize(room);
            std::copy_n(trace_.data(), static_cast<std::size_t>(ns_), traces_.data());
        }
        headers_[static_cast<std::size_t>(count_)] = input.header;
        records_[static_cast<std::size_t>(count_)] = irec;
        ++count_;
        // What arma would write back on every trace.
        settings_.npoles = 2 * (settings_.npoles / 2);
    }

    // Once the batch holds a trace: the records from irec on (up to `last`)
    // that fit, read in one go straight into their places, as many as are
    // whole and hold the file's sample count (the records the per-record
    // read would take into the batch); input.header becomes the last one's,
    // as after reading them one by one. Returns how many were taken; a full
    // batch is flushed. The records before the first one not taken are read
    // by the per-record path as before.
    int add_run(seg::Reader& input, int irec, int last) {
        if (count_ == 0 || input.ns != ns_ || input.dt != dt_) return 0;
        const int want = std::min(lanes::kTraces - count_, last - irec + 1);
        const std::size_t ns = static_cast<std::size_t>(ns_);
        const std::size_t from = static_cast<std::size_t>(count_);
        const int k =
            seg::read_run(input.channel, ns_, irec, want,
                          std::span<seg::Header>(headers_.data() + from, static_cast<std::size_t>(want)),
                          std::span<float>(traces_.data() + from * ns, static_cast<std::size_t>(want) * ns));
        for (int l = 0; l < k; ++l) records_[from + static_cast<std::size_t>(l)] = irec + l;
        if (k > 0) input.header = headers_[from + static_cast<std::size_t>(k) - 1];
        count_ += k;
        if (k > 0) settings_.npoles = 2 * (settings_.npoles / 2);
        if (count_ == lanes::kTraces) flush();
        return k;
    }

    // Filters, normalises and writes every trace held, in record order.
    void flush() {
        if (count_ == 0) return;
        lanes::pack(traces_.data(), ns_, count_, buf_.data());
        const int npass = settings_.npoles / 2;
        const Section s = design(settings_.type, settings_.fc, settings_.bw, npass, dt_);
        float* b = buf_.data();
        lanes::cascade(s, npass, settings_.phase, ns_, b, count_);

        // `work` ends with the last trace before normalisation, as arma leaves it.
        const int last = count_ - 1;
        float* w = work_.data();
        for (int j = 0; j < ns_; ++j) w[j] = b[static_cast<std::size_t>(j) * lanes::kTraces + last];

        const Gate g = gate_limits(ns_, dt_, settings_.t1, settings_.t2);
        float scale[lanes::kTraces];
        lanes::gate_rms(b, g.i1, g.i2, scale);

        // The traces normalised one after the other, written as one run of
        // consecutive records (the batch's records are consecutive: see
        // filter); `trace` ends with the last one, as the one-trace stage
        // leaves it.
        lanes::unpack_normalised(b, ns_, count_, scale, traces_.data());
        const std::size_t ns = static_cast<std::size_t>(ns_);
        std::copy_n(traces_.data() + static_cast<std::size_t>(last) * ns, ns, trace_.data());
        seg::segout_run(output_, ns_,
                        std::span<const float>(traces_.data(), ns * static_cast<std::size_t>(count_)), dt_,
                        outname_, records_[0],
                        std::span<const seg::Header>(headers_.data(), static_cast<std::size_t>(count_)));
        count_ = 0;
    }

private:
    seg::Channel& output_;
    std::string_view outname_;
    FilterSettings& settings_;
    std::span<float> trace_;
    std::span<float> work_;
    // The run's room for the fast kernels, kept from call to call (the stage
    // runs once per frequency on traces of one length): 2 * 32 * ns samples,
    // allocated once per run, not per call.
    std::vector<float>& buf_;     // interleaved, for the lane kernels
    std::vector<float>& traces_;  // one after the other: as read, then as written
    std::array<seg::Header, lanes::kTraces> headers_{};
    std::array<int, lanes::kTraces> records_{};
    int count_ = 0;
    int ns_ = 0;
    float dt_ = 0.0f;
};

}  // namespace

void l2norm(int n, std::span<const float> x, std::span<float> y, float dt, float t1, float t2) {
    if (n < 2 || x.size() < static_cast<std::size_t>(n) || y.size() < static_cast<std::size_t>(n))
        throw std::invalid_argument("l2norm: a trace of " + std::to_string(n) +
                                    " samples cannot be normalised (at least 2, within its arrays)");
    const auto [i1, i2] = gate_limits(n, dt, t1, t2);

    const float* const xp = x.data();
    double sum = 0.0;
    for (int k = i1 - 1; k < i2; ++k) {
        const double v = xp[k];
        sum += v * v;
    }
    double rms = std::sqrt(sum / static_cast<double>(i2 - i1 + 1));
    if (rms == 0.0) rms = 1.0;
    const float scale = static_cast<float>(rms);

    float* const yp = y.data();
    for (int k = 0; k < n; ++k) yp[k] = xp[k] / scale;
}

void filter(int ntr, seg::Reader& input, seg::Channel& output, std::string_view outname,
            FilterSettings& settings, std::span<float> trace, std::span<float> work, seg::FastRoom& fast) {
    const bool valid_type = filter_type(static_cast<int>(settings.type)).has_value();
    if (simd::kernels() == simd::Kernels::reference || !valid_type || settings.npoles / 2 < 1) {
        // The reference: one trace at a time. Also every call the lanes
        // cannot take: a code arma rejects, or no pass at all (arma then
        // leaves `work` as it was, and l2norm normalises that).
        for (int i = 1; i <= ntr; ++i) {
            input.read(i, trace);
            filter_record(i, input, output, outname, settings, trace, work);
        }
        return;
    }

    Batch batch(output, outname, settings, trace, work, fast);
    for (int i = 1; i <= ntr; ++i) {
        if (const int taken = batch.add_run(input, i, ntr); taken > 0) {
            i += taken - 1;
            continue;
        }
        const int ieof = input.read(i, batch.next_place());
        if (ieof == 0 && batch.accepts(input)) {
            batch.add(i, input);
            if (batch.size() == lanes::kTraces) batch.flush();
            continue;
        }
        // A record the batch cannot take (unreadable, short, or one arma
        // rejects) is filtered on its own from the buffers exactly as the
        // one-trace stage has them at this point: after the traces before it
        // are written, `trace` holds the last one written and input.header
        // the header it was read with, so the record is read again over that
        // state.
        // (When the batch held traces, the record was read into the batch,
        // not into `trace`.)
        if (batch.size() > 0) {
            batch.flush();
            input.read(i, trace);
        }
        filter_record(i, input, output, outname, settings, trace, work);
    }
    batch.flush();
}

}  // namespace dvel
