// Falling rain streaks or drifting snow flakes around the camera. One set of at most 80
// particles lives in a tile-sized box (C x C across, 24576 units high); the box is repeated
// over a 9 x 9 field of tiles around the camera and three stacked layers, each tile cut off
// at the ground below it, which the task learns by vertical traces into the world. The ground
// cells form a 12 x 12 ring of world cells stored four times (rows r and r + 12, columns c and
// c + 12), so that the 10 x 10 window around the camera reads without wrapping; as the camera
// moves only the cells it crossed are traced again.
//
// The task sits in the world's main draw list; it draws only in the Direct3D mode, one sorted
// entry per tile. Its vertex block is built every frame from the particles, one region per
// particle group, and replayed in every tile and layer above the ground.
#pragma once
#include "core/math.h"
#include "core/types.h"
#include "platform/display/d3d.h"
#include "world/dyncubeobj.h"
#include "world/world.h"

struct TextureRecord;

constexpr f32 kRainTile = 10895.36f;  // C
constexpr f32 kRainLayer = 24576.0f;
constexpr f32 kRainSpacing = 307.2f;
constexpr f32 kRainFallSpeed = 2048.0f;
constexpr f32 kRainSnowSpeed = 204.8f;
constexpr f32 kRainDrift = 136.53334f;
constexpr f32 kRainFadeStep = 1.0f / 60.0f;
constexpr f32 kRainStreak = 2048.0f;
constexpr f32 kRainFlake = 81.92f;
constexpr u32 kRainParticles = 80;
constexpr u32 kRainGroups = 4;
constexpr u32 kRainRing = 12;
constexpr u32 kRainCells = 2 * kRainRing;  // rows and columns of the stored ring
constexpr u32 kRainWindow = 10;
constexpr u32 kRainVertices = 1920;
constexpr u32 kRainRegion = kRainVertices / kRainGroups;
constexpr u32 kRainFullBudget = 10000;
constexpr u32 kRainCellValid = 0x20;
constexpr u32 kRainCellInvalid = 0x1F;
constexpr f64 kRainStack = 73728.0;  // three layers
constexpr f64 kRainBaseOffset = 36864.0;
constexpr u32 kRainTraceMask = 0xc8000000u;

struct Rain_Particle {
  f32 x, y, z;  // inside the tile box
  i32 timer;    // ticks until new drifts (snow)
  f32 driftX, driftY;
  u32 group;  // 0..3
};

struct Rain_Cell {
  f64 x, y;  // world
  f64 groundZ;
  f32 depth;  // camera depth, each frame
  u32 flags;  // 0x20 valid; outside: 1 left, 2 top, 4 right, 8 bottom, 0x10 behind
};

struct Rain_Heights {
  i32 count;
  f32 heights[kRainParticles];
};

struct Rain {
  DynCubeObj base;
  World* world;
  Rain_Heights groups[kRainGroups];
  Rain_Particle particles[kRainParticles];
  i32 particleCount;
  Rain_Cell cells[kRainCells][kRainCells];
  i32 ringX, ringY;
  f32 accumulator;
  u32 snow;
  TextureRecord* texture;
  f32 worldMatrix[16];  // rows; the fourth (the tile's translation, 1.0) per tile
  f64 traceLength;
  f64 startHeight;
  f32 fade;
  u8 active;
  u8 cellsReady;
  f64 lastCamera[3];
  u32 dropColour;
  D3DLitVertex* vertices;  // kRainVertices, one region of kRainRegion per group
  u32 regionFill[kRainGroups];
};

// What the last frames did, for the performance checks.
struct RainStats {
  u32 traced;     // cells traced by the last cell update
  u32 tiles;      // sorted entries queued by the last draw
  u32 drawCalls;  // tile layers drawn since the last reset
  u32 drawn;      // particles drawn since the last reset
};

void Rain_Init();
void Rain_Shutdown();
u16 Rain_GetTypeId();
Rain* Rain_Create(World* world, TextureRecord* texture, u32 rainFlag, f64 startHeight, f64 depthBelow);
void Rain_Delete(Rain* rain, World* world);
Rain* Rain_GetCurrent();
void Rain_SetActive(Rain* rain, u8 on);
void Rain_SetAlpha(Rain* rain, f32 alpha);
void Rain_Update(Rain* rain);
void Rain_OnDeviceRestored();

// The steps of a draw, in order (Rain_OnDraw runs them for the active camera).
void Rain_UpdateCells(Rain* rain);
void Rain_QueueTiles(Rain* rain);
// The SortRender callback of one tile.
void Rain_DrawTile(void* data);

RainStats* Rain_GetStats();
