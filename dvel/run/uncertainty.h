// The velocity uncertainty of one frequency.
#pragma once

#include <span>

namespace dvel {

// velocity_uncertainty: the standard error of the slope of a least-squares
// line of arrival time against depth over the window traces, carried over to
// velocity, with the larger of the shift spread and one sample interval as
// the time error.
//
// Input:  depth   the window traces' depths, trace itr1 first (n entries).
//         shifts  their residual time shifts, s (n entries).
//         tbar    the average shift, s; vel the refined velocity, m/s.
//         svar    the shift spread, s; dt the sample interval, s.
// Output: the uncertainty, m/s.
// Notes:  Single precision in this order and grouping:
//           t_i = (shift_i - tbar) + z_i / vel
//           Sz = sum z_i, Szz = sum z_i^2, St = sum t_i, Szt = sum z_i t_i
//           A = (n Szz - Sz Sz)^3 n,  B = (Sz St - n Szt)^4
//           verr = sqrt(A) / sqrt(B) * s,  s = dt when dt > svar, else svar
//         (the powers by repeated multiplication). Long or deep windows
//         overflow A or B in single precision (600 traces over 6 km do):
//         where A, B or either root is not finite or is zero, the same
//         formula is evaluated in double precision from the same inputs and
//         the result rounded to single precision. Every other value is the
//         single-precision one, to the bit.
float velocity_uncertainty(std::span<const float> depth, std::span<const float> shifts, float tbar, float vel,
                           float svar, float dt);

}  // namespace dvel
