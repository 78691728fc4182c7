// A world with the bone object types, a two-bone skeleton (root 0, arm 1) of hierarchy type 5,
// and skinned meshes built from triangles in the frames of their bones.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/kxff.h"
#include "core/resource.h"
#include "platform/localfile.h"
#include "tests/support/bone_files.h"
#include "tests/support/bytes.h"
#include "tests/support/model_files.h"
#include "tests/world/world_fixture.h"
#include "world/bones/boneanim.h"
#include "world/bones/boneblend.h"
#include "world/bones/bonedyncubeobj.h"
#include "world/bones/boneobj.h"
#include "world/magicobj.h"
#include "world/models/mesh.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/rigiddyncubeobj.h"
#include "world/trace.h"

// Builds collision-only skinned meshes as in-memory chunk files and sets up a world in which
// bodies using them can be traced. Triangles gathered in a SkinMesh are serialised by
// SkinMeshFile, wrapped by SkinModel as a one-level model, and placed in the world by Body. SetUp
// registers the object types and loads the skeleton, which must happen before a body is created. A
// SkinModel has to outlive the bodies made from it, since they are given a pointer to its model.
struct SkinVertex {
  f32 x, y, z;
  u32 bone;
};
struct SkinTriangle {
  u16 a, b, c;
  u16 material = 0xffff;  // a material id, or 0xffff for none
};
struct SkinMesh {
  u32 format = MeshFormat_Bone;
  u32 reserved40 = 0;
  f32 radius = 8;
  std::vector<SkinVertex> vertices;
  std::vector<SkinTriangle> triangles;
};

// One collision set (no sphere tree), one surface per triangle.
inline Bytes SkinMeshFile(const SkinMesh& m) {
  MeshDesc desc;
  desc.format = m.format;
  desc.reserved40 = m.reserved40;
  desc.modelRadius = m.radius;
  ByteWriter cmsh, cfce, cvtx, cmat, csph;
  cmsh.U32((u32)m.triangles.size()).U32((u32)m.vertices.size()).U32(0).U32(0).Zeros(16).Zeros(32);
  for (const SkinVertex& v : m.vertices) cvtx.F32(v.x).F32(v.y).F32(v.z).U32(v.bone);
  for (size_t i = 0; i < m.triangles.size(); ++i) {
    const SkinTriangle& t = m.triangles[i];
    // The fourth value is the triangle's own index, which pairs face i with the CMAT record i
    // written in the same pass. Both chunks must keep this order or faces would take another
    // triangle's material.
    cfce.U16(t.a).U16(t.b).U16(t.c).U16((u16)i);
    cmat.U16(0).U16(0xffff).U32(0).U16(t.material).U16(0);
  }
  std::vector<KxffChunk> chunks = MeshFile_Chunks(desc);
  chunks.push_back(KxffWriter_Leaf(kMeshChunkCMSH, cmsh.Take()));
  chunks.push_back(KxffWriter_Leaf(kMeshChunkCVTX, cvtx.Take()));
  chunks.push_back(KxffWriter_Leaf(kMeshChunkCFCE, cfce.Take()));
  chunks.push_back(KxffWriter_Leaf(kMeshChunkCMAT, cmat.Take()));
  chunks.push_back(KxffWriter_Leaf(kMeshChunkCSPH, csph.Take()));
  return MeshFile_Build(chunks);
}

// A square of two triangles in the plane x = at of bone `bone`, y and z in [-1, 1]; its front
// faces -x (the winding the rigid walls use).
inline void AddSquare(SkinMesh& m, f32 at, u32 bone, u16 material = 0xffff, bool flip = false) {
  // Indices are relative to the vertices already present, so squares can be added one after
  // another. For a second square b is 4, giving triangles 4,5,6 and 5,7,6; with flip they become
  // 4,6,5 and 5,6,7, which turns the front to +x.
  const u16 b = (u16)m.vertices.size();
  for (auto [y, z] : std::array<std::array<f32, 2>, 4>{{{-1, -1}, {-1, 1}, {1, -1}, {1, 1}}})
    m.vertices.push_back({at, y, z, bone});
  const u16 tris[2][3] = {{0, 1, 2}, {1, 3, 2}};
  for (auto& t : tris)
    m.triangles.push_back({(u16)(b + t[0]), (u16)(b + (flip ? t[2] : t[1])), (u16)(b + (flip ? t[1] : t[2])), material});
}

// A model over an in-memory mesh image.
struct SkinModel {
  // The mesh, instance and model point at each other inside this struct, so it must stay where it
  // was constructed: a copy would still refer to the first one's members.
  Bytes image;
  Mesh mesh{};
  ModelInstance instance{};
  VirModel model{};
  explicit SkinModel(Bytes file) : image(std::move(file)) {
    EXPECT_TRUE(Chunk_Validate(image.data(), image.size()));
    mesh.image = image.data();
    mesh.imageSize = (u32)image.size();
    MeshPayload header = Mesh_FindPayload(&mesh, kMeshChunkMESH);
    mesh.mesh = header.data;
    mesh.meshSize = header.size;
    instance.mesh = &mesh;
    model.lod[0] = &instance;
    model.levelCount = 1;
  }
};

