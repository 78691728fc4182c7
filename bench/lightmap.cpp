// One light-map computation of the demo wall (content/missions/demo/models/wall.mesh: four
// metres by two, a quarter thick, its two faces each a light map of 32 x 16 texels) under
// the demo's sun: the light's collection through its 1000 x 1000 item buffer with a line of
// sight per visible cell, the shooting and the texels written. The counter "texels" is the
// texels computed per second (both faces: 1024 a computation).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "app/startup.h"
#include "core/file.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/task.h"
#include "platform/settings.h"
#include "render/lights_dirlight.h"
#include "render/objlightmaps/lightbake.h"
#include "render/objlightmaps/lightmapinfo.h"
#include "tests/support/bytes.h"
#include "tests/support/model_files.h"
#include "tests/support/workdir.h"
#include "world/models/mesh.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/rigiddyncubeobj.h"
#include "world/world.h"

namespace {

constexpr f32 M = 4096.0f;

// The wall as its source describes it: the face towards -y (light map 0), then the one
// towards +y (light map 1), counter-clockwise seen from outside.
MeshDesc DemoWall() {
  MeshDesc d;
  d.format = MeshFormat_LightMapped;
  d.sphereCentre[2] = 1.0f * M;
  d.sphereRadius = std::sqrt(4.0f + 1.0f + 0.125f * 0.125f) * M;
  MeshRenderDesc r;
  const f32 faces[2][4][3] = {{{-2, -0.125f, 0}, {2, -0.125f, 0}, {2, -0.125f, 2}, {-2, -0.125f, 2}},
                              {{2, 0.125f, 0}, {-2, 0.125f, 0}, {-2, 0.125f, 2}, {2, 0.125f, 2}}};
  const f32 lightUv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  for (u16 f = 0; f < 2; ++f) {
    MeshPart p;
    p.lightMapSlot = f;
    p.firstVertex = u16(4 * f);
    p.vertexCount = 4;
    p.indices = {0, 1, 2, 0, 2, 3};
    for (int k = 0; k < 4; ++k) {
      MeshVertex v;
      for (int a = 0; a < 3; ++a) v.position[a] = faces[f][k][a] * M;
      v.normal[1] = f == 0 ? -1.0f : 1.0f;
      v.lightUv[0] = lightUv[k][0];
      v.lightUv[1] = lightUv[k][1];
      r.vertices.push_back(v);
    }
    r.parts.push_back(p);
    r.lightMaps.push_back({32, 16});
  }
  d.render = r;
  return d;
}

void BM_DemoWallLightMap(benchmark::State& state) {
  WorkDir dir("tolvar_bench_lightmap");
  EngineLayer3_Init();
  World* world = World_Create(512);
  World_SetCurrent(world);
  ParamTypes_Init();
  ParamTypes_DefineStandard();
  EnumParamTypes_Init();
  Dirlight_Init();
  LightmapInfo_Init();
  App_SetObjectLightMaps(true);
  std::filesystem::create_directories("models");
  Bytes_WriteFile("models/wall.mef", MeshFile_Write(DemoWall()));
  Mesh* mesh = Mesh_Load("wall");
  VirModel model{};
  ModelInstance instance{};
  instance.mesh = mesh;
  model.lod[0] = &instance;
  model.levelCount = 1;
  QTask* wall = QTask_New(nullptr, RigidDynCubeObj_GetTypeId(), nullptr);
  auto* o = QTask_As<RigidDynCubeObj>(wall);
  o->model = &model;
  Mat3_Identity(o->orientation);
  o->dyn.qobj.position = {0, 20480, 0};
  // The demo's sun: its keyframe's two angles, colour and second colour.
  auto* sun = QTask_As<Dirlight>(QTask_New(nullptr, Dirlight_GetTypeId(), nullptr));
  Mat3 turn;
  Mat3_FromAngles(turn, 0.0f, 6.2831853f - 0.6f, 6.2831853f + 0.9f);
  sun->direction = Mat3_Column(turn, 0);
  sun->colour = {1.0f, 0.95f, 0.8f};
  sun->colour2 = {0.3f, 0.3f, 0.35f};
  auto* info = QTask_As<LightmapInfo>(QTask_New(wall, LightmapInfo_GetTypeId(), nullptr));
  QTask_Call(&info->task, ParamEvent_LevelLoaded(), nullptr);
  u64 texels = 0;
  for (auto _ : state) {
    LightList_Free(static_cast<LightList*>(info->lightList));
    info->lightList = LightmapBake_BuildLightLists(&info->task);
    LightmapBake_Iterate(&info->task, 1);
    texels += 2 * 32 * 16;
  }
  state.counters["texels"] = benchmark::Counter(f64(texels), benchmark::Counter::kIsRate);
  QTask_Delete(&sun->task);
  QTask_Delete(wall);
  Mesh_Free(mesh);
  LightmapInfo_Shutdown();
  Dirlight_Shutdown();
  EnumParamTypes_Shutdown();
  ParamTypes_UndefineStandard();
  ParamTypes_Shutdown();
  World_SetCurrent(nullptr);
  World_Destroy(world);
  EngineLayer3_Shutdown();
}
BENCHMARK(BM_DemoWallLightMap)->Unit(benchmark::kMillisecond);

}  // namespace
