/*
 * Reports success without touching the device, so callers simply carry on.
 */
#include "platform/display/gfxcaps_stub.h"

__attribute__((weak)) HostGpuResult HostGpu_SetTextureStageLodBias(HostGpuDevice*, u32, f32) {
  return HostGpu_Ok;
}
