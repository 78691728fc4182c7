// Writers for the model formats: ".mef" meshes (KXFF containers), shadow meshes and ".mtp"
// model packs (IFF FORM images with 4-byte padded chunks). Used by the tests to build
// fixtures and by the content tools to write the real files.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/types.h"
#include "tests/support/bytes.h"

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
  // Header counts other than the arrays' sizes (for malformed files).
  std::optional<i16> pointCount, attachmentCount;
  i16 portalCount = 0;
};

constexpr u32 kMeshFileHeaderSize = 160;

Bytes MeshFile_Header(const MeshDesc& mesh);
// The root's children in order: MESH, ATTA, MVTX, then one NAXT per texture animation.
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
