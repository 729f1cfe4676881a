// The real FFTs against discrete Fourier transforms summed term by term,
// both directions, for odd and even lengths.
#include "fft/fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <string>
#include <vector>

#include "fields/errors.h"

namespace {

using Complex = std::complex<double>;

// A fixed irregular signal of n samples (no symmetry a wrong bin could hide behind).
std::vector<double> signal_of(int n) {
    std::vector<double> x(static_cast<std::size_t>(n));
    // The product starts from the double 1.3, so j * j is never formed as an int. Sample 0 is
    // sin(0.7) - 0.1, about 0.544.
    for (int j = 0; j < n; ++j)
        x[static_cast<std::size_t>(j)] = std::sin(1.3 * j * j + 0.7) + 0.25 * (j % 3) - 0.1;
    return x;
}

// X[k] = sum_j x[j] exp(-2 pi i j k / n), k = 0..n/2, by the direct sum.
std::vector<Complex> direct_forward(const std::vector<double>& x) {
    const int n = static_cast<int>(x.size());
    std::vector<Complex> out(static_cast<std::size_t>(n / 2 + 1));
    // The phase is multiplied out from -2.0 left to right, so j * k / n is done in double; an
    // integer division would round the angle to whole turns.
    for (int k = 0; k <= n / 2; ++k)
        for (int j = 0; j < n; ++j)
            out[static_cast<std::size_t>(k)] +=
                x[static_cast<std::size_t>(j)] * std::polar(1.0, -2.0 * std::numbers::pi * j * k / n);
    return out;
}

// x[j] = sum_{k<n} X[k] exp(+2 pi i j k / n) with X[n-k] = conj(X[k]).
std::vector<double> direct_inverse(const std::vector<Complex>& half, int n) {
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
        Complex sum = 0.0;
        for (int k = 0; k < n; ++k) {
            // Bins above n/2 are read from their mirror: for n = 7, k = 4 takes conj(half[3]) and
            // k = 6 takes conj(half[1]). The index n - k stays within 1..n/2, so half needs only
            // its n/2 + 1 entries.
            const Complex v = k <= n / 2 ? half[static_cast<std::size_t>(k)]
                                         : std::conj(half[static_cast<std::size_t>(n - k)]);
            sum += v * std::polar(1.0, 2.0 * std::numbers::pi * j * k / n);
        }
        // Mirrored bins add up to a real number, and bin 0 and an even n's middle bin are real
        // already, so the imaginary part dropped here is only rounding.
        x[static_cast<std::size_t>(j)] = sum.real();
    }
    return x;
}

// A Hermitian half-spectrum of length n/2 + 1: bin 0 and, for even n, bin
// n/2 real.
std::vector<Complex> spectrum_of(int n) {
    std::vector<Complex> s(static_cast<std::size_t>(n / 2 + 1));
    for (int k = 0; k <= n / 2; ++k) {
        // Doubling k avoids a rounded n / 2: n = 12 makes bins 0 and 6 real, while n = 15 makes
        // only bin 0 real, since no 2 * k equals 15.
        const bool real = k == 0 || 2 * k == n;
        s[static_cast<std::size_t>(k)] = {std::cos(0.9 * k * k + 0.3), real ? 0.0 : std::sin(2.1 * k + 0.5)};
    }
    return s;
}

// Length 1 has a single bin and length 2 has two bins that are both real, the smallest cases of
// the n/2 + 1 rule.
const int kSizes[] = {1, 2, 3, 7, 12, 15, 16, 45};

TEST(RealFft, ForwardMatchesTheDirectSum) {
    for (int n : kSizes) {
        fft::RealFft t(n);
        ASSERT_EQ(t.size(), n);
        // Fatal on a mismatch, because got is sized by bins() but indexed below up to want.size(),
        // which is n / 2 + 1.
        ASSERT_EQ(t.bins(), n / 2 + 1);
        const std::vector<double> x = signal_of(n);
        const std::vector<Complex> want = direct_forward(x);
        std::vector<Complex> got(static_cast<std::size_t>(t.bins()));
        t.forward(x, got);
        for (std::size_t k = 0; k < want.size(); ++k) {
            // The tolerance grows with the number of terms summed: 1e-12 for n = 1, 4.5e-11 for n
            // = 45.
            EXPECT_NEAR(got[k].real(), want[k].real(), 1e-12 * n) << "n " << n << " bin " << k;
            EXPECT_NEAR(got[k].imag(), want[k].imag(), 1e-12 * n) << "n " << n << " bin " << k;
        }
    }
}

