// Two level objects that reach the display driver: GFXCapsViewer answers the level's
// information request with the active render mode's capability report, and MipMapControl
// carries a level's mip-map settings and applies its level-of-detail bias to texture stage 0
// of the Direct3D device once the level has loaded.
#pragma once
#include "core/task.h"
#include "core/types.h"

constexpr u32 kGFXCapsBufferSize = 10000;

struct MipMapControl {
  QTask task;
  f32 lodBias;      // written to texture stage 0
  f32 secondValue;  // declared and stored, not applied
  i32 mipMode;      // GR_MIPMAP_*; stored, not applied
  u8 enabled;       // declared and stored, not applied
};

void GFXCapsViewer_Init();
void GFXCapsViewer_Shutdown();
u16 GFXCapsViewer_GetType();

void MipMapControl_Init();
void MipMapControl_Shutdown();
u16 MipMapControl_GetType();
