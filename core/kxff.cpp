/*
 * Checks and walks a tree of chunks directly in the bytes of an image; nothing is copied, and
 * returned pointers point into the caller's memory. Chunk_Validate descends the tree once through
 * ValidateContainer. The navigation functions then repeat the same offset arithmetic, mostly
 * without limits of their own, so a change to where children or payloads are placed has to be made
 * on both sides.
 */
#include "core/kxff.h"

namespace {

bool IsPowerOfTwo(u32 v) { return v != 0 && (v & (v - 1)) == 0; }

// The mask works only for powers of two, so callers test the alignment first. 64-bit arithmetic
// keeps a 32-bit offset plus alignment from wrapping. RoundUp(20, 16) is 35 with the low four bits
// cleared: 32.
u64 RoundUp(u64 v, u32 alignment) { return (v + alignment - 1) & ~(u64)(alignment - 1); }

u32 Word(const void* chunk, u32 offset) { return Chunk_ReadU32(static_cast<const u8*>(chunk) + offset); }

bool IsContainerId(u32 id) { return id == kChunkIdKXFF || id == kChunkIdKXFFSwapped; }

// `available` counts the bytes from c to the end of the enclosing container, so a nested container
// cannot claim more than its parent has left. The depth limit bounds the recursion.
bool ValidateContainer(const u8* c, u64 available, u32 depth) {
  if (available < kChunkContainerHeaderSize || depth > kChunkMaxDepth) return false;
  u32 size = Word(c, 4);
  u32 alignment = Word(c, 8);
  if (size > available || !IsPowerOfTwo(alignment)) return false;
  // With alignment 16 the first child would stand at 32, so a container of 32 bytes or fewer
  // counts as empty.
  u64 offset = RoundUp(kChunkContainerHeaderSize, alignment);
  if (offset >= size) return true;  // no children
  for (;;) {
    if (offset + kChunkHeaderSize > size) return false;
    const u8* child = c + offset;
    u32 id = Word(child, 0);
    u32 childSize = Word(child, 4);
    u32 childAlignment = Word(child, 8);
    u32 next = Word(child, 12);
    if (!IsPowerOfTwo(childAlignment)) return false;
    u32 headerSize = kChunkHeaderSize;
    if (IsContainerId(id)) {
      if (!ValidateContainer(child, size - offset, depth + 1)) return false;
      headerSize = kChunkContainerHeaderSize;
    } else if (childSize > 0 && childAlignment <= alignment) {
      // A payload that Chunk_Data would hand out must lie inside this container.
      if (RoundUp(offset + kChunkHeaderSize, childAlignment) + childSize > size) return false;
    }
    if (next == 0) return true;
    // A link at least as long as the header makes the offset grow on each pass, so the loop must
    // end.
    if (next < headerSize) return false;  // siblings only move forward
    offset += next;
    if (offset >= size) return false;
  }
}

}  // namespace

u32 Chunk_GetId(const void* chunk) { return chunk ? Word(chunk, 0) : 0; }

u32 Chunk_GetType(const void* container) { return container ? Word(container, 16) : 0; }

void Chunk_GetSizeAlign(u32* outSize, u32* outAlignment, const void* chunk) {
  if (!chunk) return;
  if (outSize) *outSize = Word(chunk, 4);
  if (outAlignment) *outAlignment = Word(chunk, 8);
}

u8* Chunk_Next(const void* chunk) {
  if (!chunk) return nullptr;
  u32 next = Word(chunk, 12);
  return next ? const_cast<u8*>(static_cast<const u8*>(chunk)) + next : nullptr;
}

// The id is not looked at: given a plain chunk, this would take its payload for child headers.
u8* Chunk_FirstChild(const void* container) {
  if (!container) return nullptr;
  u32 size = Word(container, 4);
  u32 alignment = Word(container, 8);
  if (size == 0 || !IsPowerOfTwo(alignment)) return nullptr;
  u64 offset = RoundUp(kChunkContainerHeaderSize, alignment);
  if (offset >= size) return nullptr;
  return const_cast<u8*>(static_cast<const u8*>(container)) + offset;
}

// Alignment applies to the offset within the container, not to the memory address, so pass the
// direct parent. A chunk at offset 32 with alignment 32 has its payload at 64, because 32 + 16 =
// 48 is rounded up.
u8* Chunk_Data(const void* chunk, const void* container) {
  if (!chunk || !container) return nullptr;
  const u8* k = static_cast<const u8*>(chunk);
  const u8* p = static_cast<const u8*>(container);
  u32 parentSize = Word(p, 4);
  u32 parentAlignment = Word(p, 8);
  u32 size = Word(k, 4);
  u32 alignment = Word(k, 8);
  if (!IsPowerOfTwo(parentAlignment) || k < p || (u64)(k - p) >= parentSize) return nullptr;
  // ValidateContainer skips the extent check for payloads aligned more strictly than their
  // container, relying on this refusal.
  if (!IsPowerOfTwo(alignment) || alignment > parentAlignment) return nullptr;
  if (size == 0) return nullptr;
  return const_cast<u8*>(p) + RoundUp((u64)(k - p) + kChunkHeaderSize, alignment);
}

// Does not descend. Pass Chunk_FirstChild to search a container, and Chunk_Next of a hit to find
// the next one with the same id.
u8* Chunk_Find(const void* chunk, u32 id) {
  for (u8* c = const_cast<u8*>(static_cast<const u8*>(chunk)); c; c = Chunk_Next(c))
    if (Chunk_GetId(c) == id) return c;
  return nullptr;
}

bool Chunk_IsContainer(const void* chunk) { return chunk && IsContainerId(Word(chunk, 0)); }

// The image may be longer than its root container; the bytes behind it are not examined.
bool Chunk_Validate(const void* image, size_t size) {
  if (!image || size < kChunkContainerHeaderSize) return false;
  const u8* c = static_cast<const u8*>(image);
  return IsContainerId(Word(c, 0)) && ValidateContainer(c, size, 0);
}
