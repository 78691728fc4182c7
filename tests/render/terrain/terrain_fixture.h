// Terrain cells made by hand, the inputs of a patch build around them, a camera looking along
// +y, and a device that records what the terrain renderer draws.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/display/textureset.h"
#include "platform/display/transcontext.h"
#include "render/terrain/terrainclip.h"
#include "render/terrain/terrainpatch.h"
#include "render/terrain/terrainrender.h"
#include "render/terrainmesh.h"

// Vertex word of fields a, b, c (24 = the centre) and selectors.
inline u32 TerrainWord(u32 a, u32 b, u32 c, u32 nearSel = 0, u32 farSel = 0, u32 parent = 0) {
  return a << 26 | b << 20 | c << 14 | nearSel << 8 | farSel << 6 | parent;
}
// Strip word: latest R, middle Q, oldest P.
inline u32 TerrainStripWord(u32 r, u32 q, u32 p, bool end) { return r | q << 8 | p << 16 | (end ? kTerrainStripEnd : 0); }

struct TerrainCellDesc {
  std::vector<u32> strips;
  std::vector<u32> base, derived;
};

inline std::vector<u8> TerrainCellBytes(const TerrainCellDesc& d) {
  std::vector<u8> out;
  auto put16 = [&](i32 v) {
    out.push_back(u8(v));
    out.push_back(u8(v >> 8));
  };
  auto put32 = [&](u32 v) {
    for (int i = 0; i < 4; ++i) out.push_back(u8(v >> (8 * i)));
  };
  put16(i32(d.strips.size()));
  put16(i32(4 * d.strips.size()));
  put16(i32(d.base.size()));
  put16(i32(d.derived.size()));
  for (u32 w : d.strips) put32(w);
  for (u32 w : d.base) put32(w);
  for (u32 w : d.derived) put32(w);
  return out;
}

// A wall in the a-c plane at field b, of n x n quads, each quad one strip of two triangles that
// faces a camera on the -y side.
inline TerrainCellDesc TerrainWallCell(u32 n, u32 step, u32 b = 24) {
  TerrainCellDesc d;
  for (u32 j = 0; j <= n; ++j)
    for (u32 i = 0; i <= n; ++i) d.base.push_back(TerrainWord(i * step, b, j * step));
  for (u32 j = 0; j < n; ++j)
    for (u32 i = 0; i < n; ++i) {
      const u32 v00 = j * (n + 1) + i, v10 = v00 + 1, v01 = v00 + n + 1, v11 = v01 + 1;
      d.strips.push_back(TerrainStripWord(v10, v01, v00, false));
      d.strips.push_back(TerrainStripWord(v11, v10, v01, true));
    }
  return d;
}

// A texture set of `count` records, with materials whose scales are 1 and tile maps of 0.
struct TerrainTestWorld {
  std::vector<u8> setBytes;
  TextureSet* set = nullptr;
  TerrainMaterial materials[kTerrainMaterials]{};
  TerrainTileMap tileMaps[kTerrainTileMaps]{};

  explicit TerrainTestWorld(u32 count = 4) {
    setBytes.assign(sizeof(TextureSet) + sizeof(TextureRecord) * count, 0);
    set = reinterpret_cast<TextureSet*>(setBytes.data());
    set->count = count;
    for (TerrainMaterial& m : materials)
      for (auto& level : m.layers) {
        level[3] = 1.0f;  // far scale
        level[5] = 1.0f;  // near scale
      }
  }
  TerrainPatchInput Input(const std::vector<u8>& cell, i32 level = 16, u32 orientation = 0) const {
    TerrainPatchInput in{};
    in.level = level;
    in.orientation = orientation;
    in.cell = cell.data();
    in.textureSet = set;
    in.materials = materials;
    in.tileMaps = tileMaps;
    return in;
  }
};

