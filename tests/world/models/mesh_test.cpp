/*
 * Checks that loading a mesh or shadow mesh finds its chunks, records pointers to them beside the
 * untouched file image and refuses files whose counts or indices do not fit their data. Each test
 * builds a file in memory, stores it with Put and loads it by its bare name. Calls to the render
 * mode are logged in g_modelCalls, which shows what the load and the free hand over. Several tests
 * start from one good description and damage a single field, so the message they expect can have
 * only one cause.
 */
#include <cstring>

#include "core/kxff.h"
#include "core/util/iff.h"
#include "tests/world/models/models_fixture.h"

namespace {

using MeshTest = ModelsTest;

// Copying the bits through memcpy avoids reading the bytes through a float pointer, which would
// break the aliasing rules.
f32 F32At(const u8* p) {
  u32 bits = Chunk_ReadU32(p);
  f32 v;
  std::memcpy(&v, &bits, 4);
  return v;
}

// The sound starting point for the tests, with two points and one attachment. The malformed cases
// change one count in a copy of it.
MeshDesc PointsAndAttachments() {
  MeshDesc d;
  d.format = MeshFormat_Bone;
  d.modelRadius = 42.5f;
  d.points = {{{1, 2, 3}, 7}, {{4, 5, 6}, 8}};
  d.attachments = {{"Lamp", {1, 1, 1}}};
  return d;
}

TEST_F(MeshTest, LoadLinksTheChunksBesideTheImageAndCallsTheRenderMode) {
  Put("models/crate.mef", MeshFile_Write(PointsAndAttachments()));
  Mesh* mesh = Mesh_Load("crate");
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(Mesh_GetFormat(mesh), 1u);
  EXPECT_EQ(Mesh_GetModelRadius(mesh), 42.5f);
  EXPECT_EQ(Mesh_GetPointCount(mesh), 2);
  EXPECT_EQ(Mesh_GetAttachmentCount(mesh), 1);
  ASSERT_NE(mesh->links.mvtx.data, nullptr);
  // Two points of 16 bytes each make 32, so offset 16 is the x of the second point, 4.
  EXPECT_EQ(mesh->links.mvtx.size, 32u);
  EXPECT_EQ(F32At(mesh->links.mvtx.data + 16), 4.0f);
  ASSERT_NE(mesh->links.atta.data, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(mesh->links.atta.data), "Lamp");
  // A chunk the file does not have leaves a null link, which is no error as long as the header
  // counts no portals.
  EXPECT_EQ(mesh->links.port.data, nullptr);
  EXPECT_EQ(mesh->texAnimCount, 0u);
  EXPECT_EQ(mesh->texAnims, nullptr);
  // The header's slots stay as the file has them.
  for (u32 slot = 136; slot < 156; slot += 4) EXPECT_EQ(Chunk_ReadU32(mesh->mesh + slot), 0u) << slot;

  ASSERT_EQ(g_modelCalls.size(), 1u);
  EXPECT_EQ(g_modelCalls[0].method, "LoadModel");
  EXPECT_EQ(g_modelCalls[0].args.mesh, mesh->mesh);
  EXPECT_EQ(g_modelCalls[0].args.image, mesh->image);
  EXPECT_EQ(g_modelCalls[0].args.record, mesh);

  // Kept because the mesh may not be read after Mesh_Free. It is only compared as an address.
  void* image = mesh->image;
  Mesh_Free(mesh);
  ASSERT_EQ(g_modelCalls.size(), 2u);
  EXPECT_EQ(g_modelCalls[1].method, "UnloadModel");
  EXPECT_EQ(g_modelCalls[1].args.image, image);
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:models/crate.mef"));
}

TEST_F(MeshTest, TextureAnimationsComeInFileOrderWhereverTheyStand) {
  MeshDesc d;
  // Each entry gives the target slot, the frame count and the frame bytes. The second claims 6
  // frames but carries no bytes, and that is accepted.
  d.texAnims = {{2, 4, Bytes_Of("abcd")}, {5, 6, {}}, {7, 1, Bytes_Of("z")}};
  std::vector<KxffChunk> chunks = MeshFile_Chunks(d);
  // The second NAXT does not follow the first directly.
  chunks.insert(chunks.begin() + 2, KxffWriter_Leaf(kMeshChunkVRTX, Bytes(32, 0)));
  Put("models/anim.mef", MeshFile_Build(chunks));
  Mesh* mesh = Mesh_Load("anim");
  ASSERT_EQ(mesh->texAnimCount, 3u);
  // Listed as frame count and then target slot, the reverse of the description above.
  const u32 want[3][2] = {{4, 2}, {6, 5}, {1, 7}};
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(mesh->texAnims[i].frameCount, want[i][0]);
    EXPECT_EQ(mesh->texAnims[i].targetSlot, want[i][1]);
    EXPECT_EQ(mesh->texAnims[i].currentSlot, 0u);
  }
  EXPECT_EQ(std::memcmp(mesh->texAnims[0].frames, "abcd", 4), 0);
  EXPECT_EQ(mesh->texAnims[0].framesSize, 4u);
  EXPECT_EQ(mesh->texAnims[1].framesSize, 0u);
  EXPECT_NE(Mesh_FindPayload(mesh, kMeshChunkVRTX).data, nullptr);
  Mesh_Free(mesh);
}

