/*
 * Turns mesh and shadow-mesh files into checked records whose pointers reach straight into the
 * loaded image, so the image has to stay loaded as long as its record. Mesh_Load checks the file
 * on a stack record and counts render parts and texture animations in a first pass, then allocates
 * and fills them in a second, and last calls the load method with the finished mesh. Mesh_Free
 * calls the unload method before it lets go of the image. The method ids are shared state, created
 * by Models_CreateMethods and reset by Models_FreeMethods.
 */
#include "world/models/mesh.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/error.h"
#include "core/kxff.h"
#include "core/rendermode.h"
#include "core/resource.h"
#include "core/util/iff.h"
#include "world/models/modelpack.h"
#include "world/sectors/portals.h"

namespace {

struct Methods {
  i32 init = kRenderMethodNone;
  i32 deinit = kRenderMethodNone;
  i32 load = kRenderMethodNone;
  i32 unload = kRenderMethodNone;
} g_methods;

u32 ReadU32(const u8* p) { return Chunk_ReadU32(p); }
// The low byte comes first and the result is signed: bytes FF FF give -1, which is why CheckCount
// also tests for negative counts.
i16 ReadI16(const u8* p) { return (i16)(u16)(p[0] | p[1] << 8); }
f32 ReadF32(const u8* p) {
  u32 bits = ReadU32(p);
  f32 v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

void FormatName(char* out, size_t size, const char* format, const char* a, const char* b) {
  // snprintf returns the length it wanted, not what it wrote, so n equal to size already means
  // that the last character was lost to the terminator.
  int n = b ? std::snprintf(out, size, format, a, b) : std::snprintf(out, size, format, a);
  if (n < 0 || (size_t)n >= size) Sys_Fatal("File name too long: '%s'", b ? b : a);
}

[[noreturn]] void Corrupt(const char* file, const char* what) {
  Sys_Fatal("Mesh file '%s' is corrupt: %s.", file, what);
}

// A missing chunk and one without data both give a null pointer with size 0. The checks rely on
// this: against size 0 only a count of 0 passes.
MeshPayload Payload(const u8* root, const u8* chunk) {
  if (!chunk) return {nullptr, 0};
  u8* data = Chunk_Data(chunk, root);
  if (!data) return {nullptr, 0};
  u32 size = 0;
  Chunk_GetSizeAlign(&size, nullptr, chunk);
  return {data, size};
}

// A header count of records of `recordSize` bytes must be 0 or fit the chunk.
void CheckCount(const char* file, i32 count, const MeshPayload& payload, u32 recordSize, const char* what) {
  // The product is taken in 64 bits so that it cannot wrap. Three records of 20 bytes need a
  // payload of at least 60.
  if (count < 0 || (u64)count * recordSize > payload.size) Corrupt(file, what);
}

u16 ReadU16(const u8* p) { return (u16)(p[0] | p[1] << 8); }

// The render data of a mesh image, checked whole; parts are decoded into `parts` when given
// (room for `partCount` of a first pass). Returns the part count.
struct RenderCheck {
  const char* file;
  u32 format;
  MeshRenderData data{};
  MeshPayload rend{};
  bool present = false;
};

// Runs twice over the same bytes: first with a null `out` to check and count, then to fill an
// array of that count. Each part is a header followed by its indices, and the next part starts
// dataSize bytes after the header. An empty REND gives 0 parts.
u32 WalkParts(const RenderCheck& c, MeshRenderPart* out) {
  const bool lightMapped = c.format == MeshFormat_LightMapped;
  // The light-mapped header has an extra slot at byte 18, so the 16-bit fields after it sit 2
  // bytes later and the flags and transparency bytes 4 bytes later.
  const u32 header = lightMapped ? 32 : 28;
  const u8* rend = c.rend.data;
  const u64 size = c.rend.size;
  u32 count = 0;
  for (u64 pos = 0; pos < size;) {
    if (size - pos < header) Corrupt(c.file, "render part past the end of REND");
    const u8* p = rend + pos;
    MeshRenderPart part{};
    part.header = p;
    part.centre = {ReadF32(p), ReadF32(p + 4), ReadF32(p + 8)};
    part.indexCount = ReadU16(p + 12);
    const u16 dataSize = ReadU16(p + 14);
    part.textureSlot = ReadU16(p + 16);
    part.lightMapSlot = lightMapped ? ReadU16(p + 18) : kMeshNoSlot;
    part.firstVertex = ReadU16(p + (lightMapped ? 20 : 18));
    part.vertexCount = ReadU16(p + (lightMapped ? 22 : 20));
    part.transparent = ReadU16(p + (lightMapped ? 24 : 22));
    part.flags = p[lightMapped ? 28 : 24];
    part.transparency = p[lightMapped ? 31 : 27];
    part.indices = p + header;
    // 0xFFFF is an end mark and not a size: the indices of that part may use all the room left,
    // and whatever follows them is ignored.
    const bool last = dataSize == 0xFFFF;
    const u64 room = size - pos - header;
    // Six indices need 12 bytes, so a part that is not the last must state a dataSize of at least
    // 12. With exactly 12, the next rigid part starts 28 + 12 = 40 bytes further on.
    if ((u64)part.indexCount * 2 > (last ? room : dataSize) || (!last && dataSize > room))
      Corrupt(c.file, "render part indices past the end of REND");
    if ((u64)part.firstVertex + part.vertexCount > c.data.vertexCount)
      Corrupt(c.file, "render part vertices past the mesh's vertices");
    // Indices are bounded by the part's own vertex count. With firstVertex 100 and vertexCount 20
    // they run from 0 to 19, and by the check above firstVertex plus an index stays inside the
    // mesh.
    for (u32 i = 0; i < part.indexCount; ++i)
      if (ReadU16(part.indices + 2 * i) >= part.vertexCount) Corrupt(c.file, "render part index past its vertices");
    if (lightMapped && part.lightMapSlot != kMeshNoSlot && part.lightMapSlot >= c.data.lightMapCount)
      Corrupt(c.file, "light-map slot past the mesh's light maps");
    if (out) out[count] = part;
    ++count;
    if (last) break;
    pos += header + dataSize;
  }
  return count;
}

// Finds and checks RD3D, VRTX, REND and LTMP of a rigid, bone or light-mapped mesh. A mesh
// without RD3D, or of another format, has no render data (the render mode decides).
RenderCheck CheckRenderData(const char* file, const Mesh& m) {
  RenderCheck c{file, Mesh_GetFormat(&m)};
  const u32 format = c.format;
  if (format != MeshFormat_Rigid && format != MeshFormat_Bone && format != MeshFormat_LightMapped) return c;
  const MeshPayload rd3d = Mesh_FindPayload(&m, kMeshChunkRD3D);
  if (!rd3d.data) return c;
  const u32 need = format == MeshFormat_Rigid ? MeshRd3d_RigidSize
                   : format == MeshFormat_Bone ? MeshRd3d_BoneSize
                                               : MeshRd3d_LightMappedSize;
  if (rd3d.size < need) Corrupt(file, "render data too short");
  const MeshPayload vrtx = Mesh_FindPayload(&m, kMeshChunkVRTX);
  c.rend = Mesh_FindPayload(&m, kMeshChunkREND);
  if (!vrtx.data || !c.rend.data) Corrupt(file, "render data without vertices or parts");
  MeshRenderData& d = c.data;
  d.primitive = ReadU32(rd3d.data + MeshRd3d_Primitive);
  if (d.primitive != kMeshPrimitiveTriangleList) Corrupt(file, "render primitive not a triangle list");
  d.vertexCount = ReadU32(rd3d.data + (format == MeshFormat_Rigid ? MeshRd3d_RigidVertexCount : MeshRd3d_OtherVertexCount));
  d.stride = format == MeshFormat_Rigid ? kMeshRigidVertexSize
             : format == MeshFormat_Bone ? kMeshBoneVertexSize
                                         : kMeshLightMappedVertexSize;
  // A vertex buffer holds at most 65535 vertices and never splits a mesh.
  if (d.vertexCount > 0xFFFF) Corrupt(file, "more than 65535 vertices");
  if ((u64)d.vertexCount * d.stride > vrtx.size) Corrupt(file, "vertex count past the end of VRTX");
  d.vertices = vrtx.data;
  if (format == MeshFormat_Bone) {
    d.extraCount = ReadU32(rd3d.data + MeshRd3d_BoneExtraCount);
    // The extra records lie behind the vertices in the same chunk and have the same stride: 100
    // vertices and 10 extras need 110 strides. The target of an extra must be one of the vertices,
    // not another extra.
    if (((u64)d.vertexCount + d.extraCount) * d.stride > vrtx.size)
      Corrupt(file, "extra influence records past the end of VRTX");
    for (u32 i = 0; i < d.extraCount; ++i) {
      const u8* x = vrtx.data + (u64)(d.vertexCount + i) * d.stride;
      if (ReadU16(x + kMeshBoneTargetOffset) >= d.vertexCount) Corrupt(file, "extra influence target past the vertices");
    }
  }
  if (format == MeshFormat_LightMapped) {
    d.lightMapCount = ReadU32(rd3d.data + MeshRd3d_LightMapCount);
    const MeshPayload ltmp = Mesh_FindPayload(&m, kMeshChunkLTMP);
    // Without an LTMP chunk the size is 0, so only a light-map count of 0 passes.
    if ((u64)d.lightMapCount * kMeshLightMapEntrySize > ltmp.size) Corrupt(file, "light-map count past the end of LTMP");
    d.lightMaps = ltmp.data;
  }
  c.present = true;
  // Has to come after the counts are read, because WalkParts checks each part against vertexCount
  // and lightMapCount.
  d.partCount = WalkParts(c, nullptr);
  return c;
}

// The sets of a bone mesh are skinned into fixed buffers: each holds at most
// kMeshBoneCollisionMaxVertices vertices.
void CheckBoneCollision(const char* file, const Mesh& m) {
  const MeshPayload cmsh = Mesh_FindPayload(&m, kMeshChunkCMSH);
  // Each set has a 32-byte header, so the second is looked at only if the chunk holds 64 bytes. A
  // set whose first word is 0 is skipped.
  for (u32 set = 0; set < 2 && cmsh.data && cmsh.size >= 32 * (set + 1); ++set)
    if (ReadU32(cmsh.data + 32 * set) != 0 && ReadU32(cmsh.data + 32 * set + 4) > kMeshBoneCollisionMaxVertices)
      Corrupt(file, "bone collision set of more than 4095 vertices");
}

// Shadow mesh IFF walk: 4-byte padded chunks inside the FORM.
bool ShadowChunk(const u8* image, u32 size, u32 id, const u8** outData, u32* outSize) {
  *outData = nullptr;
  *outSize = 0;
  // False means that the image is not a well-formed FORM, while true with null data means that
  // only the chunk is absent. The caller decides which chunks it needs.
  if (size < 12 || Iff_ReadU32BE(image) != kIffIdFORM) return false;
  u32 formSize = Iff_ReadU32BE(image + 4);
  // The size in the header does not count the 8 bytes before the content: an image of 100 bytes
  // allows at most 92. The minimum of 4 is the form type.
  if (formSize < 4 || formSize > size - 8) return false;
  u32 u32Size = 0;
  u8* data = Iff_FindChunk(image, id, &u32Size);
  if (!data) return true;  // absent
  *outData = data;
  *outSize = u32Size;
  return true;
}

}  // namespace

// Looks among the root's children, from the first or from the one after `afterChunk`. To visit all
// chunks of an id, pass the returned `outChunk` back in and stop when it is null. Test the chunk
// and not the payload, which can be null for a chunk that exists.
MeshPayload Mesh_FindPayload(const Mesh* mesh, u32 id, const u8* afterChunk, const u8** outChunk) {
  const u8* root = static_cast<const u8*>(mesh->image);
  const u8* start = afterChunk ? Chunk_Next(afterChunk) : Chunk_FirstChild(root);
  const u8* chunk = start ? Chunk_Find(start, id) : nullptr;
  if (outChunk) *outChunk = chunk;
  return Payload(root, chunk);
}

u32 Mesh_GetFormat(const Mesh* mesh) { return ReadU32(mesh->mesh + MeshHeader_Format); }
f32 Mesh_GetModelRadius(const Mesh* mesh) { return ReadF32(mesh->mesh + MeshHeader_ModelRadius); }
Vec3f Mesh_GetSphereCentre(const Mesh* mesh) {
  const u8* p = mesh->mesh + MeshHeader_SphereCentre;
  return {ReadF32(p), ReadF32(p + 4), ReadF32(p + 8)};
}
f32 Mesh_GetSphereRadius(const Mesh* mesh) { return ReadF32(mesh->mesh + MeshHeader_SphereRadius); }
i32 Mesh_GetComplexity(const Mesh* mesh) { return (i32)ReadU32(mesh->mesh + MeshHeader_Complexity); }
i32 Mesh_GetPointCount(const Mesh* mesh) { return ReadI16(mesh->mesh + MeshHeader_PointCount); }
i32 Mesh_GetAttachmentCount(const Mesh* mesh) { return ReadI16(mesh->mesh + MeshHeader_AttachmentCount); }

Mesh* Mesh_Load(const char* name) {
  char file[kResourceNameSize];
  FormatName(file, sizeof file, "LOCAL:models/%s.mef", name, nullptr);

  // Everything is checked on a record on the stack; only a sound file allocates.
  Mesh m{};
  m.image = Resource_Load(file, &m.imageSize);
  if (!Chunk_Validate(m.image, m.imageSize)) Corrupt(file, "not a chunk container");

  MeshPayload header = Mesh_FindPayload(&m, kMeshChunkMESH);
  // Four bytes are enough to read the version. The full header size is tested only after the
  // version, so a file of another version with a shorter header is still reported as incompatible.
  if (!header.data || header.size < 4) Corrupt(file, "no mesh header");
  const f32 version = ReadF32(header.data + MeshHeader_Version);
  if (version != kMeshVersion)
    Sys_Fatal("Mesh \"%s\" and source code are incompatible. (Mesh \"%s\" is version %0.2f, source "
              "code is version %0.2f.)",
              name, name, (double)version, (double)kMeshVersion);
  if (header.size < MeshHeader_Size) Corrupt(file, "mesh header too short");
  m.mesh = header.data;
  m.meshSize = header.size;

  MeshLinks& l = m.links;
  l.atta = Mesh_FindPayload(&m, kMeshChunkATTA);
  l.mvtx = Mesh_FindPayload(&m, kMeshChunkMVTX);
  l.port = Mesh_FindPayload(&m, kMeshChunkPORT);
  l.ptfc = Mesh_FindPayload(&m, kMeshChunkPTFC);
  l.ptvx = Mesh_FindPayload(&m, kMeshChunkPTVX);
  CheckCount(file, Mesh_GetPointCount(&m), l.mvtx, kMeshPointSize, "point count");
  CheckCount(file, Mesh_GetAttachmentCount(&m), l.atta, kMeshAttachmentSize, "attachment count");
  CheckCount(file, ReadI16(header.data + MeshHeader_PortalCount), l.port, kMeshPortalSize, "portal count");
  if (const char* why = SectorPortals_Check(l.port, (u32)ReadI16(header.data + MeshHeader_PortalCount), l.ptfc, l.ptvx))
    Corrupt(file, why);

  // Texture animations: every NAXT among the root's children, in file order.
  u32 count = 0;
  const u8* chunk = nullptr;
  // `chunk` is both the place to go on from and the result. The call takes its old value as an
  // argument before it stores the new one.
  for (MeshPayload p = Mesh_FindPayload(&m, kMeshChunkNAXT, nullptr, &chunk); chunk;
       p = Mesh_FindPayload(&m, kMeshChunkNAXT, chunk, &chunk)) {
    if (p.size < kMeshNaxtHeaderSize) Corrupt(file, "texture animation too short");
    ++count;
  }

  const RenderCheck render = CheckRenderData(file, m);
  if (Mesh_GetFormat(&m) == MeshFormat_Bone) CheckBoneCollision(file, m);

  auto* mesh = static_cast<Mesh*>(Mem_Alloc(sizeof(Mesh), alignof(Mesh)));
  *mesh = m;
  if (render.present) {
    mesh->render = render.data;
    mesh->links.rd3d = Mesh_FindPayload(mesh, kMeshChunkRD3D);
    if (render.data.partCount) {
      mesh->render.parts = static_cast<MeshRenderPart*>(
          Mem_Alloc(sizeof(MeshRenderPart) * render.data.partCount, alignof(MeshRenderPart)));
      // The image has not changed since the first walk, so this one meets the same parts and fills
      // exactly partCount entries.
      WalkParts(render, mesh->render.parts);
    }
  }
  if (count) {
    mesh->texAnims = static_cast<TexAnim*>(Mem_Alloc(sizeof(TexAnim) * count, alignof(TexAnim)));
    mesh->texAnimCount = count;
    u32 i = 0;
    for (MeshPayload p = Mesh_FindPayload(mesh, kMeshChunkNAXT, nullptr, &chunk); chunk;
         p = Mesh_FindPayload(mesh, kMeshChunkNAXT, chunk, &chunk)) {
      // Same walk as the counting loop, so i stays below count. The first word is the target slot
      // and the second the frame count, and the frames stay in the image behind this header.
      TexAnim& a = mesh->texAnims[i++];
      a.frameCount = ReadU32(p.data + 4);
      a.currentSlot = 0;
      a.targetSlot = ReadU32(p.data);
      a.savedTexture = nullptr;
      a.frames = p.data + kMeshNaxtHeaderSize;
      a.framesSize = p.size - kMeshNaxtHeaderSize;
    }
  }

  // Comes last, so the load method is handed a mesh whose render parts and texture animations are
  // already filled in.
  ModelMethodArgs args{mesh->mesh, mesh->image, mesh->imageSize, mesh};
  RenderMethod_Call(g_methods.load, &args);
  return mesh;
}

void Mesh_Free(Mesh* mesh) {
  if (!mesh) return;
  if (mesh->texAnims) Mem_Free(mesh->texAnims);
  mesh->texAnims = nullptr;
  mesh->texAnimCount = 0;
  // The arguments point into the image and the render data, so the unload method has to run before
  // the parts are freed and the image is flushed.
  ModelMethodArgs args{mesh->mesh, mesh->image, mesh->imageSize, mesh};
  RenderMethod_Call(g_methods.unload, &args);
  if (mesh->render.parts) Mem_Free(mesh->render.parts);
  mesh->render = MeshRenderData{};
  Resource_Flush(mesh->image);
  List_Remove(&mesh->node);
  Mem_Free(mesh);
}

ShadowMesh* ShadowMesh_Load(const char* name) {
  char file[kResourceNameSize];
  FormatName(file, sizeof file, "%smodels/%s.mef", Models_GetPath(), name);
  u32 size = 0;
  const u8* image = static_cast<const u8*>(Resource_Load(file, &size));
  const u8 *smes, *sfac, *svtx, *edge;
  u32 smesSize, sfacSize, svtxSize, edgeSize;
  if (!ShadowChunk(image, size, Iff_MakeId("SMES"), &smes, &smesSize) ||
      !ShadowChunk(image, size, Iff_MakeId("SFAC"), &sfac, &sfacSize) ||
      !ShadowChunk(image, size, Iff_MakeId("SVTX"), &svtx, &svtxSize) ||
      !ShadowChunk(image, size, Iff_MakeId("EDGE"), &edge, &edgeSize))
    Sys_Fatal("Shadow mesh '%s' is corrupt: not a FORM image.", file);
  // Only SMES is required. The other chunks may be absent and then count 0 elements, which makes
  // the index check below reject every record that refers to them.
  if (!smes) Sys_Fatal("Shadow mesh '%s' is corrupt: no SMES chunk.", file);
  const u32 count = smesSize / kShadowRecordSize;
  const u32 faces = sfacSize / kShadowFaceSize, vertices = svtxSize / kShadowVertexSize,
            edges = edgeSize / kShadowEdgeSize;
  // Check every index before anything is kept.
  for (u32 i = 0; i < count; ++i) {
    const u8* r = smes + i * kShadowRecordSize;
    if (ReadU32(r) >= faces || ReadU32(r + 4) >= vertices || ReadU32(r + 8) >= edges)
      Sys_Fatal("Shadow mesh '%s' is corrupt: record %u indexes past its arrays.", file, i);
  }
  auto* shadow = static_cast<ShadowMesh*>(Mem_Alloc(sizeof(ShadowMesh), alignof(ShadowMesh)));
  *shadow = ShadowMesh{};
  shadow->image = const_cast<u8*>(image);
  shadow->records = smes;
  shadow->recordCount = count;
  if (count) {
    shadow->links = static_cast<ShadowMeshLink*>(Mem_Alloc(sizeof(ShadowMeshLink) * count, alignof(ShadowMeshLink)));
    for (u32 i = 0; i < count; ++i) {
      const u8* r = smes + i * kShadowRecordSize;
      // The three words of a record are element indices, not byte offsets, so each is scaled by
      // its element size. They were checked above, so the pointers stay inside their chunks.
      shadow->links[i] = {sfac + ReadU32(r) * kShadowFaceSize, svtx + ReadU32(r + 4) * kShadowVertexSize,
                          edge + ReadU32(r + 8) * kShadowEdgeSize};
    }
  }
  return shadow;
}

void ShadowMesh_Free(ShadowMesh* shadow) {
  if (!shadow) return;
  Resource_Flush(shadow->image);
  if (shadow->links) Mem_Free(shadow->links);
  List_Remove(&shadow->node);
  Mem_Free(shadow);
}

void Models_CreateMethods() {
  g_methods.init = Method_Create("InitModels");
  g_methods.deinit = Method_Create("DeinitModels");
  g_methods.load = Method_Create("LoadModel");
  g_methods.unload = Method_Create("UnloadModel");
}

void Models_FreeMethods() {
  // Frees in the reverse order of creation and skips ids that were never created. The reset
  // afterwards makes a second call do nothing.
  for (i32 id : {g_methods.unload, g_methods.load, g_methods.deinit, g_methods.init})
    if (id != kRenderMethodNone) Method_Free(id);
  g_methods = Methods{};
}

i32 Models_GetInitModelsMethod() { return g_methods.init; }
i32 Models_GetDeinitModelsMethod() { return g_methods.deinit; }
i32 Models_GetLoadModelMethod() { return g_methods.load; }
i32 Models_GetUnloadModelMethod() { return g_methods.unload; }
