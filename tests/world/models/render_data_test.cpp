// Render data of meshes (RD3D, VRTX, REND, LTMP): decoded beside the image and checked whole at
// load; the texture slots of the parts checked by the pack that names the mesh.
#include <cstring>
#include <functional>

#include "tests/world/models/models_fixture.h"

namespace {

using RenderDataTest = ModelsTest;

// A quad of four vertices in two parts: an opaque textured triangle and a transparent additive
// untextured one.
MeshDesc Quad(u32 format = MeshFormat_Rigid) {
  MeshDesc d;
  d.format = format;
  MeshRenderDesc r;
  for (int i = 0; i < 4; ++i) {
    MeshVertex v;
    // The two low bits of i give the corners: vertex 3 lies at (1, 1), with u = 0.75 and a
    // light-map v of 1.5.
    v.position[0] = f32(i & 1);
    v.position[1] = f32(i >> 1);
    v.uv[0] = 0.25f * f32(i);
    v.lightUv[1] = 0.5f * f32(i);
    r.vertices.push_back(v);
  }
  MeshPart a;
  a.centre[0] = 1.5f;
  a.textureSlot = 1;
  a.vertexCount = 3;
  a.indices = {0, 1, 2};
  MeshPart b;
  b.textureSlot = kMeshNoSlot;
  // Indices count from the part's first vertex, so 0, 2, 1 here mean the mesh's vertices 1, 3 and
  // 2.
  b.firstVertex = 1;
  b.vertexCount = 3;
  b.transparent = 1;
  b.flags = kMeshPartFlagAdditive;
  b.transparencyLevel = 40;
  b.indices = {0, 2, 1};
  if (format == MeshFormat_LightMapped) {
    a.lightMapSlot = 0;
    r.lightMaps = {{8, 4}};
  }
  // The parts are copied at this point, so the light-map slot has to be set before it.
  r.parts = {a, b};
  d.render = r;
  return d;
}

// The indices are stored as bytes, low byte first, so index i is put together from bytes 2i and 2i
// + 1.
u16 IndexAt(const MeshRenderPart& p, u32 i) { return u16(p.indices[2 * i] | p.indices[2 * i + 1] << 8); }

TEST_F(RenderDataTest, PartsAreDecodedBesideTheImage) {
  for (u32 format : {u32(MeshFormat_Rigid), u32(MeshFormat_LightMapped)}) {
    SCOPED_TRACE(format);
    Put("models/quad.mef", MeshFile_Write(Quad(format)));
    Mesh* mesh = Mesh_Load("quad");
    const MeshRenderData& r = mesh->render;
    EXPECT_EQ(r.primitive, kMeshPrimitiveTriangleList);
    EXPECT_EQ(r.vertexCount, 4u);
    // A light-mapped vertex is 8 bytes longer, the size of its second pair of f32 texture
    // coordinates.
    EXPECT_EQ(r.stride, format == MeshFormat_Rigid ? 32u : 40u);
    ASSERT_EQ(r.partCount, 2u);
    const MeshRenderPart& a = r.parts[0];
    const MeshRenderPart& b = r.parts[1];
    EXPECT_EQ(a.centre.x, 1.5f);
    EXPECT_EQ(a.textureSlot, 1);
    EXPECT_EQ(a.lightMapSlot, format == MeshFormat_Rigid ? kMeshNoSlot : 0);
    EXPECT_EQ(a.indexCount, 3);
    EXPECT_EQ(IndexAt(a, 2), 2);
    EXPECT_EQ(a.transparent, 0);
    EXPECT_EQ(b.firstVertex, 1);
    EXPECT_EQ(b.textureSlot, kMeshNoSlot);
    EXPECT_EQ(b.flags, kMeshPartFlagAdditive);
    EXPECT_EQ(b.transparency, 40);
    // Index 1 is 2 because the stored order 0, 2, 1 is kept, and with it the winding of the
    // triangle.
    EXPECT_EQ(IndexAt(b, 1), 2);
    // The vertices are served in place; the second texture pair of a light-mapped one follows.
    f32 uv[2];
    // Vertex 3's pair is at 3 * 32 + 24 = 120 in the rigid format and at 3 * 40 + 32 = 152 in the
    // light-mapped one. It is copied out because the vertices are plain bytes.
    std::memcpy(uv, r.vertices + 3 * r.stride + (format == MeshFormat_Rigid ? 24 : 32), sizeof uv);
    EXPECT_EQ(uv[format == MeshFormat_Rigid ? 0 : 1], format == MeshFormat_Rigid ? 0.75f : 1.5f);
    EXPECT_EQ(r.lightMapCount, format == MeshFormat_Rigid ? 0u : 1u);
    EXPECT_NE(mesh->links.rd3d.data, nullptr);
    Mesh_Free(mesh);
  }
}

TEST_F(RenderDataTest, AMeshWithoutRenderDataHasNone) {
  Put("models/bare.mef", MeshFile_Write(MeshDesc{}));
  Mesh* mesh = Mesh_Load("bare");
  // Missing render data is no error by itself: the mesh loads with null pointers and zero counts,
  // so the part count is what tells whether there is something to draw.
  EXPECT_EQ(mesh->render.vertices, nullptr);
  EXPECT_EQ(mesh->render.partCount, 0u);
  EXPECT_EQ(mesh->render.parts, nullptr);
  Mesh_Free(mesh);
}

// The chunks of a valid quad with one payload changed.
Bytes Patched(u32 format, u32 id, const std::function<void(Bytes&)>& change) {
  std::vector<KxffChunk> chunks = MeshFile_Chunks(Quad(format));
  // An id that matches no chunk would leave the quad valid, and the case using it would then fail
  // for want of an error.
  for (KxffChunk& c : chunks)
    if (c.id == id) change(c.payload);
  return MeshFile_Build(chunks);
}

Bytes Without(u32 id) {
  std::vector<KxffChunk> chunks = MeshFile_Chunks(Quad());
  std::erase_if(chunks, [id](const KxffChunk& c) { return c.id == id; });
  return MeshFile_Build(chunks);
}

void PutU16(Bytes& b, size_t at, u16 v) {
  // Low byte first, the order in which IndexAt reads.
  b[at] = u8(v);
  b[at + 1] = u8(v >> 8);
}

TEST_F(RenderDataTest, MalformedRenderDataIsRefusedNamingTheFile) {
  MeshDesc bigIndex = Quad();
  bigIndex.render->parts[0].indices[1] = 3;  // the part has three vertices
  // Four vertices from vertex 1 would end at 5, one past the quad's four.
  MeshDesc pastVertices = Quad();
  pastVertices.render->parts[1].vertexCount = 4;  // from vertex 1
  // The quad has a single light map, so slot 0 is the only valid one.
  MeshDesc badLightMap = Quad(MeshFormat_LightMapped);
  badLightMap.render->parts[0].lightMapSlot = 1;
  // The patches change single fields at their byte offsets. In RD3D, byte 12 is the low byte of
  // the vertex count, so 5 claims one vertex too many; setting byte 14 to 1 adds 65536 and gives
  // 65540, past the limit of 65535. Byte 4 raises the light-map count from one to two. In REND,
  // the value at byte 12 is the first part's index count, raised from 3 to 200.
  const struct {
    const char* what;
    Bytes file;
    const char* message;
  } kCases[] = {
      {"index past its part", MeshFile_Write(bigIndex), "render part index past its vertices"},
      {"part past the mesh", MeshFile_Write(pastVertices), "render part vertices past the mesh's vertices"},
      {"light-map slot", MeshFile_Write(badLightMap), "light-map slot past the mesh's light maps"},
      {"index count past REND", Patched(MeshFormat_Rigid, kMeshChunkREND, [](Bytes& b) { PutU16(b, 12, 200); }),
       "render part indices past the end of REND"},
      {"cut part header", Patched(MeshFormat_Rigid, kMeshChunkREND, [](Bytes& b) { b.resize(b.size() - 20); }),
       "render part past the end of REND"},
      {"vertex count past VRTX", Patched(MeshFormat_Rigid, kMeshChunkRD3D, [](Bytes& b) { b[12] = 5; }),
       "vertex count past the end of VRTX"},
      {"too many vertices", Patched(MeshFormat_Rigid, kMeshChunkRD3D, [](Bytes& b) { b[14] = 1; }),
       "more than 65535 vertices"},
      {"not a triangle list", Patched(MeshFormat_Rigid, kMeshChunkRD3D, [](Bytes& b) { b[0] = 5; }),
       "render primitive not a triangle list"},
      {"short RD3D", Patched(MeshFormat_LightMapped, kMeshChunkRD3D, [](Bytes& b) { b.resize(40); }),
       "render data too short"},
      {"light maps past LTMP", Patched(MeshFormat_LightMapped, kMeshChunkRD3D, [](Bytes& b) { b[4] = 2; }),
       "light-map count past the end of LTMP"},
      {"no VRTX", Without(kMeshChunkVRTX), "render data without vertices or parts"},
      {"no REND", Without(kMeshChunkREND), "render data without vertices or parts"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // The check writes each case to the same mesh name and drops the resource afterwards, so one
    // case does not see the file of another.
    ExpectCorruptMesh(c.file, c.message);
  }
}

TEST_F(RenderDataTest, APackRefusesAPartWhoseTextureSlotItsInstanceLacks) {
  // With one texture the instance has only slot 0, while the quad's first part asks for slot 1;
  // with two it fits.
  for (u32 slots : {1u, 2u}) {
    SCOPED_TRACE(slots);
    ModelPackFiles f;
    f.pack.meshes = {"quad"};
    f.meshes["quad"] = MeshFile_Write(Quad());
    // The pack has no textures, so this entry gives none. The check compares slot numbers with the
    // instance's slot count and does not ask whether a texture is there.
    f.pack.gtt = {{0, -1}};
    f.pack.instances = {{"quad_1", 0, std::vector<u32>(slots, 0)}};
    // Each slot count gets its own pack name, so p2 is not loaded from the file of the refused p1.
    PutPack("", "p" + std::to_string(slots), f);
    if (slots == 1) {
      EXPECT_EQ(CatchFatalAbandoning([] { ModelPack_Load("p1"); }),
                "Model pack 'LOCAL:p1.mtp' is corrupt: texture slot past the instance's textures.");
      continue;
    }
    // Slot 1 is the instance's second; the untextured part names none.
    ModelPack* pack = ModelPack_Load("p2");
    ASSERT_NE(ModelPack_FindInstance("quad_1"), nullptr);
    ModelPack_Free(pack);
  }
}

}  // namespace
