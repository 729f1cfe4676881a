#include "dvel/filter/stage.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "dvel/filter/sections.h"

namespace dvel {
namespace {

// gate_sample: the sample number a gate time maps to.
// Input:  time t and sample interval dt (s).
// Output: trunc(t/dt + 0.5), evaluated in single precision.
// Notes:  Values beyond the int range saturate and NaN gives 0, so absurd gate
//         times fall under l2norm's limits instead of an undefined conversion.
int gate_sample(float t, float dt) {
    const float v = t / dt + 0.5f;
    if (std::isnan(v)) return 0;
    // 2^31 is exactly representable; every float below it truncates into range.
    if (v >= 2147483648.0f) return 2147483647;
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<int>(v);
}

const char* reason(ArmaStatus status) {
    switch (status) {
        case ArmaStatus::bad_type: return "filter type code is not 0, 1 or 2";
        case ArmaStatus::too_short: return "trace has fewer than 2 samples or exceeds its buffers";
        case ArmaStatus::ok: break;
    }
    return "accepted";
}

}  // namespace

void l2norm(int n, std::span<const float> x, std::span<float> y, float dt, float t1, float t2) {
    if (n < 2 || x.size() < static_cast<std::size_t>(n) || y.size() < static_cast<std::size_t>(n))
        throw std::invalid_argument("l2norm: a trace of " + std::to_string(n) +
                                    " samples cannot be normalised (at least 2, within its arrays)");
    int i1 = gate_sample(t1, dt);
    int i2 = gate_sample(t2, dt);
    if (i1 <= 0) i1 = 1;
    if (i2 > n) i2 = n;
    if (i1 >= n) i1 = n - 1;
    if (i2 <= i1) i2 = i1 + 1;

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
            FilterSettings& settings, std::span<float> trace, std::span<float> work) {
    for (int i = 1; i <= ntr; ++i) {
        input.read(i, trace);
        const ArmaStatus status = arma(input.ns, trace, work, settings.type, settings.fc, settings.bw,
                                       settings.npoles, input.dt, settings.mode);
        if (status != ArmaStatus::ok)
            throw std::invalid_argument("filter: cannot filter record " + std::to_string(i) +
                                        " of '" + input.name + "' (" + std::to_string(input.ns) +
                                        " samples, type " + std::to_string(settings.type) +
                                        "): " + reason(status));
        l2norm(input.ns, work, trace, input.dt, settings.t1, settings.t2);
        seg::segout(output, input.ns, trace, input.dt, outname, i);
    }
}

}  // namespace dvel
