// Parses arbitrary bytes as an IFF FORM image and walks the tree: every node's data must lie
// inside the image and inside its parent.
#include <cstdint>
#include <cstdlib>

#include "core/error.h"
#include "fuzz/fuzz_hooks.h"
#include "core/util/iff.h"

namespace {

bool Setup() {
  Fuzz_InstallHooks();
  return true;
}

const uint8_t* g_begin;
const uint8_t* g_end;

void Walk(IffNode* node, u32 depth) {
  volatile uint8_t sink = 0;
  for (IffNode* n = node; n; n = n->next) {
    const uint8_t* d = Iff_ChunkData(n);
    if (d < g_begin || d > g_end || n->size > (size_t)(g_end - d)) std::abort();
    if (n->parent) {
      const uint8_t* p = n->parent->data;
      if (d < p || d + n->size > p + n->parent->size) std::abort();
    }
    if (n->size) sink = sink + d[0] + d[n->size - 1];
    if (depth > kIffMaxDepth + 1) std::abort();
    Walk(n->child, depth + 1);
    // The searches must end and stay in the tree.
    Iff_FindNextChunk(n, n->id);
    Iff_FindNextForm(n, n->formType);
  }
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  g_begin = data;
  g_end = data + size;
  try {
    if (IffNode* top = Iff_Parse(data, size)) {
      Walk(top, 0);
      if (IffNode* c = Iff_FindChildChunk(top, size >= 16 ? Iff_ReadU32BE(data + 12) : 0))
        for (int i = 0; c && i < 1000; ++i) c = Iff_FindNextChunk(c, c->id);
      Iff_FindForm(top, size >= 24 ? Iff_ReadU32BE(data + 20) : 0);
      Iff_FreeTree(top);
    }
    bool corrupt = false;
    if (IffNode* list = Iff_ParseChunks(data, size, nullptr, &corrupt)) {
      Walk(list, 0);
      Iff_FreeTree(list);
    }
  } catch (const Refused&) {
  }
  return 0;
}