TEST(RealFft, InverseMatchesTheDirectSum) {
    for (int n : kSizes) {
        fft::RealFft t(n);
        const std::vector<Complex> s = spectrum_of(n);
        const std::vector<double> want = direct_inverse(s, n);
        std::vector<double> got(static_cast<std::size_t>(n));
        // The transform destroys only the object's own copy of the bins, so s itself is unchanged.
        t.inverse(s, got);
        for (std::size_t j = 0; j < want.size(); ++j)
            EXPECT_NEAR(got[j], want[j], 1e-12 * n) << "n " << n << " sample " << j;
        // The round trip scales by n.
        const std::vector<double> x = signal_of(n);
        std::vector<Complex> bins(static_cast<std::size_t>(t.bins()));
        t.forward(x, bins);
        t.inverse(bins, got);
        for (std::size_t j = 0; j < x.size(); ++j) EXPECT_NEAR(got[j], n * x[j], 1e-12 * n) << "n " << n;
    }
}

TEST(RealFft, ShortInputsArePaddedWithZerosEveryCall) {
    // A full call first leaves data in the buffers; a shorter input must not
    // see any of it.
    const int n = 10;
    fft::RealFft t(n);
    std::vector<Complex> bins(static_cast<std::size_t>(t.bins()));
    t.forward(signal_of(n), bins);
    const std::vector<double> head = {1.0, -2.0, 0.5};
    t.forward(head, bins);
    // direct_forward takes its length from the vector, so the three samples must be extended to
    // ten to give the same six bins.
    std::vector<double> padded(head);
    padded.resize(n, 0.0);
    const std::vector<Complex> want = direct_forward(padded);
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(std::abs(bins[k] - want[k]), 0.0, 1e-12) << k;
    // A longer input is cut to n samples.
    std::vector<double> longer = signal_of(n);
    // An eleventh sample this large would move the bins far beyond the tolerance if it were
    // summed.
    longer.push_back(1e6);
    t.forward(longer, bins);
    const std::vector<Complex> cut = direct_forward(signal_of(n));
    for (std::size_t k = 0; k < cut.size(); ++k) EXPECT_NEAR(std::abs(bins[k] - cut[k]), 0.0, 1e-12) << k;

    // The inverse of bins 0..2 only: the missing bins are 0, not left over.
    std::vector<double> x(static_cast<std::size_t>(n));
    t.inverse(spectrum_of(n), x);
    const std::vector<Complex> low = {{2.0, 0.0}, {0.5, -1.0}, {0.0, 0.25}};
    t.inverse(low, x);
    std::vector<Complex> full(low);
    // The entries added by resize are zero, so bins 3 to 5 of the six are 0 in the expected sum.
    full.resize(static_cast<std::size_t>(n / 2 + 1));
    const std::vector<double> expect = direct_inverse(full, n);
    for (std::size_t j = 0; j < expect.size(); ++j) EXPECT_NEAR(x[j], expect[j], 1e-12) << j;
}

TEST(RealFft, OutputsShorterThanTheTransformTakeItsFirstValues) {
    const int n = 9;
    fft::RealFft t(n);
    const std::vector<double> x = signal_of(n);
    const std::vector<Complex> want = direct_forward(x);
    // Two of the five bins are asked for; an entry the call failed to write would still read -7.
    std::vector<Complex> two(2, Complex(-7.0, -7.0));
    t.forward(x, two);
    EXPECT_NEAR(std::abs(two[0] - want[0]), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(two[1] - want[1]), 0.0, 1e-12);
    std::vector<double> three(3);
    const std::vector<double> back = direct_inverse(spectrum_of(n), n);
    t.inverse(spectrum_of(n), three);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(three[j], back[j], 1e-12);
}

TEST(RealFft, InPlaceUsesTheObjectsBuffers) {
    const int n = 8;
    fft::RealFft t(n);
    const std::vector<double> x = signal_of(n);
    std::copy(x.begin(), x.end(), t.samples().begin());
    t.forward_in_place();
    // Compared before the next copy, which reuses the same spectrum buffer.
    const std::vector<Complex> want = direct_forward(x);
    for (std::size_t k = 0; k < want.size(); ++k)
        EXPECT_NEAR(std::abs(t.spectrum()[k] - want[k]), 0.0, 1e-12) << k;
    const std::vector<Complex> s = spectrum_of(n);
    std::copy(s.begin(), s.end(), t.spectrum().begin());
    t.inverse_in_place();
    // Expected values come from s, since t.spectrum() has been overwritten by the inverse.
    const std::vector<double> back = direct_inverse(s, n);
    for (std::size_t j = 0; j < back.size(); ++j) EXPECT_NEAR(t.samples()[j], back[j], 1e-12) << j;
}

TEST(RealFft, NoSamplesIsAnError) {
    for (int n : {0, -3}) {
        try {
            fft::RealFft t(n);
            // Reached only when the constructor did not throw; it records the failure without
            // ending the loop, so -3 is still tried after 0.
            ADD_FAILURE() << "no error for " << n;
        } catch (const fields::Error& e) {
            // The message must quote the rejected length.
            EXPECT_NE(std::string(e.what()).find(std::to_string(n)), std::string::npos) << e.what();
        }
    }
}

}  // namespace
