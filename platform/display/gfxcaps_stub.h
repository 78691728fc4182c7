// Least body of the host device's texture stage state: the host layer has no texture stage
// states yet. Weak, so that the real host function replaces it when it links in.
#pragma once
#include "platform/host/gpu.h"

// Sets texture stage `stage`'s mip-map level-of-detail bias (the least body stores nothing).
HostGpuResult HostGpu_SetTextureStageLodBias(HostGpuDevice* device, u32 stage, f32 bias);
