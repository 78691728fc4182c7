// A building of two rooms over in-memory meshes: the exterior has a porch floor at x in
// [-3, -1] m and a portal (id 7) at x = -1 m facing +x; room A stands at the origin with a
// floor over [-1, 1] m, a portal to B (id 5) at x = +1 m facing +x and one to the exterior
// (id 7) at x = -1 m facing -x; room B stands 2 m along x with a floor over its own [-1, 1] m
// and the portal id 5 at its x = -1 m facing -x. Portals face out of their sector.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/kxff.h"
#include "core/script/parser.h"
#include "core/script/symbols.h"
#include "tests/support/bytes.h"
#include "tests/support/model_files.h"
#include "tests/world/world_fixture.h"
#include "world/magicobj.h"
#include "world/models/mesh.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/sectors/sector.h"

constexpr f32 kU = 4096.0f;  // one metre

struct FloorDesc {
  f32 x0, y0, x1, y1;
};
struct PortalDesc {
  f32 x;      // plane
  bool plus;  // faces +x
  u32 id;
};

// Portal quads over y in [-0.5, 0.5] m and z in [0, 2] m.
inline std::vector<KxffChunk> PortalChunks(const std::vector<PortalDesc>& portals) {
  ByteWriter port, ptfc, ptvx;
  u32 v = 0, t = 0;
  for (const PortalDesc& p : portals) {
    const f32 h = 0.5f * kU, H = 2 * kU;
    const f32 quad[4][3] = {{p.x, -h, 0}, {p.x, h, 0}, {p.x, -h, H}, {p.x, h, H}};
    for (auto& q : quad) ptvx.F32(q[0]).F32(q[1]).F32(q[2]);
    const u32 tris[2][3] = {{0, 1, 2}, {1, 3, 2}};
    for (auto& tr : tris) {
      if (p.plus) ptfc.U32(v + tr[0]).U32(v + tr[1]).U32(v + tr[2]);
      else ptfc.U32(v + tr[0]).U32(v + tr[2]).U32(v + tr[1]);
    }
    port.U32(v).U32(4).U32(t).U32(2).U32(p.id);
    v += 4;
    t += 2;
  }
  return {KxffWriter_Leaf(kMeshChunkPORT, port.Take()), KxffWriter_Leaf(kMeshChunkPTFC, ptfc.Take()),
          KxffWriter_Leaf(kMeshChunkPTVX, ptvx.Take())};
}

// A rigid mesh with the floors as collision set 0, the magic points and the portals.
inline Bytes SectorMeshFile(const std::vector<FloorDesc>& floors, const std::vector<PortalDesc>& portals,
                            std::vector<MeshAttachment> points = {}, std::array<f32, 4> enclosing = {0, 0, 0, kU},
                            f32 radius = 2 * kU) {
  MeshDesc desc;
  desc.modelRadius = radius;
  desc.attachments = std::move(points);
  for (int i = 0; i < 3; ++i) desc.enclosingCentre[i] = enclosing[i];
  desc.enclosingRadius = enclosing[3];
  desc.portalCount = (i16)portals.size();
  std::vector<KxffChunk> chunks = MeshFile_Chunks(desc);
  if (!floors.empty()) {
    const u32 n = (u32)floors.size();
    ByteWriter cmsh, cfce, cvtx, cmat;
    cmsh.U32(2 * n).U32(4 * n).U32(0).U32(0).Zeros(16).Zeros(32);
    for (u32 f = 0; f < n; ++f) {
      const FloorDesc& d = floors[f];
      const f32 corners[4][2] = {{d.x0, d.y0}, {d.x1, d.y0}, {d.x0, d.y1}, {d.x1, d.y1}};
      for (auto& c : corners) cvtx.F32(c[0]).F32(c[1]).F32(0).U32(0);
      const u16 b = (u16)(4 * f);
      cfce.U16(b).U16(b + 1).U16(b + 2).U16(0).U16(b + 1).U16(b + 3).U16(b + 2).U16(0);
    }
    cmat.U16(0).U16(0xffff).U32(0).U16(0xffff).U16(0);
    chunks.push_back(KxffWriter_Leaf(kMeshChunkCMSH, cmsh.Take()));
    chunks.push_back(KxffWriter_Leaf(kMeshChunkCVTX, cvtx.Take()));
    chunks.push_back(KxffWriter_Leaf(kMeshChunkCFCE, cfce.Take()));
    chunks.push_back(KxffWriter_Leaf(kMeshChunkCMAT, cmat.Take()));
  }
  if (!portals.empty())
    for (KxffChunk& c : PortalChunks(portals)) chunks.push_back(std::move(c));
  return MeshFile_Build(chunks);
}

