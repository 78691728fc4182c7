// The renderer's layers with the parameter types and the light-map type, over a fresh working
// folder whose "mission/" is MISSION:, with writers for light-mapped meshes and stored maps.
#pragma once
#include <filesystem>
#include <string>

#include "core/file.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/resource.h"
#include "platform/settings.h"
#include "render/objlightmaps/lightmapinfo.h"
#include "render/objlightmaps/texelmap.h"
#include "tests/render/effects/effects_fixture.h"
#include "tests/support/model_files.h"
#include "tests/support/olm_files.h"
#include "tests/support/workdir.h"
#include "world/models/mesh.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/rigiddyncubeobj.h"

// A light-mapped quad over x, y in [0, 2] (model units) whose light-map coordinates span u in
// [0, uMax] and v in [0, 1], as two triangles of part `slot`, with w x h texels per part.
inline MeshDesc LightmapQuad(f32 uMax = 1.0f, i16 w = 4, i16 h = 4, u32 parts = 1) {
  MeshDesc d;
  d.format = MeshFormat_LightMapped;
  d.stamp[0] = 2000;
  MeshRenderDesc r;
  const f32 corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (const auto& c : corners) {
    MeshVertex v;
    v.position[0] = 2.0f * c[0];
    v.position[1] = 2.0f * c[1];
    v.lightUv[0] = uMax * c[0];
    v.lightUv[1] = c[1];
    r.vertices.push_back(v);
  }
  MeshPart p;
  p.textureSlot = 0;
  p.lightMapSlot = 0;
  p.vertexCount = 4;
  p.indices = {0, 1, 2, 0, 2, 3};
  r.parts = {p};
  for (u32 i = 0; i < parts; ++i) r.lightMaps.push_back({w, h});
  d.render = r;
  return d;
}

// Downloads without a device are counted, with the texels of the last one.
inline u32 g_lightmapDownloads = 0;
inline u32 g_lightmapLastTexel = 0;
inline u32 Lightmap_RecordDownload(void* a) {
  const auto* args = static_cast<const TextureArgs*>(a);
  ++g_lightmapDownloads;
  g_lightmapLastTexel = args->pixels ? *static_cast<const u32*>(args->pixels) : 0;
  return 0;
}

class LightmapFixture : public EffectsFixture {
 protected:
  void SetUp() override {
    EffectsFixture::SetUp();
    // The active mode works on a copy of its methods: bound again, then taken up anew.
    RenderMode_Deactivate();
    RenderMode_SetMethod(D3D_GetRenderMode(), Texture_GetMethods().download, Lightmap_RecordDownload);
    RenderMode_Activate(D3D_GetRenderMode());
    g_lightmapDownloads = 0;
    ParamTypes_Init();
    ParamTypes_DefineStandard();
    EnumParamTypes_Init();
    std::filesystem::create_directories("mission/lightmaps");
    std::filesystem::create_directories("models");
    FS_SetAlias("MISSION:", "LOCAL:mission/");
    App_SetObjectLightMaps(true);
    LightmapInfo_Init();
  }
  void TearDown() override {
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) QTask_Delete(*it);
    tasks.clear();
    for (Mesh* m : meshes) Mesh_Free(m);
    LightmapInfo_Shutdown();
    EnumParamTypes_Shutdown();
    ParamTypes_UndefineStandard();
    ParamTypes_Shutdown();
    EffectsFixture::TearDown();
  }
  Mesh* LoadMesh(const std::string& name, const MeshDesc& d) {
    Bytes_WriteFile("models/" + name + ".mef", MeshFile_Write(d));
    Mesh* m = Mesh_Load(name.c_str());
    meshes.push_back(m);
    return m;
  }
  void PutMap(const std::string& file, const OlmDesc& d) {
    ASSERT_TRUE(Bytes_WriteFile("mission/lightmaps/" + file, OlmFile_Write(d)));
  }
  static OlmDesc StoredFor(i16 w = 4, i16 h = 4, u32 colour = 0xFF336699u) {
    OlmDesc d;
    d.texelIds = 7;
    d.flagged = 2;
    d.parts.push_back({w, h, std::vector<u32>(size_t(w) * h, colour)});
    return d;
  }
  // A rigid object whose model has one detail level per mesh.
  RigidDynCubeObj* Owner(std::vector<Mesh*> levels) {
    model = VirModel{};
    std::snprintf(model.name, sizeof model.name, "lmquad");
    instances.assign(levels.size(), ModelInstance{});
    for (size_t i = 0; i < levels.size(); ++i) {
      instances[i].mesh = levels[i];
      model.lod[i] = &instances[i];
    }
    model.levelCount = i16(levels.size());
    QTask* t = QTask_New(nullptr, RigidDynCubeObj_GetTypeId(), nullptr);
    tasks.push_back(t);
    auto* o = QTask_As<RigidDynCubeObj>(t);
    o->model = &model;
    return o;
  }
  LightmapInfo* Info(QTask* owner, const char* name = nullptr) {
    QTask* t = QTask_New(owner, LightmapInfo_GetTypeId(), nullptr);
    if (!owner) tasks.push_back(t);
    auto* l = QTask_As<LightmapInfo>(t);
    if (name) std::snprintf(l->name, sizeof l->name, "%s", name);
    return l;
  }
  void Apply(LightmapInfo* l) { QTask_Call(&l->task, ParamEvent_LevelLoaded(), nullptr); }

  WorkDir dir{"tolvar_lightmaps"};
  std::vector<QTask*> tasks;
  std::vector<Mesh*> meshes;
  VirModel model{};
  std::vector<ModelInstance> instances;
};
