// Glows: a per-frame collection of screen-space glows that a GlowTask, a child of a view, turns
// into primitives on the view's layer 0 after the world has been drawn. Each glow holds one of
// ten depth-block records for its frame; a glow added while all ten are taken is dropped.
#pragma once
#include "core/task.h"
#include "core/types.h"
#include "platform/display/viewport.h"

constexpr u32 kGlowBlocks = 10;
constexpr u32 kGlowBlockSide = 32;  // depth samples around a glow
constexpr u32 kGlowDirections = 16;

struct GlowDepthBlock {
  f32 depth[kGlowBlockSide * kGlowBlockSide];
};

struct GlowInstance {
  const void* definition;
  f32 x, y;  // pixels
  f32 red, green, blue;
  GlowDepthBlock* depthBlock;
};

struct GlowInstancePrimitive {
  PrimitiveRecord header;  // method "GlowInstancePrimitive"
  GlowInstance glow;
};

void Glow_Init();
void Glow_Shutdown();
i32 Glow_GetReadBufferPrimitive();
i32 Glow_GetInstancePrimitive();

// Adds a glow to this frame's collection; false when it was dropped.
bool Glow_Add(const void* definition, f32 x, f32 y, f32 red, f32 green, f32 blue);
u32 Glow_GetCount();
// A cell is set when its distance from (16, 16) is less than 16; row-major, 32 x 32.
const u8* Glow_GetDiscMask();
// Unit directions at steps of 22.5 degrees, scaled by 1 / cos(11.25 degrees), so that the
// polygon they span encloses the unit circle.
const f32 (*Glow_GetDirections())[2];

void GlowTask_Init();
void GlowTask_Shutdown();
u16 GlowTask_GetTypeId();
// A new GlowTask, the last child of the parent.
QTask* Glow_Create(QTask* parent);
// Queues the collected glows on layer 0 of the active viewport in collection order, then empties
// the collection. The GlowTask's draw does this.
void GlowTask_QueueInstances();
