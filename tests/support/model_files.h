// Writers for the model formats: ".mef" meshes (KXFF containers), shadow meshes and ".mtp"
// model packs (IFF FORM images with 4-byte padded chunks). Used by the tests to build
// fixtures and by the content tools to write the real files.
#pragma once
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/types.h"
#include "tests/support/bytes.h"
#include "world/models/mesh.h"

struct MeshPoint {
  f32 position[3] = {};
  u32 word = 0;
};

struct MeshAttachment {
  std::string type;  // at most 15 characters
  f32 position[3] = {};
  f32 orientation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  u32 word = 0;
};

struct MeshTexAnim {
  u32 targetSlot = 0;
  u32 frameCount = 0;
  Bytes frames;
};

// Render data of a rigid (format 0), bone (format 1) or light-mapped (format 3) mesh: RD3D,
// VRTX, REND and, light-mapped, LTMP. A part's indices count from its first vertex.
struct MeshVertex {
  f32 position[3] = {};  // bone meshes: in the frame of the vertex's bone
  f32 normal[3] = {};
  f32 uv[2] = {};
  f32 lightUv[2] = {};  // light-mapped meshes only
  f32 weight = 1;       // bone meshes: the share of `bone` in the vertex
  u16 target = 0;       // bone meshes' extra influence records: the vertex they add to
  u16 bone = 0;
};

struct MeshPart {
  f32 centre[3] = {};
  u16 textureSlot = kMeshNoSlot;
  u16 lightMapSlot = kMeshNoSlot;  // light-mapped meshes only
  u16 firstVertex = 0;
  u16 vertexCount = 0;
  u16 transparent = 0;  // non-zero: drawn sorted after the opaque parts
  u8 flags = 0;         // kMeshPartFlagAdditive
  u8 transparencyLevel = 0;
  std::vector<u16> indices;
};

struct MeshLightMap {
  i16 width = 0, height = 0;  // in texels
};

struct MeshRenderDesc {
  std::vector<MeshVertex> vertices;
  std::vector<MeshPart> parts;
  std::vector<MeshVertex> extras;       // bone meshes: the extra influence records
  std::vector<MeshLightMap> lightMaps;  // light-mapped meshes: one per light-map slot
  u32 takesLightMaps = 1;               // light-mapped meshes: 0 when no light map is made for it
};

// One collision set: triangles of three vertex indices and a surface index, surfaces of a flag
// (-1: an ordinary colliding surface) and a material index (0xffff: opaque), and a sphere tree
// whose node 0 is the root.
struct MeshCollisionTriangle {
  u16 vertex[3] = {};
  u16 surface = 0;
};
struct MeshCollisionSurface {
  i16 flag = -1;
  u16 material = 0xffff;
};
struct MeshCollisionSphere {
  f32 centre[3] = {};
  f32 radius = 0;
  u16 firstTriangle = 0, triangleCount = 0, firstChild = 0, nextSibling = 0;
};
struct MeshCollisionSet {
  std::vector<std::array<f32, 3>> vertices;
  std::vector<u32> vertexWords;  // the word after each vertex (bone meshes: its bone); empty: 0
  std::vector<MeshCollisionTriangle> triangles;
  std::vector<MeshCollisionSurface> surfaces;
  std::vector<MeshCollisionSphere> spheres;
};

// A portal of a sector's mesh: its own vertices and triangles (indices into its vertices).
struct MeshPortal {
  u32 id = 0;  // 0 to 63
  std::vector<std::array<f32, 3>> vertices;
  std::vector<std::array<u32, 3>> triangles;
};

struct MeshDesc {
  f32 version = 0.1f;
  u32 stamp[7] = {2000, 1, 1, 0, 0, 0, 0};
  u32 format = 0;
  u32 reserved40 = 0;
  f32 sphereCentre[3] = {};
  f32 sphereRadius = 1;
  f32 enclosingCentre[3] = {};
  f32 enclosingRadius = 1;
  i32 complexity = 0;
  f32 modelRadius = 1;
  std::vector<MeshPoint> points;            // MVTX, written when not empty
  std::vector<MeshAttachment> attachments;  // ATTA, written when not empty
  std::vector<MeshTexAnim> texAnims;        // NAXT chunks, in order
  std::vector<MeshPortal> portals;          // PORT, PTFC and PTVX, written when not empty
  std::optional<MeshRenderDesc> render;     // RD3D and its chunks, laid out by `format`
  std::vector<MeshCollisionSet> collision;  // CMSH and up to two sets of CVTX, CFCE, CMAT, CSPH
  // Header counts other than the arrays' sizes (for malformed files).
  std::optional<i16> pointCount, attachmentCount;
  i16 portalCount = 0;  // added to the portals' count
};

constexpr u32 kMeshFileHeaderSize = 160;

Bytes MeshFile_Header(const MeshDesc& mesh);
// The root's children in order: MESH, ATTA, MVTX, PORT, PTFC, PTVX, one NAXT per texture
// animation, then the
// render data (RD3D, VRTX, REND, LTMP) and the collision sets (CMSH, then CVTX, CFCE, CMAT,
// CSPH of each set).
std::vector<KxffChunk> MeshFile_Chunks(const MeshDesc& mesh);
// A mesh file of these root children (the root id as mesh files store it).
Bytes MeshFile_Build(const std::vector<KxffChunk>& children);
Bytes MeshFile_Write(const MeshDesc& mesh);

// A 4-byte padded FORM image of {id, payload} chunks, as packs and shadow meshes use.
struct PackChunk {
  u32 id;  // Iff_MakeId
  Bytes payload;
};
Bytes PackImage_Build(u32 formType, const std::vector<PackChunk>& chunks);

struct ShadowMeshDesc {
  std::vector<std::array<u32, 3>> records;  // face, vertex, edge indices
  u32 faces = 1, vertices = 1, edges = 1;
};
Bytes ShadowMeshFile_Write(const ShadowMeshDesc& shadow);

struct PackInstance {
  std::string name;
  u32 mesh = 0;           // index rules: 8192 and above address the first pack
  std::vector<u32> gtt;   // one GTT index per part
};
struct PackGtt {
  u32 texture = 0;
  i32 palette = -1;
};
struct ModelPackDesc {
  std::vector<PackInstance> instances;
  std::vector<PackGtt> gtt;
  std::vector<std::string> meshes, shadowMeshes, textures, palettes, anims;
  std::vector<u32> omit;  // chunk ids left out (for malformed packs)
};
Bytes NameList_Write(const std::vector<std::string>& names);
// SVOL and BANM are written when their lists are not empty.
std::vector<PackChunk> ModelPackFile_Chunks(const ModelPackDesc& pack);
Bytes ModelPackFile_Write(const ModelPackDesc& pack);

// The files of one pack as the models module reads them below a folder ("" or "a/"):
// name.mtp, textures/name.res (a container of "LOCAL:textures/<t>.tex" entries),
// palettes/<p>.pal, models/name.res (a container of "LOCAL:models/<m>.mef" entries) and the
// shadow meshes as loose models/<s>.mef files.
struct ModelPackFiles {
  ModelPackDesc pack;
  std::map<std::string, Bytes> meshes;    // mesh name -> .mef file
  std::map<std::string, Bytes> shadows;   // shadow mesh name -> file
  std::map<std::string, Bytes> textures;  // texture name -> .tex file
  std::map<std::string, Bytes> palettes;  // palette name -> .pal file
};
// Creates the folders it needs; the path of the first file that cannot be written, or empty.
std::string ModelPackFiles_Write(const std::string& folder, const std::string& name, const ModelPackFiles& files);
