#include "fft/fft.h"

#include <fftw3.h>

#include <algorithm>
#include <string>

#include "fields/errors.h"

namespace fft {
namespace {

// fftw_complex is double[2], laid out as std::complex<double> is.
fftw_complex* as_fftw(std::complex<double>* p) { return reinterpret_cast<fftw_complex*>(p); }

}  // namespace

RealFft::RealFft(int n) : n_(n) {
    if (n < 1) throw fields::Error("an FFT needs at least 1 sample, not " + std::to_string(n));
    samples_ = fftw_alloc_real(static_cast<std::size_t>(n));
    bins_ = reinterpret_cast<std::complex<double>*>(fftw_alloc_complex(static_cast<std::size_t>(bins())));
    if (samples_ != nullptr && bins_ != nullptr) {
        // FFTW_ESTIMATE: plans made without trial runs, so they leave the
        // buffers alone and the results do not depend on timing.
        forward_plan_ = fftw_plan_dft_r2c_1d(n, samples_, as_fftw(bins_), FFTW_ESTIMATE);
        inverse_plan_ = fftw_plan_dft_c2r_1d(n, as_fftw(bins_), samples_, FFTW_ESTIMATE);
    }
    if (forward_plan_ == nullptr || inverse_plan_ == nullptr) {
        // The destructor does not run for a constructor that throws.
        release();
        throw fields::Error("FFTW cannot make an FFT of " + std::to_string(n) + " samples (out of memory)");
    }
}

RealFft::~RealFft() { release(); }

// release: frees the plans and buffers made so far (any may be null) and
// forgets them, so that a second release does nothing.
void RealFft::release() {
    if (forward_plan_ != nullptr) fftw_destroy_plan(static_cast<fftw_plan>(forward_plan_));
    if (inverse_plan_ != nullptr) fftw_destroy_plan(static_cast<fftw_plan>(inverse_plan_));
    fftw_free(samples_);
    fftw_free(bins_);
    forward_plan_ = inverse_plan_ = nullptr;
    samples_ = nullptr;
    bins_ = nullptr;
}

void RealFft::forward(std::span<const double> x, std::span<std::complex<double>> out) {
    const std::size_t n = static_cast<std::size_t>(n_);
    const std::size_t m = std::min(n, x.size());
    std::copy(x.begin(), x.begin() + static_cast<long>(m), samples_);
    std::fill(samples_ + m, samples_ + n, 0.0);
    forward_in_place();
    const std::size_t k = std::min(static_cast<std::size_t>(bins()), out.size());
    std::copy(bins_, bins_ + k, out.begin());
}

void RealFft::inverse(std::span<const std::complex<double>> in, std::span<double> out) {
    const std::size_t nb = static_cast<std::size_t>(bins());
    const std::size_t m = std::min(nb, in.size());
    std::copy(in.begin(), in.begin() + static_cast<long>(m), bins_);
    std::fill(bins_ + m, bins_ + nb, std::complex<double>(0.0, 0.0));
    inverse_in_place();
    const std::size_t k = std::min(static_cast<std::size_t>(n_), out.size());
    std::copy(samples_, samples_ + k, out.begin());
}

void RealFft::forward_in_place() { fftw_execute(static_cast<fftw_plan>(forward_plan_)); }

void RealFft::inverse_in_place() { fftw_execute(static_cast<fftw_plan>(inverse_plan_)); }

}  // namespace fft
