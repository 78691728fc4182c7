// Meshes (.mef files) and shadow meshes, and the four model methods of the render modes.
//
// A mesh file is a KXFF container whose root children carry the model: MESH (the header),
// ATTA attachments, MVTX points, PORT/PTFC/PTVX portal geometry, NAXT texture animations,
// RD3D/VRTX/REND/LTMP render data and CMSH/CVTX/CFCE/CMAT/CSPH collision sets. Chunk ids are
// 32-bit values stored little-endian, so MESH (0x4D455348) is the bytes "HSEM".
//
// The header's address slots hold 0 in the file and stay 0: the addresses the loader finds
// live in the Mesh record beside the image (MeshLinks), never in 32-bit words of the image.
//
// A shadow mesh is an IFF FORM image like a model pack (big-endian chunk headers padded to 4
// bytes, little-endian payloads) with SMES records (28 bytes: face, vertex and edge indices,
// then 16 bytes for the shadow renderer), SFAC faces (28), SVTX vertices (12), EDGE edges (8).
#pragma once
#include <cstddef>

#include "core/math.h"
#include "core/memory.h"
#include "core/types.h"

struct TextureRecord;

constexpr u32 Mesh_MakeId(const char (&code)[5]) {
  return (u32)(u8)code[0] << 24 | (u32)(u8)code[1] << 16 | (u32)(u8)code[2] << 8 | (u32)(u8)code[3];
}
constexpr u32 kMeshChunkMESH = Mesh_MakeId("MESH");
constexpr u32 kMeshChunkATTA = Mesh_MakeId("ATTA");
constexpr u32 kMeshChunkMVTX = Mesh_MakeId("MVTX");
constexpr u32 kMeshChunkPORT = Mesh_MakeId("PORT");
constexpr u32 kMeshChunkPTFC = Mesh_MakeId("PTFC");
constexpr u32 kMeshChunkPTVX = Mesh_MakeId("PTVX");
constexpr u32 kMeshChunkNAXT = Mesh_MakeId("NAXT");
constexpr u32 kMeshChunkRD3D = Mesh_MakeId("RD3D");
constexpr u32 kMeshChunkVRTX = Mesh_MakeId("VRTX");
constexpr u32 kMeshChunkREND = Mesh_MakeId("REND");
constexpr u32 kMeshChunkLTMP = Mesh_MakeId("LTMP");
constexpr u32 kMeshChunkCMSH = Mesh_MakeId("CMSH");
constexpr u32 kMeshChunkCVTX = Mesh_MakeId("CVTX");
constexpr u32 kMeshChunkCFCE = Mesh_MakeId("CFCE");
constexpr u32 kMeshChunkCMAT = Mesh_MakeId("CMAT");
constexpr u32 kMeshChunkCSPH = Mesh_MakeId("CSPH");
static_assert(kMeshChunkMESH == 0x4D455348);

constexpr f32 kMeshVersion = 0.1f;
// MESH header offsets read by this system.
enum : u32 {
  MeshHeader_Version = 0,
  MeshHeader_TimeStamp = 4,
  MeshHeader_Format = 32,
  MeshHeader_Rd3dSlot = 36,
  MeshHeader_Reserved = 40,
  MeshHeader_CmshSlot = 44,
  MeshHeader_SphereCentre = 48,
  MeshHeader_SphereRadius = 60,
  MeshHeader_EnclosingCentre = 80,
  MeshHeader_EnclosingRadius = 92,
  MeshHeader_Complexity = 96,
  MeshHeader_ModelRadius = 120,
  MeshHeader_PointCount = 124,
  MeshHeader_AttachmentCount = 126,
  MeshHeader_PortalCount = 132,
  MeshHeader_Size = 156,  // through the last slot
};
enum : u32 { MeshFormat_Rigid = 0, MeshFormat_Bone = 1, MeshFormat_LightMapped = 3 };
constexpr u32 kMeshPointSize = 16;
constexpr u32 kMeshAttachmentSize = 68;
constexpr u32 kMeshPortalSize = 20;
constexpr u32 kMeshNaxtHeaderSize = 8;
constexpr u32 kShadowRecordSize = 28;
constexpr u32 kShadowFaceSize = 28;
constexpr u32 kShadowVertexSize = 12;
constexpr u32 kShadowEdgeSize = 8;

struct TexAnim {
  u32 frameCount;
  u32 currentSlot;  // 0 at load
  u32 targetSlot;
  TextureRecord* savedTexture;  // while drawing
  const u8* frames;             // the NAXT payload from byte 8, not interpreted here
  u32 framesSize;
};

// A chunk's payload inside the image: null and 0 when the chunk is absent.
struct MeshPayload {
  u8* data;
  u32 size;
};

