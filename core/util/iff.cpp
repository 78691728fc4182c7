/*
 * Builds a tree of nodes from nested IFF chunks and searches it by form type or chunk id. The
 * nodes point into the caller's image and copy nothing, so the image must outlive the tree. A
 * parse yields a complete tree or, after freeing what it had built, null.
 */
#include "core/util/iff.h"

#include "core/memory.h"

namespace {

IffNode* NewNode() {
  auto* n = static_cast<IffNode*>(Mem_Alloc(sizeof(IffNode), alignof(IffNode)));
  *n = IffNode{};
  return n;
}

// Parses `length` bytes of chunks; false when a chunk runs past them or nesting is too deep.
bool ParseList(const u8* data, size_t length, IffNode* parent, u32 depth, IffNode** outFirst) {
  *outFirst = nullptr;
  if (depth > kIffMaxDepth) return false;
  IffNode** link = outFirst;
  size_t position = 0;
  while (position < length) {
    if (length - position < 8) return false;
    const u8* chunk = data + position;
    u32 id = Iff_ReadU32BE(chunk);
    u32 size = Iff_ReadU32BE(chunk + 4);
    // Subtracting avoids the overflow that adding to size could cause; the test above ensures at
    // least 8 bytes remain.
    if (size > length - position - 8) return false;
    IffNode* node = NewNode();
    *link = node;
    // Linked before its children are parsed, so that after a failure Iff_FreeTree can reach every
    // node.
    link = &node->next;
    node->parent = parent;
    node->id = id;
    node->size = size;
    node->data = const_cast<u8*>(chunk + 8);
    if (id == kIffIdFORM) {
      if (size < 4) return false;
      node->formType = Iff_ReadU32BE(chunk + 8);
      if (!ParseList(chunk + 12, size - 4, node, depth + 1, &node->child)) return false;
    }
    position += (size_t)size + 8;
    // Chunks start at even offsets: one of size 5 at position 0 ends at 13, and the next starts at
    // 14. A missing pad byte after the last chunk is accepted.
    position += position & 1;
  }
  return true;
}

}  // namespace

IffNode* Iff_ParseChunks(const void* data, size_t length, IffNode* parent, bool* outCorrupt) {
  IffNode* first = nullptr;
  u32 depth = 0;
  // Counts the levels above, so chunks parsed under an existing node obey the same depth limit.
  for (IffNode* p = parent; p; p = p->parent) ++depth;
  bool ok = data ? ParseList(static_cast<const u8*>(data), length, parent, depth, &first) : length == 0;
  if (outCorrupt) *outCorrupt = !ok;
  if (ok) return first;
  Iff_FreeTree(first);
  return nullptr;
}

IffNode* Iff_Parse(const void* image, size_t size) {
  if (!image || size < 12 || Iff_ReadU32BE(image) != kIffIdFORM) return nullptr;
  const u8* b = static_cast<const u8*>(image);
  u32 formSize = Iff_ReadU32BE(b + 4);
  if (formSize < 4 || formSize > size - 8) return nullptr;
  // Exactly one top-level chunk: whatever follows the FORM is not looked at.
  bool corrupt = false;
  IffNode* top = Iff_ParseChunks(b, (size_t)formSize + 8, nullptr, &corrupt);
  return corrupt ? nullptr : top;
}

void Iff_FreeTree(IffNode* node) {
  while (node) {
    IffNode* next = node->next;
    Iff_FreeTree(node->child);
    if (node->ownsData) Mem_Free(node->data);
    Mem_Free(node);
    node = next;
  }
}

IffNode* Iff_FindForm(IffNode* list, u32 formType) {
  for (IffNode* n = list; n; n = n->next) {
    if (n->id != kIffIdFORM) continue;
    if (n->formType == formType) return n;
    if (IffNode* inner = Iff_FindForm(n->child, formType)) return inner;
  }
  return nullptr;
}

IffNode* Iff_FindNextForm(IffNode* node, u32 formType) {
  if (!node) return nullptr;
  // A matching node is skipped together with its children, so a loop can pass in the previous
  // result. Any other node is itself part of the search.
  if (node->id == kIffIdFORM && node->formType == formType) return Iff_FindForm(node->next, formType);
  return Iff_FindForm(node, formType);
}

IffNode* Iff_FindChildChunk(IffNode* node, u32 id) {
  if (!node) return nullptr;
  for (IffNode* c = node->child; c; c = c->next) {
    if (c->id == kIffIdFORM) {
      if (IffNode* inner = Iff_FindChildChunk(c, id)) return inner;
    } else if (c->id == id) {
      return c;
    }
  }
  return nullptr;
}

IffNode* Iff_FindNextChunk(IffNode* node, u32 id) {
  if (!node) return nullptr;
  IffNode* n = node->next;
  IffNode* parent = node->parent;
  for (;;) {
    for (; n; n = n->next)
      if (n->id == id) return n;
    // Moves on to the children of the parent's next sibling, but never climbs higher than that
    // level.
    if (!parent || !parent->next) return nullptr;
    parent = parent->next;
    n = parent->child;
  }
}

u8* Iff_ChunkData(IffNode* node) { return node ? node->data : nullptr; }