inline MeshAttachment MagicPoint(const char* type, f32 x, f32 y, f32 z) {
  MeshAttachment a;
  a.type = type;
  a.position[0] = x;
  a.position[1] = y;
  a.position[2] = z;
  return a;
}

// A named model over an in-memory mesh image.
struct SectorTestModel {
  Bytes image;
  Mesh mesh{};
  ModelInstance instance{};
  SectorTestModel(const char* name, Bytes file) : image(std::move(file)) {
    EXPECT_TRUE(Chunk_Validate(image.data(), (u32)image.size()));
    mesh.image = image.data();
    mesh.imageSize = (u32)image.size();
    const MeshPayload header = Mesh_FindPayload(&mesh, kMeshChunkMESH);
    mesh.mesh = header.data;
    mesh.meshSize = header.size;
    MeshLinks& l = mesh.links;
    l.atta = Mesh_FindPayload(&mesh, kMeshChunkATTA);
    l.port = Mesh_FindPayload(&mesh, kMeshChunkPORT);
    l.ptfc = Mesh_FindPayload(&mesh, kMeshChunkPTFC);
    l.ptvx = Mesh_FindPayload(&mesh, kMeshChunkPTVX);
    EXPECT_EQ(SectorPortals_Check(l.port, (u32)header.data[MeshHeader_PortalCount], l.ptfc, l.ptvx), nullptr);
    instance.mesh = &mesh;
    VirModel* m = VirModel_Add(name);
    m->lod[0] = &instance;
    m->levelCount = 1;
  }
};

class SectorFixture : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    Script_Init();
    VirModel_ResetAll();
    RigidDynCubeObj_DefineType();
    MagicObj_DefineType();
    MagicObjContainer_DefineType();
    Sector_DefineTypes();
    const std::string defs =
        "DefineMagicObj(\"roomA\", \"roomA\", TASKTYPE_MAGICOBJ);"
        "DefineMagicObj(\"roomB\", \"roomB\", TASKTYPE_MAGICOBJ);"
        "DefineMagicObj(\"cell\", \"cell\", TASKTYPE_MAGICOBJ);";
    ASSERT_TRUE(Script_RunText(defs.c_str(), (u32)defs.size()));
    models.push_back(std::make_unique<SectorTestModel>(
        "house", SectorMeshFile({{-3 * kU, -kU, -kU, kU}}, {{-kU, true, 7}},
                                {MagicPoint("roomA", 0, 0, 0), MagicPoint("roomB", 2 * kU, 0, 0)}, {0, 0, 0, 3 * kU}, 4 * kU)));
    models.push_back(std::make_unique<SectorTestModel>(
        "roomA", SectorMeshFile({{-kU, -kU, kU, kU}}, {{kU, true, 5}, {-kU, false, 7}}, {}, {0, 0, 0, kU})));
    models.push_back(std::make_unique<SectorTestModel>(
        "roomB", SectorMeshFile({{-kU, -kU, kU, kU}}, {{-kU, false, 5}}, {}, {kU, 0, 0, kU})));
  }
  void TearDown() override {
    for (QTask* t : owned) {
      DynCubeTreeRemoveParam remove{world};
      if (DynCubeObj_Of(t)->node) QTask_Call(t, DynCubeTreeEvent_WorldRemove(), &remove);
      QTask_Delete(t);
    }
    owned.clear();
    Sector_UndefineTypes();
    MagicObjContainer_UndefineType();
    MagicObj_UndefineType();
    RigidDynCubeObj_UndefineType();
    VirModel_ResetAll();
    models.clear();
    Script_Shutdown();
    WorldFixture::TearDown();
  }

  // A building of that model at the position, built and filed in the sector tree.
  SectorObject* Building(const char* model, Vec3d at = {0, 0, 0}) {
    QTask* t = QTask_New(nullptr, SectorObject_GetTypeId(), nullptr);
    owned.push_back(t);
    QTask_As<SectorObject>(t)->sector.rigid.dyn.qobj.position = at;
    SectorObject_SetModel(t, model);
    SectorObject_BuildContents(t);
    DynCubeTreeInsertParam insert{0, world, kDynCubeCategorySector};
    QTask_Call(t, DynCubeTreeEvent_WorldInsert(), &insert);
    return QTask_As<SectorObject>(t);
  }
  static std::vector<Sector*> Rooms(SectorObject* b) {
    std::vector<Sector*> out;
    SectorObject_ForEachSector(b, [&](Sector* s) {
      if (s != &b->sector) out.push_back(s);
    });
    return out;
  }

  std::vector<std::unique_ptr<SectorTestModel>> models;
  std::vector<QTask*> owned;
};