// The mode is switched after the load, so the mesh is freed under one that has no unload method.
// The call is skipped, but the file must still be released.
TEST_F(MeshTest, FreeingWithoutABoundUnloadSkipsTheCall) {
  Put("models/a.mef", MeshFile_Write(MeshDesc{}));
  Mesh* mesh = Mesh_Load("a");
  const i32 bare = RenderMode_Create("Bare");
  RenderMode_Activate(bare);
  g_modelCalls.clear();
  Mesh_Free(mesh);
  EXPECT_TRUE(g_modelCalls.empty());
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:models/a.mef"));
}

// The message prints both versions with two decimals, so 0.2 appears as 0.20.
TEST_F(MeshTest, AnotherVersionIsFatalWithBothVersions) {
  MeshDesc d;
  d.version = 0.2f;
  Put("models/old.mef", MeshFile_Write(d));
  EXPECT_EQ(CatchFatalAbandoning([] { Mesh_Load("old"); }),
            "Mesh \"old\" and source code are incompatible. (Mesh \"old\" is version 0.20, source code "
            "is version 0.10.)");
}

TEST_F(MeshTest, MalformedFilesAreRefusedNamingTheFile) {
  // The header claims 3 points, which need 48 bytes, while the chunk holds only 32.
  MeshDesc tooManyPoints = PointsAndAttachments();
  tooManyPoints.pointCount = 3;
  MeshDesc negative = PointsAndAttachments();
  negative.attachmentCount = -1;
  MeshDesc pointsWithoutChunk;
  pointsWithoutChunk.pointCount = 1;
  MeshDesc portals;
  portals.portalCount = 2;
  MeshDesc shortAnim;
  std::vector<KxffChunk> shortAnimChunks = MeshFile_Chunks(shortAnim);
  shortAnimChunks.push_back(KxffWriter_Leaf(kMeshChunkNAXT, Bytes(4, 0)));
  // Cut to 100 bytes, short of the header fields that a full mesh has beyond that.
  Bytes header = MeshFile_Header({});
  header.resize(100);
  Bytes shortHeader = MeshFile_Build({KxffWriter_Leaf(kMeshChunkMESH, header)});
  Bytes truncated = MeshFile_Write(PointsAndAttachments());
  // Losing the last 8 bytes makes the container check fail before any mesh header is looked for.
  truncated.resize(truncated.size() - 8);

  const struct {
    const char* what;
    Bytes file;
    const char* message;
  } kCases[] = {
      {"not a container", Bytes_Of("HSEM and nothing else"), "not a chunk container"},
      {"truncated", truncated, "not a chunk container"},
      {"no MESH", MeshFile_Build({KxffWriter_Leaf(kMeshChunkMVTX, Bytes(16, 0))}), "no mesh header"},
      {"short header", shortHeader, "mesh header too short"},
      {"points past MVTX", MeshFile_Write(tooManyPoints), "point count"},
      {"points without MVTX", MeshFile_Write(pointsWithoutChunk), "point count"},
      {"negative count", MeshFile_Write(negative), "attachment count"},
      {"portals without PORT", MeshFile_Write(portals), "portal count"},
      {"short NAXT", MeshFile_Build(shortAnimChunks), "texture animation too short"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ExpectCorruptMesh(c.file, c.message);
  }
}

TEST_F(MeshTest, ShadowMeshRecordsPointIntoTheirArrays) {
  // Moves the model folder, so the bare name now resolves under level/models.
  Models_SetPath("LOCAL:level/");
  ShadowMeshDesc d;
  // Each record gives the index of its first face, vertex and edge. Record 0 starts at vertex 1
  // and edge 2, which are 12 and 2 * 8 = 16 bytes into their arrays; record 1 starts at face 1, 28
  // bytes in.
  d.records = {{0, 1, 2}, {1, 0, 0}};
  d.faces = 2, d.vertices = 2, d.edges = 3;
  Put("level/models/shadow.mef", ShadowMeshFile_Write(d));
  ShadowMesh* s = ShadowMesh_Load("shadow");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->recordCount, 2u);
  u32 size = 0;
  const u8* sfac = Iff_FindChunk(s->image, Iff_MakeId("SFAC"), &size);
  const u8* svtx = Iff_FindChunk(s->image, Iff_MakeId("SVTX"), nullptr);
  const u8* edge = Iff_FindChunk(s->image, Iff_MakeId("EDGE"), nullptr);
  EXPECT_EQ(size, 56u);
  EXPECT_EQ(s->records, Iff_FindChunk(s->image, Iff_MakeId("SMES"), nullptr));
  EXPECT_EQ(s->links[0].face, sfac);
  EXPECT_EQ(s->links[0].vertex, svtx + 12);
  EXPECT_EQ(s->links[0].edge, edge + 16);
  EXPECT_EQ(s->links[1].face, sfac + 28);
  // The image keeps its indices.
  EXPECT_EQ(Chunk_ReadU32(s->records + 28), 1u);
  ShadowMesh_Free(s);
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:level/models/shadow.mef"));

  // There are two vertices, so 1 is the last valid index and 2 is refused.
  d.records = {{0, 2, 0}};
  Put("level/models/bad.mef", ShadowMeshFile_Write(d));
  EXPECT_EQ(CatchFatalAbandoning([] { ShadowMesh_Load("bad"); }),
            "Shadow mesh 'LOCAL:level/models/bad.mef' is corrupt: record 0 indexes past its arrays.");
  // The description still holds the bad index, yet the message is about the image: the container
  // is checked before the records.
  Bytes cut = ShadowMeshFile_Write(d);
  cut.resize(cut.size() - 4);
  Put("level/models/cut.mef", cut);
  EXPECT_EQ(CatchFatalAbandoning([] { ShadowMesh_Load("cut"); }),
            "Shadow mesh 'LOCAL:level/models/cut.mef' is corrupt: not a FORM image.");
}

TEST_F(MeshTest, TheFourMethodsAreCreatedAndFreed) {
  // Both arrays are in the same order, as the loop pairs them by position. The ids are taken
  // before the shutdown so that the freed ones can still be looked up.
  const i32 ids[] = {Models_GetInitModelsMethod(), Models_GetDeinitModelsMethod(), Models_GetLoadModelMethod(),
                     Models_GetUnloadModelMethod()};
  const char* names[] = {"InitModels", "DeinitModels", "LoadModel", "UnloadModel"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(Method_GetName(ids[i]), names[i]);
  Models_Shutdown();
  for (i32 id : ids) EXPECT_EQ(Method_GetName(id), nullptr);
  EXPECT_EQ(Models_GetLoadModelMethod(), kRenderMethodNone);
  // Set up again so that the fixture's teardown finds the models initialised.
  Models_Init();
}

}  // namespace
