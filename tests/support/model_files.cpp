/*
 * Turns plain descriptions of meshes, shadow meshes and model packs into the bytes of their files.
 * A mesh becomes a list of KXFF chunks (MeshFile_Chunks) that MeshFile_Build wraps in one
 * container; shadow meshes and packs become flat chunk lists that PackImage_Build wraps in a FORM.
 * ModelPackFiles_Write joins these into a set of files and is the one function here that touches
 * the disk. Render and collision data that the layout can't hold raises std::invalid_argument.
 */
#include "tests/support/model_files.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "core/util/iff.h"
#include "world/models/mesh.h"

namespace {

void PutF32(Bytes& b, size_t at, f32 v) {
  u32 bits;
  std::memcpy(&bits, &v, 4);
  Bytes_PutU32(b, at, bits);
}
void PutU16(Bytes& b, size_t at, u16 v) {
  b[at] = (u8)v;
  b[at + 1] = (u8)(v >> 8);
}

// Appends RD3D, VRTX and REND, then LTMP for light-mapped meshes. The format changes the record
// layouts as well as the chunk list: RD3D takes 32 bytes for bone, 56 for light-mapped and 48 for
// rigid meshes. A format other than these three throws before anything is appended.
void RenderChunks_Append(std::vector<KxffChunk>& c, u32 format, const MeshRenderDesc& r) {
  const bool lightMapped = format == MeshFormat_LightMapped, bone = format == MeshFormat_Bone;
  if (!lightMapped && !bone && format != MeshFormat_Rigid)
    throw std::invalid_argument("render data is written for rigid, bone and light-mapped meshes only");
  if (!bone && !r.extras.empty()) throw std::invalid_argument("only bone meshes have extra influence records");
  // The slots and the vertex-buffer binding are filled at load; the file holds zeros there.
  ByteWriter rd3d;
  rd3d.U32(kMeshPrimitiveTriangleList);
  if (bone)
    rd3d.Zeros(8).U32((u32)r.extras.size()).U32((u32)r.vertices.size()).Zeros(12);
  else if (lightMapped)
    rd3d.U32((u32)r.lightMaps.size()).U32(r.takesLightMaps).U32(0).U32((u32)r.vertices.size()).Zeros(12 + 24);
  else
    rd3d.Zeros(8).U32((u32)r.vertices.size()).Zeros(8 + 24);
  c.push_back(KxffWriter_Leaf(kMeshChunkRD3D, rd3d.Take()));

  ByteWriter vrtx;
  // Extra influence records follow the vertices in the same stream with the same layout; RD3D
  // counts the two separately, so its vertex count leaves the extras out.
  for (const auto* list : {&r.vertices, &r.extras})
    for (const MeshVertex& v : *list) {
      for (f32 f : v.position) vrtx.F32(f);
      for (f32 f : v.normal) vrtx.F32(f);
      vrtx.F32(v.uv[0]).F32(v.uv[1]);
      if (lightMapped) vrtx.F32(v.lightUv[0]).F32(v.lightUv[1]);
      if (bone) vrtx.F32(v.weight).U16(v.target).U16(v.bone);
    }
  c.push_back(KxffWriter_Leaf(kMeshChunkVRTX, vrtx.Take()));

  // Each part's index data is padded to 4 bytes, so that every header stays aligned; the size
  // word of the last part is 0xFFFF.
  ByteWriter rend;
  for (size_t i = 0; i < r.parts.size(); ++i) {
    const MeshPart& p = r.parts[i];
    // Two bytes an index, rounded up to 4: 3 indices take 6 bytes and are stored in 8.
    const size_t indexBytes = (p.indices.size() * 2 + 3) & ~size_t(3);
    // The size word has 16 bits and 0xFFFF is taken as the end mark, so the largest part has 32766
    // indices (65532 bytes). The last part is held to the same limit although its size isn't
    // written.
    if (p.indices.size() > 0xFFFF || indexBytes >= 0xFFFF) throw std::invalid_argument("too many indices in a part");
    for (f32 f : p.centre) rend.F32(f);
    rend.U16((u16)p.indices.size()).U16(i + 1 < r.parts.size() ? (u16)indexBytes : 0xFFFF).U16(p.textureSlot);
    if (lightMapped) rend.U16(p.lightMapSlot);
    rend.U16(p.firstVertex).U16(p.vertexCount).U16(p.transparent);
    // The light-map slot adds two bytes to the part's header; these two bring the fields after the
    // centre to 20 bytes, where other formats have 16, so the indices still start at a multiple of
    // 4.
    if (lightMapped) rend.Zeros(2);
    rend.U8(p.flags).Zeros(2).U8(p.transparencyLevel);
    for (u16 index : p.indices) rend.U16(index);
    rend.AlignTo(4);
  }
  c.push_back(KxffWriter_Leaf(kMeshChunkREND, rend.Take()));

  if (lightMapped) {
    ByteWriter ltmp;
    for (const MeshLightMap& l : r.lightMaps) ltmp.U16((u16)l.width).U16((u16)l.height).Zeros(4);
    c.push_back(KxffWriter_Leaf(kMeshChunkLTMP, ltmp.Take()));
  }
}

// Appends one CMSH with the counts, then CVTX, CFCE, CMAT and CSPH for each set. The ids repeat
// for a second set, so the order of the chunks is what ties them to their CMSH record.
void CollisionChunks_Append(std::vector<KxffChunk>& c, const std::vector<MeshCollisionSet>& sets) {
  if (sets.size() > 2) throw std::invalid_argument("a mesh has two collision sets at most");
  ByteWriter cmsh;
  // Both 32-byte records are written whatever the number of sets, so CMSH is 64 bytes long; a set
  // that isn't given has zero counts and no payload chunks.
  for (size_t i = 0; i < 2; ++i) {
    if (i < sets.size()) {
      const MeshCollisionSet& s = sets[i];
      cmsh.U32((u32)s.triangles.size()).U32((u32)s.vertices.size()).U32(0).U32((u32)s.spheres.size());
    } else {
      cmsh.Zeros(16);
    }
    cmsh.Zeros(16);  // the four payload slots
  }
  c.push_back(KxffWriter_Leaf(kMeshChunkCMSH, cmsh.Take()));
  for (const MeshCollisionSet& s : sets) {
    ByteWriter cvtx, cfce, cmat, csph;
    // Vertex words are optional as a whole: none gives each vertex a zero word, but a partial list
    // would be indexed past its end below.
    if (!s.vertexWords.empty() && s.vertexWords.size() != s.vertices.size())
      throw std::invalid_argument("a collision set's vertex words are one per vertex");
    for (size_t i = 0; i < s.vertices.size(); ++i) {
      const auto& v = s.vertices[i];
      cvtx.F32(v[0]).F32(v[1]).F32(v[2]).U32(s.vertexWords.empty() ? 0 : s.vertexWords[i]);
    }
    for (const MeshCollisionTriangle& t : s.triangles) cfce.U16(t.vertex[0]).U16(t.vertex[1]).U16(t.vertex[2]).U16(t.surface);
    // A surface record is 12 bytes. CMSH carries no count of them.
    for (const MeshCollisionSurface& f : s.surfaces) cmat.U16(0).U16((u16)f.flag).U32(0).U16(f.material).U16(0);
    for (const MeshCollisionSphere& n : s.spheres) {
      csph.F32(n.centre[0]).F32(n.centre[1]).F32(n.centre[2]).F32(n.radius);
      csph.U16(n.firstTriangle).U16(n.triangleCount).U16(n.firstChild).U16(n.nextSibling);
    }
    c.push_back(KxffWriter_Leaf(kMeshChunkCVTX, cvtx.Take()));
    c.push_back(KxffWriter_Leaf(kMeshChunkCFCE, cfce.Take()));
    c.push_back(KxffWriter_Leaf(kMeshChunkCMAT, cmat.Take()));
    c.push_back(KxffWriter_Leaf(kMeshChunkCSPH, csph.Take()));
  }
}

}  // namespace

