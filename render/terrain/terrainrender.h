// The terrain mesh renderer's inside: render chunks by (texture, blend mode), the per-patch
// transform, morph, fog, culling and clipping into one vertex buffer per frame, and the device
// it draws through (the Direct3D mode's, or one a test installs).
#pragma once
#include "core/memory.h"
#include "core/types.h"
#include "render/terrain/terrainclip.h"

struct TextureRecord;
struct TransContext;
struct TerrainPatchHeader;

constexpr u32 kTerrainVertexBufferSize = 32768;
constexpr u32 kTerrainChunkTriangles = 2000;
constexpr u32 kTerrainChunkCount = 128;
constexpr u32 kTerrainChunkBuckets = 509;
constexpr u32 kTerrainBlendModes = 3;  // opaque, added, multiplied (light map)
constexpr u32 kTerrainMaxStripWords = 32768;

struct TerrainRenderChunk {
  ListNode node;
  u16 indices[3 * kTerrainChunkTriangles];
  u32 triangleCount;
  const TextureRecord* texture;
  u32 mode;
};

// What the renderer draws through. begin sets the device up for the frame's terrain and locks
// the vertex buffer, discarding its contents: null when it cannot (nothing is drawn).
struct TerrainDevice {
  TerrainScreenVertex* (*begin)();
  void (*end)();  // unlocks the buffer
  void (*setBlendMode)(u32 mode);
  void (*draw)(const TextureRecord* texture, const TerrainScreenVertex* vertices, u32 vertexCount, const u16* indices,
               u32 indexCount);
};
// Null: the Direct3D mode's device (drawn only while that mode is active).
void TerrainMesh_SetDevice(const TerrainDevice* device);

struct TerrainFrameParams {
  f32 centreX, centreY, scaleX, scaleY;
  f32 morphOffset, morphSlope;  // D and K
};
// D = trunc((V + 64) x 0.375), K = 2.6666667 / (V - 64) for the frame's view range V.
void TerrainMesh_MorphParams(i32 viewRange, f32* offset, f32* slope);

TerrainRenderChunk* TerrainMesh_AllocRenderChunk(const TextureRecord* texture, u32 mode);
u32 TerrainMesh_ChunkBucket(const TextureRecord* texture, u32 mode);
// Fatal "Unknown blendmode" past mode 2.
void TerrainMesh_SetBlendMode(u32 mode);
void TerrainMesh_RenderPatches();
// The frame's draw for a camera, its clip frame and the walk's view range (TerrainMesh_Render
// takes them from the active transform context and viewport).
void TerrainMesh_RenderFrame(const TransContext* context, const TerrainClipFrame& clip, i32 viewRange);

// Counters of the last frame drawn, for tests and benchmarks.
struct TerrainRenderStats {
  u32 patchesDrawn, patchesSkipped;
  u32 vertices;      // written to the vertex buffer, over all flushes
  u32 flushes;       // early flushes at a full chunk or buffer, besides the frame's last
  u32 dropped;       // clipped triangles that fitted nowhere
  u32 draws;
};
const TerrainRenderStats& TerrainMesh_GetStats();
