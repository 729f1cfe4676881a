// Moveout alignment: delay one window trace so that its direct arrival, at a
// trial velocity, lines up with the later of the two window-end arrivals.
#pragma once

#include <span>

#include "dvel/geometry/geometry.h"

namespace dvel {

// valxx: linear interpolation of x (n samples, x[0] at time 0) at time t >= 0.
float valxx(float t, std::span<const float> x, float dt, int n);

// vshft: y(t) = x(t + s) for the n samples; samples whose source time falls
// before 0 or at/after (n - 1) * dt are 0.
void vshft(int n, std::span<const float> x, std::span<float> y, float s, float dt);

// aplyv: align trace j (its samples in x) for velocity v into y; traces at an
// angle of 88 degrees or more (or NaN) are zeroed.
void aplyv(int n, std::span<const float> x, std::span<float> y, int j, float v,
           const Geometry& geometry, float dt, const Window& window);

}  // namespace dvel