// Starts from zeros and patches fields at their offsets, so whatever isn't set here stays zero.
Bytes MeshFile_Header(const MeshDesc& m) {
  Bytes h(kMeshFileHeaderSize, 0);
  PutF32(h, MeshHeader_Version, m.version);
  for (int i = 0; i < 7; ++i) Bytes_PutU32(h, MeshHeader_TimeStamp + 4 * i, m.stamp[i]);
  Bytes_PutU32(h, MeshHeader_Format, m.format);
  Bytes_PutU32(h, MeshHeader_Reserved, m.reserved40);
  for (int i = 0; i < 3; ++i) PutF32(h, MeshHeader_SphereCentre + 4 * i, m.sphereCentre[i]);
  PutF32(h, MeshHeader_SphereRadius, m.sphereRadius);
  for (int i = 0; i < 3; ++i) PutF32(h, MeshHeader_EnclosingCentre + 4 * i, m.enclosingCentre[i]);
  PutF32(h, MeshHeader_EnclosingRadius, m.enclosingRadius);
  Bytes_PutU32(h, MeshHeader_Complexity, (u32)m.complexity);
  PutF32(h, MeshHeader_ModelRadius, m.modelRadius);
  // A count given in the description overrides the real one, so a header can disagree with the
  // chunks that follow it.
  PutU16(h, MeshHeader_PointCount, (u16)m.pointCount.value_or((i16)m.points.size()));
  PutU16(h, MeshHeader_AttachmentCount, (u16)m.attachmentCount.value_or((i16)m.attachments.size()));
  // Unlike the two counts above, portalCount is added to the real number: 2 with one portal
  // described gives 3.
  PutU16(h, MeshHeader_PortalCount, (u16)(m.portalCount + m.portals.size()));
  return h;
}

