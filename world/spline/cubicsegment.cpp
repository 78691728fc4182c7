/*
 * Solves for the cubic whose value and slope match both given ends, so that at t = 1 the
 * coefficients sum to p1; evaluation does not clamp t.
 */
#include "world/spline/cubicsegment.h"

void CubicSegment_Init(CubicSegment* segment, f64 p0, f64 p1, f64 m0, f64 m1) {
  segment->c1 = m0;
  segment->c0 = p0;
  segment->c3 = 2.0 * p0 - 2.0 * p1 + m0 + m1;
  segment->c2 = 3.0 * p1 - 3.0 * p0 - 2.0 * m0 - m1;
}

f64 CubicSegment_Eval(const CubicSegment* segment, f64 t) {
  return segment->c3 * t * t * t + segment->c2 * t * t + segment->c1 * t + segment->c0;
}

f64 CubicSegment_EvalDerivative(const CubicSegment* segment, f64 t) {
  return 3.0 * segment->c3 * t * t + 2.0 * segment->c2 * t + segment->c1;
}
