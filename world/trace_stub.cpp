/*
 * Answers every vertical trace with a miss: no task, and the segment's end as the hit point.
 */
#include "world/trace_stub.h"

void DynCubeTree_TraceVertical(World*, TraceResult* results, const Vec3d* starts, i32 count,
                               const f64* lengths, u8, void*, u32) {
  for (i32 i = 0; i < count; ++i) {
    results[i].task = nullptr;
    results[i].hit = 0;
    results[i].hitPoint = starts[i];
    results[i].hitPoint.z += lengths[i];
  }
}
