// IFF FORM chunk trees: big-endian chunk headers {id, size}, a pad byte behind odd sizes,
// "FORM" chunks holding a form type and nested chunks. The tree points into the image.
// Every size is checked against its parent and the image: a chunk that runs past either
// (or nesting deeper than kIffMaxDepth) makes the image corrupt and the parse yields null.
#pragma once
#include <cstddef>

#include "core/types.h"

constexpr u32 Iff_MakeId(const char (&code)[5]) {
  return (u32)(u8)code[0] << 24 | (u32)(u8)code[1] << 16 | (u32)(u8)code[2] << 8 | (u32)(u8)code[3];
}
constexpr u32 kIffIdFORM = Iff_MakeId("FORM");
constexpr u32 kIffMaxDepth = 64;

struct IffNode {
  IffNode* next;
  IffNode* parent;
  IffNode* child;  // FORM nodes only
  u32 ownsData;    // when set, freeing the node frees its data (Mem_Free) too
  u32 id;
  u32 formType;    // FORM nodes only
  u32 size;        // from the chunk header
  u8* data;        // behind the 8-byte chunk header
};

inline u32 Iff_ReadU32BE(const void* bytes) {
  const u8* b = static_cast<const u8*>(bytes);
  return (u32)b[0] << 24 | (u32)b[1] << 16 | (u32)b[2] << 8 | (u32)b[3];
}

// The top FORM of an image of `size` bytes; null when it does not start with "FORM" or is
// corrupt.
IffNode* Iff_Parse(const void* image, size_t size);
// The sibling list parsed from `length` bytes; null for no chunks or, with *outCorrupt set,
// for a corrupt run of chunks (nothing is left allocated then).
IffNode* Iff_ParseChunks(const void* data, size_t length, IffNode* parent, bool* outCorrupt = nullptr);
void Iff_FreeTree(IffNode* node);
IffNode* Iff_FindForm(IffNode* list, u32 formType);
IffNode* Iff_FindNextForm(IffNode* node, u32 formType);
IffNode* Iff_FindChildChunk(IffNode* node, u32 id);
IffNode* Iff_FindNextChunk(IffNode* node, u32 id);
u8* Iff_ChunkData(IffNode* node);