// Render data (RD3D, VRTX, REND, LTMP) of the rigid, bone and light-mapped formats, checked
// whole at load: every part's indices lie inside the REND payload and inside the part's
// vertices, every part's vertices inside the mesh's, every light-map slot below the mesh's
// light-map count. The texture slots are checked by the pack that names the mesh (they index
// the instance's textures).
constexpr u32 kMeshPrimitiveTriangleList = 4;
constexpr u16 kMeshNoSlot = 0xFFFF;
constexpr u32 kMeshRigidVertexSize = 32;
constexpr u32 kMeshLightMappedVertexSize = 40;
constexpr u32 kMeshBoneVertexSize = 40;
constexpr u32 kMeshLightMapEntrySize = 8;
// Bone meshes: VRTX holds the vertices, then the extra influence records; the u16 target vertex
// at byte 36 and the u16 bone at byte 38 of each. A collision set holds at most this many
// vertices (the skinned queries skin a set into a fixed buffer).
constexpr u32 kMeshBoneTargetOffset = 36;
constexpr u32 kMeshBoneIndexOffset = 38;
constexpr u32 kMeshBoneCollisionMaxVertices = 4095;
constexpr u32 kMeshPartFlagAdditive = 1;
enum : u32 {
  MeshRd3d_Primitive = 0,
  MeshRd3d_LightMapCount = 4,     // light-mapped
  MeshRd3d_BoneExtraCount = 12,   // bone
  MeshRd3d_RigidVertexCount = 12,
  MeshRd3d_OtherVertexCount = 16,  // bone and light-mapped
  MeshRd3d_RigidSize = 48,         // through the vertex-buffer binding
  MeshRd3d_BoneSize = 32,
  MeshRd3d_LightMappedSize = 56,
};

struct MeshRenderPart {
  Vec3f centre;         // model space
  const u8* header;     // the part inside the REND payload
  const u8* indices;    // indexCount little-endian u16, relative to firstVertex
  u16 indexCount;
  u16 textureSlot;      // kMeshNoSlot: untextured
  u16 lightMapSlot;     // light-mapped meshes; kMeshNoSlot otherwise or for none
  u16 firstVertex;      // relative to the mesh
  u16 vertexCount;
  u16 transparent;      // non-zero: drawn sorted after the opaque parts
  u8 flags;             // kMeshPartFlagAdditive
  u8 transparency;      // level, 0 to 255
};

struct MeshRenderData {
  u32 primitive;        // 0 when the mesh has no render data
  u32 vertexCount;
  u32 stride;           // bytes per vertex
  const u8* vertices;   // the VRTX payload
  u32 lightMapCount;    // light-mapped: light-map slots 0 to this - 1
  const u8* lightMaps;  // the LTMP payload, 8 bytes per light map
  u32 partCount;
  MeshRenderPart* parts;  // beside the image, null without render data
  u32 extraCount;         // bone meshes: the extra influence records after the vertices
};

// The vertex-buffer binding of a rigid or light-mapped mesh (the render mode's own; it stands
// for the RD3D payload's reserved bytes, which stay as the file has them).
struct MeshVertexBinding {
  ListNode node;       // the vertex buffer's list of the meshes it holds
  u32 current;         // 1 once the buffer holds the vertices as the last draw needs them
  u16 firstVertex;     // of the mesh in the buffer
  u16 vertexCount;
  void* buffer;        // the render mode's buffer record; null while not in a buffer
  const u8* vertices;  // the mesh's vertices in the image
};

// The addresses the file's slots stand for, kept beside the image. The loader fills the
// ones of this module; the render mode fills its own (RD3D and its parts, CMSH and its sets)
// in "LoadModel".
struct MeshLinks {
  MeshPayload atta, mvtx, port, ptfc, ptvx;
  MeshPayload rd3d, cmsh;
  void* renderData;  // the render mode's own record for this mesh
  MeshVertexBinding binding;
};

struct Mesh {
  ListNode node;  // the pack's mesh list
  void* image;    // the file's data, from the resource layer
  u32 imageSize;
  u8* mesh;       // the MESH payload (at least MeshHeader_Size bytes)
  u32 meshSize;
  u32 texAnimCount;
  TexAnim* texAnims;  // null when there are none
  MeshLinks links;
  MeshRenderData render;
};

struct ShadowMeshLink {
  const u8* face;
  const u8* vertex;
  const u8* edge;
};

struct ShadowMesh {
  ListNode node;
  u32 recordCount;
  const u8* records;       // the SMES payload
  ShadowMeshLink* links;   // one per record, the addresses its three indices name
  void* image;
};

// The argument of "LoadModel" and "UnloadModel": the MESH payload, the file data and the
// record beside them, where the render mode keeps its links.
struct ModelMethodArgs {
  u8* mesh;
  void* image;
  u32 imageSize;
  Mesh* record;
};

// "LOCAL:models/%s.mef"; fatal for a malformed file, naming it.
Mesh* Mesh_Load(const char* name);
void Mesh_Free(Mesh* mesh);
// "%smodels/%s.mef" below the models path.
ShadowMesh* ShadowMesh_Load(const char* name);
void ShadowMesh_Free(ShadowMesh* shadow);

// The first root child of that id from `after`'s next sibling on (from the first child for
// null): its payload, or {null, 0}. The image must have passed Chunk_Validate.
MeshPayload Mesh_FindPayload(const Mesh* mesh, u32 id, const u8* afterChunk = nullptr,
                             const u8** outChunk = nullptr);

// Header fields, read byte-wise.
u32 Mesh_GetFormat(const Mesh* mesh);
f32 Mesh_GetModelRadius(const Mesh* mesh);
Vec3f Mesh_GetSphereCentre(const Mesh* mesh);
f32 Mesh_GetSphereRadius(const Mesh* mesh);
i32 Mesh_GetComplexity(const Mesh* mesh);
i32 Mesh_GetPointCount(const Mesh* mesh);
i32 Mesh_GetAttachmentCount(const Mesh* mesh);

// The model methods (created by Models_Init, bound by each render mode).
void Models_CreateMethods();
void Models_FreeMethods();
i32 Models_GetInitModelsMethod();
i32 Models_GetDeinitModelsMethod();
i32 Models_GetLoadModelMethod();
i32 Models_GetUnloadModelMethod();
