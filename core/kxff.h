// KXFF chunk containers: a tree of little-endian chunks read in place from a file image.
// A chunk header is {id, size, alignment, next} (four u32); a container chunk (id "KXFF")
// adds a type word and its children follow the 20-byte header. Offsets and alignments are
// relative to the enclosing container. Every word is read byte-wise, so images need no
// particular alignment in memory.
//
// The navigation functions take bare pointers and trust the header words. Run
// Chunk_Validate over an image once before navigating it: it checks that every header,
// sibling link and payload stays inside its container and the image, after which
// navigation cannot leave the image.
#pragma once
#include <cstddef>

#include "core/types.h"

// A four-character code whose characters stand in file order ("BODY" is 0x59444F42).
constexpr u32 Chunk_MakeId(const char (&code)[5]) {
  return (u32)(u8)code[0] | (u32)(u8)code[1] << 8 | (u32)(u8)code[2] << 16 | (u32)(u8)code[3] << 24;
}

constexpr u32 kChunkHeaderSize = 16;
constexpr u32 kChunkContainerHeaderSize = 20;
constexpr u32 kChunkIdKXFF = Chunk_MakeId("KXFF");
// Mesh files hold their codes with the name reading from the most significant byte down.
constexpr u32 kChunkIdKXFFSwapped = 0x4B584646;
constexpr u32 kChunkMaxDepth = 32;  // nesting of containers accepted by Chunk_Validate

inline u32 Chunk_ReadU32(const void* bytes) {
  const u8* b = static_cast<const u8*>(bytes);
  return (u32)b[0] | (u32)b[1] << 8 | (u32)b[2] << 16 | (u32)b[3] << 24;
}

u32 Chunk_GetId(const void* chunk);         // 0 for null
u32 Chunk_GetType(const void* container);   // 0 for null
void Chunk_GetSizeAlign(u32* outSize, u32* outAlignment, const void* chunk);
u8* Chunk_Next(const void* chunk);          // null for the last sibling
u8* Chunk_FirstChild(const void* container);
u8* Chunk_Data(const void* chunk, const void* container);  // null when absent or corrupt
u8* Chunk_Find(const void* chunk, u32 id);  // among the chunk and its following siblings
bool Chunk_IsContainer(const void* chunk);

// True when the image of `size` bytes starts with a container whose whole tree is sound.
bool Chunk_Validate(const void* image, size_t size);