constexpr u32 kSkinHierarchy = 5;

class SkinnedTest : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    FS_Init();
    LocalDevice_Register();
    Resource_Init();
    BoneObj_Init();
    BoneObj_SetTickRate(30.0f);
    RigidDynCubeObj_DefineType();
    MagicObj_DefineType();
    BoneDynCubeObj_DefineType();
    SimBoneDynCubeObj_Init();
    BoneMagicObj_Init();
    World_SetMaterial(world, 1, &opaque);
    World_SetMaterial(world, 2, &glass);
    World_SetMaterial(world, 3, &stone);
    // Parents, offsets and rotations are parallel lists with one entry per bone, so another bone
    // needs an entry in each. The single animation gives both bones one identical key.
    BoneFile f;
    f.type = kSkinHierarchy;
    f.parents = {-1, 0};
    f.offsets = {{0, 0, 0}, {0, 0, 0}};
    BoneFileAnim hold;
    hold.index = 0;
    hold.length = 4800;
    hold.rotations = {{BoneFile_RotKey(0, 0, 0, 1, 0)}, {BoneFile_RotKey(0, 0, 0, 1, 0)}};
    f.anims = {hold};
    LoadBones(BoneFileWriter_Build(f));
  }
  // Bodies and objects go first, while their types and the world still exist; the rest is undone
  // in roughly the reverse order of SetUp. DeleteBody takes its body out of the list, which is
  // what ends the loop.
  void TearDown() override {
    while (!bodies.empty()) DeleteBody(bodies.back());
    for (QTask* t : objects) QTask_Delete(t);
    objects.clear();
    BoneMagicObj_Shutdown();
    SimBoneDynCubeObj_Shutdown();
    BoneDynCubeObj_UndefineType();
    MagicObj_UndefineType();
    RigidDynCubeObj_UndefineType();
    BoneObj_Shutdown();
    Resource_Shutdown();
    LocalDevice_Unregister();
    FS_Shutdown();
    WorldFixture::TearDown();
  }

  void LoadBones(const Bytes& image) {
    // The fixture keeps the bytes because the resource is registered by pointer; the name is
    // needed only during the load.
    boneImage = image;
    const char* name = "anims/skin.iff";
    Resource_AddMemory(name, (u32)boneImage.size(), boneImage.data());
    BoneAnim_LoadFile(name);
    Resource_Remove(name);
  }

  // A body filed at `at` with the skeleton at rest (every bone at the origin, unturned).
  BoneDynCubeObj* Body(SkinModel& m, Vec3d at) {
    QTask* t = QTask_New(nullptr, BoneDynCubeObj_GetTypeId(), nullptr);
    auto* o = BoneDynCubeObj_Of(t);
    bodies.push_back(o);
    DynCubeObj_Init(t);
    BoneDynCubeObj_Init(world, o, (i16)kSkinHierarchy, &m.model);
    const Mat3 identity = Identity();
    BoneObj_EvaluatePose(&identity, &o->bones);
    DynCubeTree_Insert(world, &o->dyn, &at, o->radius, kDynCubeCategoryObject);
    return o;
  }
  void DeleteBody(BoneDynCubeObj* o) {
    // The task is embedded in the body, so it is deleted last, after the tree and bones have let
    // go.
    QTask* t = &o->dyn.qobj.task;
    std::erase(bodies, o);
    DynCubeTree_Remove(world, &o->dyn);
    BoneDynCubeObj_DestroyBones(o);
    QTask_Delete(t);
  }

  static Mat3 Identity() {
    Mat3 m;
    Mat3_Identity(m);
    return m;
  }

  TraceResult Trace(Vec3d from, Vec3d to) {
    TraceResult r{};
    // Starting at the far end means a trace that leaves hitPoint untouched reports the full
    // segment.
    r.hitPoint = to;
    DynCubeTree_TraceSegments(world, &r, &from, &to, 1, kTraceNoFilter, nullptr, ~kTraceMaskTerrain);
    return r;
  }

  SightQuery Sight(QTask* o, const Vec3d& from, const Vec3d& to) {
    // Calls the object's handler directly, without a tree walk. The returned query still holds the
    // addresses of from and to, so temporaries passed in must not be read through it later.
    SightQuery q{};
    q.visibility = 1;
    q.from = &from;
    q.to = &to;
    q.filterEvent = -1;
    q.world = world;
    QTask_Call(o, QTaskEvent_HitSegment, &q);
    return q;
  }

  // Tasks listed here get only QTask_Delete at teardown; bodies need the fuller DeleteBody.
  std::vector<QTask*> objects;
  std::vector<BoneDynCubeObj*> bodies;
  Bytes boneImage;
  f32 opaque = 0, glass = 0.5f, stone = 0;
};
