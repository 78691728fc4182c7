// Portal data is checked when its mesh loads: entries, triangles and their vertex indices stay
// inside their chunks, and portal ids stay below 64.
#include "tests/world/models/models_fixture.h"
#include "tests/world/sectors/sector_fixture.h"

namespace {

using PortalLoadTest = ModelsTest;

// A mesh whose portal chunks are given as they are.
Bytes PortalMesh(i16 count, const ByteWriter& port, const ByteWriter& ptfc, const ByteWriter& ptvx) {
  MeshDesc desc;
  desc.portalCount = count;
  std::vector<KxffChunk> chunks = MeshFile_Chunks(desc);
  chunks.push_back(KxffWriter_Leaf(kMeshChunkPORT, ByteWriter(port).Take()));
  chunks.push_back(KxffWriter_Leaf(kMeshChunkPTFC, ByteWriter(ptfc).Take()));
  chunks.push_back(KxffWriter_Leaf(kMeshChunkPTVX, ByteWriter(ptvx).Take()));
  return MeshFile_Build(chunks);
}

TEST_F(PortalLoadTest, MalformedPortalsAreRefusedNamingTheFile) {
  // One portal of 3 vertices and 1 triangle, its fields given per case.
  struct Case {
    const char* why;
    u32 first, count, firstTri, tris, id;
    u32 tri[3];
    u32 vertices;
  } cases[] = {
      {"portal id above 63", 0, 3, 0, 1, 64, {0, 1, 2}, 3},
      {"portal vertices past PTVX", 1, 3, 0, 1, 5, {1, 2, 3}, 3},
      {"portal vertices past PTVX", 0xFFFFFFFF, 3, 0, 1, 5, {0, 1, 2}, 3},
      {"portal triangles past PTFC", 0, 3, 1, 1, 5, {0, 1, 2}, 3},
      {"portal triangle names another portal's vertex", 0, 3, 0, 1, 5, {0, 1, 3}, 4},
      {"portal triangle names another portal's vertex", 1, 3, 0, 1, 5, {0, 1, 2}, 4},
      {"portal without triangles", 0, 3, 0, 0, 5, {0, 1, 2}, 3},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A file of its own per case: a refused load leaves its image with the resources.
    const std::string name = "bad" + std::to_string(n++);
    ByteWriter port, ptfc, ptvx;
    port.U32(c.first).U32(c.count).U32(c.firstTri).U32(c.tris).U32(c.id);
    ptfc.U32(c.tri[0]).U32(c.tri[1]).U32(c.tri[2]);
    for (u32 v = 0; v < c.vertices; ++v) ptvx.F32((f32)v).F32(0).F32(0);
    Put("models/" + name + ".mef", PortalMesh(1, port, ptfc, ptvx));
    EXPECT_EQ(CatchFatalAbandoning([&] { Mesh_Load(name.c_str()); }),
              "Mesh file 'LOCAL:models/" + name + ".mef' is corrupt: " + c.why + ".")
        << c.why;
  }
}

TEST_F(PortalLoadTest, SoundPortalsLoadAndReadBack) {
  Put("models/room.mef", SectorMeshFile({}, {{kU, true, 5}, {-kU, false, 63}}));
  Mesh* mesh = Mesh_Load("room");
  SectorPortalSet set;
  ASSERT_TRUE(SectorPortals_Get(mesh, &set));
  ASSERT_EQ(set.count, 2u);
  EXPECT_EQ(SectorPortals_Read(set, 1).id, 63u);
  EXPECT_EQ(SectorPortals_Read(set, 1).firstVertex, 4u);
  EXPECT_TRUE(SectorPortals_HasId(set, 5));
  EXPECT_FALSE(SectorPortals_HasId(set, 6));
  EXPECT_EQ(SectorPortals_Vertex(set, 4).x, -kU);
  Mesh_Free(mesh);
}

}  // namespace
