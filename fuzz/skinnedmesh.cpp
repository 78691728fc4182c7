// Skinned meshes from a recipe: the input chooses a bone mesh's vertices (positions, weights,
// bones, the targets of extra influence records), its part's indices and a collision set whose
// vertices name bones, all within and beyond their limits, and may flip one byte of the written
// file. A mesh the loader accepts is skinned weighted and single-bone against a skeleton of
// four bones in a pose of its animation, and is traced and sight-tested as a body in a world:
// nothing may read outside the mesh or the skeleton.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "core/file.h"
#include "core/rendermode.h"
#include "core/resource.h"
#include "core/task.h"
#include "fuzz/fuzz_hooks.h"
#include "fuzz/fuzz_texture_mode.h"
#include "render/bonerender.h"
#include "world/areagrid.h"
#include "world/bones/boneanim.h"
#include "world/bones/boneblend.h"
#include "world/bones/bonedyncubeobj.h"
#include "world/bones/boneobj.h"
#include "world/bones/boneplay.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/models/mesh.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/qobj.h"
#include "world/trace.h"
#include "world/world.h"

// The file writers of the tests (plain code without the test framework).
#include "tests/support/bone_files.cpp"
#include "tests/support/bytes.cpp"
#include "tests/support/model_files.cpp"

namespace {

constexpr u32 kHierarchy = 3;
constexpr u32 kBones = 4;

World* g_world = nullptr;
Bytes g_bones;

bool Setup() {
  Fuzz_InstallHooks();
  fuzz_texture_mode::Install();
  Models_Init();
  Models_SetPath("LOCAL:");
  const i32 mode = RenderMode_GetActive();
  RenderMode_SetMethod(mode, Models_GetLoadModelMethod(), fuzz_texture_mode::Nothing);
  RenderMode_SetMethod(mode, Models_GetUnloadModelMethod(), fuzz_texture_mode::Nothing);
  QTask_Init();
  QObj_DefineType();
  DynCubeObj_DefineType();
  DynCubeTree_InitEvents();
  AreaGrid_Init();
  BoneObj_Init();
  BoneObj_SetTickRate(30.0f);
  BoneDynCubeObj_DefineType();
  g_world = World_Create(1 << 20);
  World_SetCurrent(g_world);
  // A root with a chain of two bones and a branch, and one animation that turns them.
  BoneFile f;
  f.type = kHierarchy;
  f.parents = {-1, 0, 1, 0};
  f.offsets = {{0, 0, 4096}, {0, 0, 1000}, {800, 0, 0}, {0, 900, 0}};
  BoneFileAnim a;
  a.length = 4800;
  a.rotations.resize(kBones);
  for (u32 b = 0; b < kBones; ++b)
    a.rotations[b] = {BoneFile_AxisKey(1, 0, 0, 0, 0), BoneFile_AxisKey(0, 1, 0, 0.5f * (f32)(b + 1), 4800)};
  f.anims = {a};
  g_bones = BoneFileWriter_Build(f);
  Resource_AddMemory("anims/fuzz.iff", (u32)g_bones.size(), g_bones.data());
  BoneAnim_LoadFile("anims/fuzz.iff");
  Resource_Remove("anims/fuzz.iff");
  return true;
}

struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  uint8_t Byte() { return p < end ? *p++ : 0; }
  f32 Real() { return (f32)((int)Byte() - 128) * 64.0f; }
};

// Bones and targets mostly in range, now and then one past it or far beyond.
u16 Index(Reader& r, u32 count) {
  const uint8_t b = r.Byte();
  if (b == 255) return 0xFFFF;
  return (u16)(b % (count + 1));
}