// The header chunk comes first; empty lists get no chunk at all. Render and collision data go
// last, and an exception from either discards the whole list.
std::vector<KxffChunk> MeshFile_Chunks(const MeshDesc& m) {
  std::vector<KxffChunk> c;
  c.push_back(KxffWriter_Leaf(kMeshChunkMESH, MeshFile_Header(m)));
  if (!m.attachments.empty()) {
    ByteWriter w;
    for (const MeshAttachment& a : m.attachments) {
      char type[16] = {};
      // Cut to 15 bytes, so that the zeroed 16-byte field keeps a terminator.
      std::memcpy(type, a.type.data(), std::min<size_t>(a.type.size(), 15));
      w.Raw(type, 16);
      for (f32 v : a.position) w.F32(v);
      for (f32 v : a.orientation) w.F32(v);
      w.U32(a.word);
    }
    c.push_back(KxffWriter_Leaf(kMeshChunkATTA, w.Take()));
  }
  if (!m.points.empty()) {
    ByteWriter w;
    for (const MeshPoint& p : m.points) w.F32(p.position[0]).F32(p.position[1]).F32(p.position[2]).U32(p.word);
    c.push_back(KxffWriter_Leaf(kMeshChunkMVTX, w.Take()));
  }
  if (!m.portals.empty()) {
    ByteWriter port, ptfc, ptvx;
    u32 vertices = 0, triangles = 0;
    for (const MeshPortal& p : m.portals) {
      // Each record holds first vertex, vertex count, first triangle, triangle count and id. After
      // a portal with 4 vertices and 2 triangles the next starts at vertex 4 and triangle 2, and
      // its triangle {0, 1, 2} is stored as {4, 5, 6}. The totals may therefore only grow after
      // the portal's triangles are written.
      port.U32(vertices).U32((u32)p.vertices.size()).U32(triangles).U32((u32)p.triangles.size()).U32(p.id);
      for (const auto& v : p.vertices) ptvx.F32(v[0]).F32(v[1]).F32(v[2]);
      // Triangles name the mesh's portal vertices: each portal's own, after the earlier ones.
      for (const auto& t : p.triangles) ptfc.U32(vertices + t[0]).U32(vertices + t[1]).U32(vertices + t[2]);
      vertices += (u32)p.vertices.size();
      triangles += (u32)p.triangles.size();
    }
    c.push_back(KxffWriter_Leaf(kMeshChunkPORT, port.Take()));
    c.push_back(KxffWriter_Leaf(kMeshChunkPTFC, ptfc.Take()));
    c.push_back(KxffWriter_Leaf(kMeshChunkPTVX, ptvx.Take()));
  }
  for (const MeshTexAnim& a : m.texAnims) {
    ByteWriter w;
    // The frame count is written as given and isn't checked against the frame bytes.
    w.U32(a.targetSlot).U32(a.frameCount).Raw(a.frames);
    c.push_back(KxffWriter_Leaf(kMeshChunkNAXT, w.Take()));
  }
  if (m.render) RenderChunks_Append(c, m.format, *m.render);
  if (!m.collision.empty()) CollisionChunks_Append(c, m.collision);
  return c;
}

// Accepts any chunk list, so one from MeshFile_Chunks can be altered before it is wrapped.
Bytes MeshFile_Build(const std::vector<KxffChunk>& children) {
  return KxffWriter_Build(KxffWriter_Container(Mesh_MakeId("MEF "), children, 4, kChunkIdKXFFSwapped));
}

Bytes MeshFile_Write(const MeshDesc& mesh) { return MeshFile_Build(MeshFile_Chunks(mesh)); }

// Ids and sizes are big-endian, while the payloads are copied as they are. A chunk's size leaves
// out its padding to 4 bytes, but the FORM size includes it: one 5-byte payload makes 12 + 8 + 5 =
// 25 bytes, padded to 28, and a FORM size of 20.
Bytes PackImage_Build(u32 formType, const std::vector<PackChunk>& chunks) {
  ByteWriter w;
  w.U32BE(kIffIdFORM).U32BE(0).U32BE(formType);
  for (const PackChunk& c : chunks) {
    w.U32BE(c.id).U32BE((u32)c.payload.size()).Raw(c.payload);
    w.AlignTo(4);
  }
  Bytes b = w.Take();
  // The size is known only now; it doesn't count the FORM id and the size word itself.
  const u32 size = (u32)b.size() - 8;
  b[4] = (u8)(size >> 24), b[5] = (u8)(size >> 16), b[6] = (u8)(size >> 8), b[7] = (u8)size;
  return b;
}

