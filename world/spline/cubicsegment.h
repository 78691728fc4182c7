// One scalar cubic Hermite segment over t in [0, 1], built from its end values and end
// tangents. A spline object builds three of these per segment, one per coordinate.
#pragma once
#include "core/types.h"

// Value = c3 t^3 + c2 t^2 + c1 t + c0. The coefficients are kept in this order.
struct CubicSegment {
  f64 c1;  // linear
  f64 c0;  // constant
  f64 c3;  // cubic
  f64 c2;  // quadratic
};

// From start value p0 to end value p1 with start tangent m0 and end tangent m1.
void CubicSegment_Init(CubicSegment* segment, f64 p0, f64 p1, f64 m0, f64 m1);
f64 CubicSegment_Eval(const CubicSegment* segment, f64 t);
// d/dt of the value.
f64 CubicSegment_EvalDerivative(const CubicSegment* segment, f64 t);