// An 8-byte aligned record built from the input; empty when the cell is refused.
struct TerrainBuiltPatch {
  std::vector<u64> storage;
  u32 size = 0;
  TerrainPatchHeader* header() { return reinterpret_cast<TerrainPatchHeader*>(storage.data()); }
};
inline TerrainBuiltPatch TerrainBuild(const TerrainPatchInput& in) {
  static TerrainPatchWork work;
  TerrainBuiltPatch p;
  p.size = TerrainPatch_Measure(in, &work);
  if (p.size == 0) return p;
  p.storage.assign((p.size + 7) / 8, 0);
  TerrainPatch_Write(in, work, p.storage.data());
  return p;
}

// Looking along +y from `at`: camera x = world x, camera y = -world z, depth = world y.
inline TransContext TerrainCamera(f64 x, f64 y, f64 z) {
  TransContext c{};
  const f32 r[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
  std::memcpy(c.rotation, r, sizeof r);
  c.position[0] = x, c.position[1] = y, c.position[2] = z;
  c.fov = c.fovY = 1.0f;
  c.xScale = c.yScale = 320.0f;
  c.centreX = 320.0f, c.centreY = 240.0f;
  c.worldFlag = 1;
  return c;
}

inline TerrainClipFrame TerrainFrame640() {
  TerrainClipFrame f{};
  f.centreX = 320, f.centreY = 240, f.scaleX = 320, f.scaleY = 320;
  f.minX = 0, f.minY = 0, f.maxX = 640, f.maxY = 480;
  f.nearDistance = kTerrainNearDistance;
  TerrainClip_DepthMapping(0.4096f, 409600.0f, 0.06f, 1.0f, &f.depthA, &f.depthB);
  return f;
}

// The recording device: its own vertex buffer, each draw kept with the blend mode it ran in.
struct TerrainDrawRecord {
  const TextureRecord* texture;
  u32 mode;
  u32 vertexCount;
  std::vector<u16> indices;
  std::vector<TerrainScreenVertex> used;  // the vertices the indices name, in index order
};
inline std::vector<TerrainDrawRecord> g_terrainDraws;
inline std::vector<TerrainScreenVertex> g_terrainBuffer(kTerrainVertexBufferSize);
inline u32 g_terrainMode = 0;
inline u32 g_terrainBegins = 0;
inline bool g_terrainLockFails = false;
inline const TerrainDevice kTerrainRecordingDevice = {
    []() -> TerrainScreenVertex* {
      ++g_terrainBegins;
      return g_terrainLockFails ? nullptr : g_terrainBuffer.data();
    },
    []() {},
    [](u32 mode) { g_terrainMode = mode; },
    [](const TextureRecord* texture, const TerrainScreenVertex* v, u32 count, const u16* indices, u32 n) {
      TerrainDrawRecord r{texture, g_terrainMode, count, std::vector<u16>(indices, indices + n), {}};
      for (u16 i : r.indices) r.used.push_back(v[i]);
      g_terrainDraws.push_back(std::move(r));
    }};

class TerrainRenderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    g_terrainDraws.clear();
    g_terrainBegins = 0;
    g_terrainLockFails = false;
    TerrainMesh_OnDeviceCreated();
    TerrainMesh_SetDevice(&kTerrainRecordingDevice);
    const f32 black[3] = {0, 0, 0};
    TerrainMesh_SetFog(black, 0);
  }
  void TearDown() override {
    TerrainMesh_SetRenderList(nullptr, 0);
    TerrainMesh_SetDevice(nullptr);
    TerrainMesh_OnDeviceReleased();
  }
  void Draw(std::vector<TerrainBuiltPatch>& patches, const TransContext& camera, i32 viewRange = 115) {
    std::vector<TerrainPatchHeader*> list;
    for (TerrainBuiltPatch& p : patches) list.push_back(p.header());
    TerrainMesh_SetRenderList(list.data(), u32(list.size()));
    TerrainMesh_RenderFrame(&camera, TerrainFrame640(), viewRange);
  }
  u32 TrianglesDrawn(u32 mode) const {
    u32 n = 0;
    for (const TerrainDrawRecord& r : g_terrainDraws)
      if (r.mode == mode) n += u32(r.indices.size() / 3);
    return n;
  }
};