// Only the SMES records carry values, three words and 16 zero bytes each. The other chunks are
// zeros of the right length: 28 bytes a face, 12 a vertex, 8 an edge.
Bytes ShadowMeshFile_Write(const ShadowMeshDesc& s) {
  ByteWriter records;
  for (const auto& r : s.records) records.U32(r[0]).U32(r[1]).U32(r[2]).Zeros(16);
  return PackImage_Build(Iff_MakeId("SHAD"), {{Iff_MakeId("SMES"), records.Take()},
                                              {Iff_MakeId("SFAC"), Bytes(s.faces * 28, 0)},
                                              {Iff_MakeId("SVTX"), Bytes(s.vertices * 12, 0)},
                                              {Iff_MakeId("EDGE"), Bytes(s.edges * 8, 0)}});
}

Bytes NameList_Write(const std::vector<std::string>& names) {
  ByteWriter w;
  w.U32((u32)names.size());
  for (const std::string& n : names) w.CString(n);
  return w.Take();
}

// SVOL and BANM appear only when they have names; the other lists are written even when empty,
// with a count of 0. The chunks named in omit are removed at the end, so leaving one out doesn't
// change the rest.
std::vector<PackChunk> ModelPackFile_Chunks(const ModelPackDesc& p) {
  std::vector<PackChunk> c;
  ByteWriter vnam;
  vnam.U32((u32)p.instances.size());
  // One zero word per instance stands between the count and the names.
  for (size_t i = 0; i < p.instances.size(); ++i) vnam.U32(0);
  for (const PackInstance& in : p.instances) vnam.CString(in.name);
  c.push_back({Iff_MakeId("VNAM"), vnam.Take()});
  ByteWriter inst;
  for (const PackInstance& in : p.instances) {
    // Records vary in length: one with two gtt entries takes 16 bytes, so a reader has to step
    // through them in order.
    inst.U32(in.mesh).U32((u32)in.gtt.size());
    for (u32 g : in.gtt) inst.U32(g);
  }
  c.push_back({Iff_MakeId("INST"), inst.Take()});
  ByteWriter gtt;
  gtt.U32(0);
  for (const PackGtt& g : p.gtt) gtt.U32(g.texture).I32(g.palette);
  c.push_back({Iff_MakeId("GTT "), gtt.Take()});
  c.push_back({Iff_MakeId("MODS"), NameList_Write(p.meshes)});
  if (!p.shadowMeshes.empty()) c.push_back({Iff_MakeId("SVOL"), NameList_Write(p.shadowMeshes)});
  c.push_back({Iff_MakeId("TEXF"), NameList_Write(p.textures)});
  c.push_back({Iff_MakeId("PALF"), NameList_Write(p.palettes)});
  if (!p.anims.empty()) c.push_back({Iff_MakeId("BANM"), NameList_Write(p.anims)});
  std::erase_if(c, [&](const PackChunk& k) { return std::find(p.omit.begin(), p.omit.end(), k.id) != p.omit.end(); });
  return c;
}

Bytes ModelPackFile_Write(const ModelPackDesc& pack) {
  return PackImage_Build(Iff_MakeId("MTP "), ModelPackFile_Chunks(pack));
}

// Textures and meshes are packed into one container each, while palettes and shadow meshes become
// loose files. The folder is joined as plain text and needs its trailing slash. All images are
// built before the first write; a failed write returns its path and leaves the earlier files in
// place, and "" means success.
std::string ModelPackFiles_Write(const std::string& folder, const std::string& name, const ModelPackFiles& f) {
  std::vector<std::pair<std::string, Bytes>> files;
  files.emplace_back(folder + name + ".mtp", ModelPackFile_Write(f.pack));
  std::vector<IresEntry> textures;
  for (const auto& [n, b] : f.textures) textures.push_back(IresWriter_Body("LOCAL:textures/" + n + ".tex", b));
  files.emplace_back(folder + "textures/" + name + ".res", IresWriter_Build(textures));
  for (const auto& [n, b] : f.palettes) files.emplace_back(folder + "palettes/" + n + ".pal", b);
  std::vector<IresEntry> meshes;
  for (const auto& [n, b] : f.meshes) meshes.push_back(IresWriter_Body("LOCAL:models/" + n + ".mef", b));
  files.emplace_back(folder + "models/" + name + ".res", IresWriter_Build(meshes));
  for (const auto& [n, b] : f.shadows) files.emplace_back(folder + "models/" + n + ".mef", b);
  for (const auto& [path, bytes] : files) {
    const std::filesystem::path p(path);
    std::error_code ignored;
    // A failure here isn't reported on its own: if the folder is missing, the write below fails
    // and names the path.
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ignored);
    if (!Bytes_WriteFile(path, bytes)) return path;
  }
  return "";
}
