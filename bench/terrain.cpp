// The terrain, measured against the same terrain as one plain vertex buffer, in one run:
// - patch build: every cell of a 256 x 256 metre terrain of hills (the leaves and the coarser
//   nodes above them) decoded and written into its patch record ("PatchBuild"), against the
//   same cells decoded into one plain array of positions and texture coordinates
//   ("PlainBuild");
// - a frame at 640 x 480 on Mesa's offscreen OpenGL: the terrain files loaded into a scene and
//   drawn the way the game draws it, walk, patch records and all ("EngineFrame"), against the
//   leaves' triangles in one vertex buffer drawn by one call with the states set once
//   ("PlainFrame").
// Every frame clears, presents and waits for the device. The ratios are the engine's time over
// the plain one.
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "render/terrain/terrainpatch.h"
#include "render/terrainmesh.h"
#include "tests/support/scene_gl.h"
#include "tests/support/terrain_build.h"
#include "world/terrain.h"

namespace {

constexpr u32 kWidth = 640, kHeight = 480;
constexpr f64 kMetre = 4096.0;

TextureImage Grass() {
  TextureImage t = TextureImage_Make(3, 16, 16, 4, [](u32 x, u32 y) { return ((x * 7 + y * 13) % 5) < 2 ? 0xff3c8a2cu : 0xff4f9c36u; });
  return t;
}

TerrainBuildDesc Hills() {
  TerrainBuildDesc d;
  d.cellsX = d.cellsY = 32;
  d.cornerX = -16 * 32768, d.cornerY = -4 * 32768;
  d.base = 0;
  d.hills = {{30, 60, 28, 8}, {-35, 80, 32, 9.5}, {5, 150, 40, 9}, {-90, 30, 25, 5}, {80, 170, 30, 7}};
  d.textures = {Grass()};
  d.materials = {{0, 4, 24, 0}};
  return d;
}

const TerrainBuildFiles& Files() {
  static const TerrainBuildFiles f = TerrainBuild_Make(Hills());
  return f;
}

u32 Rd32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// One cell's triangles as plain vertices: position (world units, relative to the terrain's
// origin) and texture coordinates, 20 bytes each.
void PlainCell(const u8* cell, i32 depth, const std::array<i64, 3>& c, std::vector<f32>* out) {
  const u32 strips = u32(cell[0] | cell[1] << 8), offset = u32(cell[2] | cell[3] << 8);
  const u8* words = cell + 8 + offset;
  const f64 unit = std::ldexp(1.0, 30 - depth) / 24.0;
  for (u32 s = 0; s < strips; ++s)
    for (int k = 0; k < 3; ++k) {
      const u32 w = Rd32(words + 4 * cell[8 + 4 * s + k]);
      const f32 x = f32(f64(c[0]) + (i32((w >> 26) & 63) - 24) * unit);
      const f32 y = f32(f64(c[1]) + (i32((w >> 20) & 63) - 24) * unit);
      const f32 z = f32(f64(c[2]) + (i32((w >> 14) & 63) - 24) * unit);
      out->insert(out->end(), {x, y, z, x / f32(4 * kMetre), y / f32(4 * kMetre)});
    }
}

void BM_PatchBuild(benchmark::State& state) {
  const TerrainBuildFiles& f = Files();
  static TerrainPatchWork work;
  TerrainMaterial materials[kTerrainMaterials]{};
  TerrainTileMap tileMaps[kTerrainTileMaps]{};
  for (auto& level : materials[0].layers) level[3] = level[5] = 1;
  std::vector<u64> record(kTerrainPoolRecordSizes[2] / 8);
  u64 bytes = 0;
  for (auto _ : state) {
    for (const TerrainBuildCell& c : f.cellList) {
      TerrainPatchInput in{};
      for (int a = 0; a < 3; ++a) in.centre[a] = f64(c.centre[a]);
      in.level = c.depth;
      in.cell = f.cmd.data() + c.offset;
      in.materials = materials;
      in.tileMaps = tileMaps;
      const u32 size = TerrainPatch_Measure(in, &work);
      if (size == 0 || size > record.size() * 8) continue;
      TerrainPatch_Write(in, work, record.data());
      bytes += size;
    }
    benchmark::DoNotOptimize(record.data());
  }
  state.counters["cells"] = f64(f.cellList.size());
  state.counters["per_cell"] = benchmark::Counter(f64(f.cellList.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                                          benchmark::Counter::kInvert);
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_PatchBuild)->Unit(benchmark::kMicrosecond);

void BM_PlainBuild(benchmark::State& state) {
  const TerrainBuildFiles& f = Files();
  std::vector<f32> vertices;
  for (auto _ : state) {
    vertices.clear();
    for (const TerrainBuildCell& c : f.cellList) PlainCell(f.cmd.data() + c.offset, c.depth, c.centre, &vertices);
    benchmark::DoNotOptimize(vertices.data());
  }
  state.counters["cells"] = f64(f.cellList.size());
  state.counters["per_cell"] = benchmark::Counter(f64(f.cellList.size()), benchmark::Counter::kIsIterationInvariantRate |
                                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlainBuild)->Unit(benchmark::kMicrosecond);

// The view of both frames: 1.6 metres over the meadow two metres south of the origin,
// looking along +y.
constexpr f64 kEye[3] = {0, -2 * kMetre, 1.6 * kMetre};

void BM_EngineFrame(benchmark::State& state) {
  Scene scene;
  std::string failed = scene.Start("offscreen", kWidth, kHeight);
  if (failed.empty() && !Files().error.empty()) failed = Files().error;
  if (!failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  std::filesystem::create_directories("terrain");
  TerrainBuild_Write(Files(), "terrain/terrain");
  Terrain_LoadTextures(scene.world(), "LOCAL:terrain/terrain");
  Terrain_Load(scene.world(), "LOCAL:terrain/terrain");
  Mat3 look{};
  look.m[0][0] = 1, look.m[1][2] = 1, look.m[2][1] = -1;  // columns: right, screen down, forward
  scene.Camera({kEye[0], kEye[1], kEye[2]}, 1.0f, &look);
  scene.ClearColour(0x8090b0);
  scene.Frame();
  scene.Finish();
  for (auto _ : state) {
    scene.Frame();
    scene.Finish();
  }
  u32 patches = 0;
  TerrainMesh_GetRenderList(&patches);
  state.counters["patches"] = patches;
  scene.Stop();
}
BENCHMARK(BM_EngineFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_PlainFrame(benchmark::State& state) {
  Scene scene;
  const std::string failed = scene.Start("offscreen", kWidth, kHeight);
  if (!failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  const TerrainBuildFiles& f = Files();
  std::vector<f32> vertices;
  for (const TerrainBuildCell& c : f.cellList)
    if (c.depth == 16) PlainCell(f.cmd.data() + c.offset, c.depth, c.centre, &vertices);
  // Metres around the eye; OpenGL's eye looks along -z with y up.
  for (size_t i = 0; i < vertices.size(); i += 5)
    for (int a = 0; a < 3; ++a) vertices[i + a] = f32((vertices[i + a] - kEye[a]) / kMetre);
  glViewport(0, 0, kWidth, kHeight);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-0.1, 0.1, -0.075, 0.075, 0.1, 1000);
  glMatrixMode(GL_MODELVIEW);
  const f32 view[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};  // (x, y, z) -> (x, z, -y)
  glLoadMatrixf(view);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CCW);
  glDisable(GL_LIGHTING);
  glDisable(GL_BLEND);
  std::vector<u32> texels(16 * 16);
  for (u32 i = 0; i < texels.size(); ++i) texels[i] = ((i % 16) * 7 + (i / 16) * 13) % 5 < 2 ? 0xff2c8a3cu : 0xff369c4fu;
  GLuint texture = 0, buffer = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glEnable(GL_TEXTURE_2D);
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * 4), vertices.data(), GL_STATIC_DRAW);
  glEnableClientState(GL_VERTEX_ARRAY);
  glVertexPointer(3, GL_FLOAT, 20, nullptr);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glTexCoordPointer(2, GL_FLOAT, 20, reinterpret_cast<const void*>(12));
  glColor4f(1, 1, 1, 1);
  glClearColor(0.5f, 0.56f, 0.69f, 1);
  const GLsizei count = GLsizei(vertices.size() / 5);
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLES, 0, count);
    SDL_GL_SwapWindow(SDL_GL_GetCurrentWindow());
    glFinish();
  }
  state.counters["triangles"] = f64(count / 3);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDeleteBuffers(1, &buffer);
  glDeleteTextures(1, &texture);
  scene.Stop();
}
BENCHMARK(BM_PlainFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
