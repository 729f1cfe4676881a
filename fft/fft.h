// Real FFTs of one length through FFTW: forward real-to-complex, inverse complex-to-real.
#pragma once

#include <complex>
#include <span>

namespace fft {

// A forward and an inverse transform of n real samples. The FFTW plans and
// the two buffers (n samples, n/2 + 1 bins) are made once, in the
// constructor: a call allocates nothing.
//
// Both directions are unnormalised, as FFTW's:
//     forward  X[k] = sum_{j<n} x[j] exp(-2 pi i j k / n),  k = 0..n/2
//     inverse  x[j] = sum_{k<n} X[k] exp(+2 pi i j k / n),  j = 0..n-1
// where the inverse extends the n/2 + 1 bins it is given by X[n-k] =
// conj(X[k]); so inverse(forward(x)) is n x. Bin 0 and, for even n, bin
// n/2 of a spectrum handed to the inverse should be real, as those of a real
// signal are.
class RealFft {
public:
    // Input:  n >= 1 samples.
    // Notes:  Throws fields::Error saying so when n < 1 or FFTW cannot make
    //         the plans or their buffers (out of memory).
    explicit RealFft(int n);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    // size: n, the samples of a transform; bins: n/2 + 1, its spectrum's bins.
    int size() const { return n_; }
    int bins() const { return n_ / 2 + 1; }

    // forward: the spectrum of x.
    // Input:  x samples, zero-padded or cut to n.
    // Output: out[k] = X[k] for k < min(n/2 + 1, out.size()); later entries
    //         of out are left as they are.
    void forward(std::span<const double> x, std::span<std::complex<double>> out);

    // inverse: the samples of a spectrum.
    // Input:  in bins 0.. of the spectrum; bins past in.size() count as 0,
    //         entries past n/2 are not used.
    // Output: out[j] = x[j] for j < min(n, out.size()); later entries of out
    //         are left as they are.
    void inverse(std::span<const std::complex<double>> in, std::span<double> out);

    // The object's own buffers, for a caller that builds a spectrum (or a
    // trace) in place rather than copying it in: spectrum() holds the
    // n/2 + 1 bins, samples() the n samples.
    std::span<std::complex<double>> spectrum() { return {bins_, static_cast<std::size_t>(bins())}; }
    std::span<double> samples() { return {samples_, static_cast<std::size_t>(n_)}; }

    // forward_in_place: samples() transformed into spectrum().
    void forward_in_place();
    // inverse_in_place: spectrum() transformed into samples().
    // Notes:  FFTW's complex-to-real transform overwrites its input:
    //         spectrum() no longer holds the spectrum afterwards.
    void inverse_in_place();

private:
    void release();

    int n_;
    double* samples_ = nullptr;
    std::complex<double>* bins_ = nullptr;
    void* forward_plan_ = nullptr;
    void* inverse_plan_ = nullptr;
};

}  // namespace fft