MeshDesc Recipe(Reader& r) {
  MeshDesc d;
  d.format = MeshFormat_Bone;
  d.modelRadius = 8192;
  d.sphereRadius = 8192;
  MeshRenderDesc render;
  const u32 vertices = 1 + r.Byte() % 40, extras = r.Byte() % 20;
  for (u32 i = 0; i < vertices + extras; ++i) {
    MeshVertex v;
    for (f32& c : v.position) c = r.Real();
    v.normal[2] = 1;
    v.weight = (f32)r.Byte() / 128.0f;
    v.bone = Index(r, kBones);
    v.target = i < vertices ? 0 : Index(r, vertices);
    (i < vertices ? render.vertices : render.extras).push_back(v);
  }
  MeshPart part;
  part.vertexCount = (u16)vertices;
  const u32 indices = 3 * (r.Byte() % 20);
  for (u32 i = 0; i < indices; ++i) part.indices.push_back(Index(r, vertices - 1));
  render.parts.push_back(part);
  d.render = render;
  if (r.Byte() & 1) {
    MeshCollisionSet s;
    const u32 points = r.Byte() % 30, triangles = r.Byte() % 20;
    for (u32 i = 0; i < points; ++i) {
      s.vertices.push_back({r.Real(), r.Real(), r.Real()});
      s.vertexWords.push_back(Index(r, kBones));
    }
    for (u32 i = 0; i < triangles; ++i)
      s.triangles.push_back({{Index(r, points), Index(r, points), Index(r, points)}, (u16)(r.Byte() % 2)});
    s.surfaces.push_back({-1, (u16)(r.Byte() & 1 ? 0xFFFF : 1)});
    d.collision = {s};
  }
  return d;
}

void Exercise(Mesh* mesh, Reader& r) {
  ModelInstance instance{};
  instance.mesh = mesh;
  VirModel model{};
  model.lod[0] = &instance;
  model.levelCount = 1;
  QTask* t = QTask_New(nullptr, BoneDynCubeObj_GetTypeId(), nullptr);
  auto* o = BoneDynCubeObj_Of(t);
  DynCubeObj_Init(t);
  BoneDynCubeObj_Init(g_world, o, (i16)kHierarchy, &model);
  BoneObj_PlayAnimNow(&o->bones, 0, 0, 0);
  BoneObj_SetAnimTime(&o->bones, 0, (f32)r.Byte() * 18.0f);
  BoneObj_EvaluatePose(&o->orientation, &o->bones);
  std::vector<D3DModelVertex> out(mesh->render.vertexCount + 1);
  BoneMesh_SkinInto(out.data(), mesh, &o->bones, 0);
  BoneMesh_SkinInto(out.data(), mesh, &o->bones, 1);
  const Vec3d at{0, 0, 0};
  DynCubeTree_Insert(g_world, &o->dyn, &at, 16384, kDynCubeCategoryObject);
  for (int i = 0; i < 2; ++i) {
    const Vec3d from{r.Real() * 4, r.Real() * 4, r.Real() * 4}, to{r.Real() * 4, r.Real() * 4, r.Real() * 4};
    TraceResult result{};
    result.hitPoint = to;
    DynCubeTree_TraceSegments(g_world, &result, &from, &to, 1, kTraceNoFilter, nullptr, ~kTraceMaskTerrain);
    SightQuery q{};
    q.visibility = 1;
    q.from = &from;
    q.to = &to;
    q.filterEvent = -1;
    q.world = g_world;
    QTask_Call(t, QTaskEvent_HitSegment, &q);
  }
  DynCubeTree_Remove(g_world, &o->dyn);
  BoneDynCubeObj_DestroyBones(o);
  QTask_Delete(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  Reader r{data, data + size};
  Bytes file;
  try {
    file = MeshFile_Write(Recipe(r));
  } catch (const std::exception&) {
    return 0;  // a recipe the writer cannot lay out
  }
  // One byte of the file may be flipped, to meet the loader's checks from inside.
  if (r.Byte() & 1) {
    const u32 at = ((u32)r.Byte() << 8 | r.Byte()) % (u32)file.size();
    file[at] ^= (u8)(r.Byte() | 1);
  }
  // An exact-size heap copy, so that any read past the file is caught.
  auto* image = static_cast<uint8_t*>(std::malloc(file.size()));
  std::memcpy(image, file.data(), file.size());
  const char* name = "LOCAL:models/fuzz.mef";
  Resource_AddMemory(name, (u32)file.size(), image);
  try {
    Mesh* m = Mesh_Load("fuzz");
    if (Mesh_GetFormat(m) == MeshFormat_Bone) Exercise(m, r);
    Mesh_Free(m);
  } catch (const Refused&) {
  }
  Resource_Remove(name);
  std::free(image);
  return 0;
}
