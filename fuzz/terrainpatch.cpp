// Builds arbitrary bytes as a terrain cell into a patch record and draws it through a device that
// only reads what it is handed. The first eight bytes choose the level, the orientation, the
// camera and the texture modifier's mask; the rest, in a buffer of exactly its size, is the
// cell, which the terrain load would have checked whole (a cell it refuses is skipped here too).
// Every record must fit the largest pool record, and nothing may read or write past the cell,
// the record, the vertex buffer or a chunk.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_hooks.h"
#include "platform/display/textureset.h"
#include "platform/display/transcontext.h"
#include "render/terrain/terrainclip.h"
#include "render/terrain/terrainpatch.h"
#include "render/terrain/terrainrender.h"
#include "render/terrainmesh.h"

namespace {

volatile uint32_t g_sink;
TerrainScreenVertex g_buffer[kTerrainVertexBufferSize];
alignas(8) u8 g_record[8000];
TerrainPatchWork g_work;

const TerrainDevice kDevice = {
    []() -> TerrainScreenVertex* { return g_buffer; },
    []() {},
    [](u32) {},
    [](const TextureRecord*, const TerrainScreenVertex* v, u32 count, const u16* indices, u32 n) {
      if (count > kTerrainVertexBufferSize) abort();
      u32 s = 0;
      for (u32 i = 0; i < n; ++i) {
        if (indices[i] >= count) abort();
        s += v[indices[i]].diffuse;
      }
      g_sink = g_sink + s;
    }};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  static std::vector<u8> setBytes(sizeof(TextureSet) + 4 * sizeof(TextureRecord));
  static TerrainMaterial materials[kTerrainMaterials];
  static TerrainTileMap tileMaps[kTerrainTileMaps];
  if (!started) {
    Fuzz_InstallHooks();
    TerrainMesh_OnDeviceCreated();
    TerrainMesh_SetDevice(&kDevice);
    reinterpret_cast<TextureSet*>(setBytes.data())->count = 4;
    for (TerrainMaterial& m : materials)
      for (auto& l : m.layers) l[3] = l[5] = 1.0f, l[4] = l[6] = 1.0f;
    for (TerrainTileMap& t : tileMaps)
      for (u32 i = 0; i < kTerrainTileMapSize; ++i) t.values[i] = u8(i * 7);
    started = true;
  }
  if (size < 16) return 0;
  const std::vector<u8> cell(data + 8, data + size);
  if (!Terrain_LeafIsValid(cell.data(), cell.size())) return 0;

  u8 mask[32];
  std::memset(mask, data[3], sizeof mask);
  const TerrainTextureModifier modifier{u8(data[4] & 31), 1, 1.0f / 4096.0f, -16384, -16384, mask};
  TextureRecord lightTexture{};
  const TerrainPatchLightMap light{1.0f / 128.0f, 0, 0, 0, &lightTexture};
  TerrainPatchInput in{};
  in.level = 1 + data[0] % 24;
  in.orientation = data[1] & 7;
  in.cell = cell.data();
  in.textures[0] = &modifier;
  in.textureCount = data[2] & 1;
  in.lightMap = (data[2] & 2) ? &light : nullptr;
  in.textureSet = reinterpret_cast<const TextureSet*>(setBytes.data());
  in.materials = materials;
  in.tileMaps = tileMaps;
  try {
    const u32 need = TerrainPatch_Measure(in, &g_work);
    if (need == 0 || need > sizeof g_record) return 0;
    TerrainPatch_Write(in, g_work, g_record);
    TerrainPatchHeader* list[] = {reinterpret_cast<TerrainPatchHeader*>(g_record)};
    TerrainMesh_SetRenderList(list, 1);
    TransContext camera{};
    const f32 r[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    std::memcpy(camera.rotation, r, sizeof r);
    camera.position[1] = -f64(i8(data[5])) * 512.0;
    camera.position[2] = f64(i8(data[6])) * 256.0;
    camera.xScale = camera.yScale = 320;
    TerrainClipFrame frame{320, 240, 320, 320, 0, 0, 640, 480, kTerrainNearDistance, 0, 0};
    TerrainClip_DepthMapping(0.4096f, 409600.0f, 0.06f, 1.0f, &frame.depthA, &frame.depthB);
    TerrainMesh_RenderFrame(&camera, frame, 70 + data[7] % 100);
    f32 nearest = 20480;
    TerrainMesh_EstimateNearZFor(&camera, frame, &nearest);
    TerrainMesh_SetRenderList(nullptr, 0);
  } catch (const Refused&) {
  }
  return 0;
}
