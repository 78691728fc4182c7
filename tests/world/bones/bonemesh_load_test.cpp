// The mesh loader's checks of bone meshes: the extra influence records and the size of the
// collision sets that the skinned queries skin into fixed buffers.
#include <string>

#include "tests/world/bones/bone_mesh_files.h"
#include "tests/world/models/models_fixture.h"

namespace {

using BoneMeshLoadTest = ModelsTest;

// With collisionVertices at 0 the file carries no collision set. Otherwise it gets one set whose
// single triangle uses vertices 0, 1 and 2, so a count below 3 would add a bad index to whatever
// the test is after.
Bytes BoneMeshFile(const BoneMeshRender& r, u32 collisionVertices = 0) {
  MeshDesc d;
  d.format = MeshFormat_Bone;
  if (collisionVertices) {
    MeshCollisionSet s;
    s.vertices.assign(collisionVertices, {0, 0, 0});
    s.triangles = {{{0, 1, 2}, 0}};
    s.surfaces = {{}};
    d.collision = {s};
  }
  std::vector<KxffChunk> chunks = MeshFile_Chunks(d);
  BoneRenderChunks_Append(chunks, r);
  return MeshFile_Build(chunks);
}

// All three vertices stay at the origin and the index list stays empty, which makes the writer
// emit 0, 1, 2.
BoneMeshRender Triangle() {
  BoneMeshRender r;
  r.vertices.resize(3);
  return r;
}

TEST_F(BoneMeshLoadTest, AcceptsExtraInfluencesAndTheLargestCollisionSet) {
  BoneMeshRender r = Triangle();
  r.extras.push_back({});
  // Index 2 is the last of the three vertices; the refusal test takes 3, one past it.
  r.extras.back().target = 2;
  Put("models/body.mef", BoneMeshFile(r, kMeshBoneCollisionMaxVertices));
  Mesh* mesh = Mesh_Load("body");
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->render.vertexCount, 3u);
  EXPECT_EQ(mesh->render.extraCount, 1u);
  Mesh_Free(mesh);
}

TEST_F(BoneMeshLoadTest, RefusesMalformedBoneMeshes) {
  struct Case {
    const char* name;
    u16 target;
    u32 extraCount;  // written into RD3D; records present: 1
    u32 collisionVertices;
    const char* reason;
  } cases[] = {
      {"target past the vertices", 3, 1, 0, "extra influence target past the vertices"},
      {"more extra records than VRTX holds", 0, 2, 0, "extra influence records past the end of VRTX"},
      {"collision set too large", 0, 1, kMeshBoneCollisionMaxVertices + 1,
       "bone collision set of more than 4095 vertices"},
  };
  for (const Case& c : cases) {
    BoneMeshRender r = Triangle();
    r.extras.push_back({});
    r.extras.back().target = c.target;
    // Overrides the count taken from the records: with 2 here, RD3D promises one record more than
    // VRTX holds.
    r.extraCount = c.extraCount;
    SCOPED_TRACE(c.name);
    ExpectCorruptMesh(BoneMeshFile(r, c.collisionVertices), c.reason);
  }
}

}  // namespace
