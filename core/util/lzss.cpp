/*
 * Compresses and expands byte streams by replacing repeats with references into a circular window
 * that both sides fill in step. The compressor keeps earlier window positions in a binary search
 * tree ordered by the 130 bytes starting at each, so adding the current position also finds its
 * match. Items pass through the bit writer, and the expander reads them back through the bit
 * reader and copies from its own window. A writer must be initialised first and flushed after the
 * last item, or the final bits stay in its rack.
 */
#include "core/util/lzss.h"

#include <cstring>

#include "core/memory.h"

namespace {
// Wraps a position by masking, which works because the window size is a power of two: 2047 + 1
// gives 0.
constexpr u32 Mod(u32 a) { return a & (LZSS_WINDOW_SIZE - 1); }

const CodecRecord* g_codecs[CODEC_SLOTS];

const CodecRecord kLzssCodec = {Lzss_Compress, Lzss_Decompress};

// The caller frees the window. It is zeroed because string comparisons also read positions that
// hold no input yet.
u8* NewWindow() {
  auto* window = static_cast<u8*>(Mem_Alloc(LZSS_WINDOW_SIZE, 16));
  std::memset(window, 0, LZSS_WINDOW_SIZE);
  return window;
}
}  // namespace

// ---- bits ----

void Lzss_InitWriter(LzssBitWriter* writer, u8* buffer, u32 size) {
  writer->out = buffer;
  writer->end = buffer + size;
  writer->mask = 128;
  writer->rack = 0;
  writer->overflow = false;
}

void Lzss_InitReader(LzssBitReader* reader, const u8* data, u32 size) {
  reader->in = data;
  reader->end = data + size;
  reader->mask = 128;
  reader->rack = 0;
  reader->overrun = false;
}

// Bits collect in the rack until the mask has moved through all eight places. A byte that finds no
// room is dropped and the overflow flag stays set, so callers can check once at the end.
void Lzss_PutBit(LzssBitWriter* writer, u32 bit) {
  if (bit) writer->rack |= writer->mask;
  writer->mask >>= 1;
  if (writer->mask == 0) {
    if (writer->out < writer->end)
      *writer->out++ = (u8)writer->rack;
    else
      writer->overflow = true;
    writer->rack = 0;
    writer->mask = 128;
  }
}

// Sends the highest of the count bits first. The count must be 1 to 32, since the first mask is a
// shift by count - 1.
void Lzss_PutBits(LzssBitWriter* writer, u32 value, u32 count) {
  for (u32 bit = 1u << (count - 1); bit; bit >>= 1) Lzss_PutBit(writer, value & bit);
}

// A mask other than 128 means a partial byte is waiting; its unused low bits go out as zeros. The
// start pointer must be the buffer given to Lzss_InitWriter, because the size is the distance from
// it.
i64 Lzss_FlushWriter(LzssBitWriter* writer, u8* start) {
  if (writer->mask != 128) {
    if (writer->out < writer->end)
      *writer->out++ = (u8)writer->rack;
    else
      writer->overflow = true;
    writer->rack = 0;
    writer->mask = 128;
  }
  if (writer->overflow) return -1;
  return writer->out - start;
}

u32 Lzss_GetBit(LzssBitReader* reader) {
  if (reader->mask == 128) {
    // The mask stays at 128 on this path, so every later read comes back here and fails too.
    if (reader->in >= reader->end) {
      reader->overrun = true;
      return 0;
    }
    reader->rack = *reader->in++;
  }
  u32 bit = (reader->rack & reader->mask) ? 1 : 0;
  reader->mask >>= 1;
  if (reader->mask == 0) reader->mask = 128;
  return bit;
}

u32 Lzss_GetBits(LzssBitReader* reader, u32 count) {
  u32 value = 0;
  for (u32 i = 0; i < count; ++i) value = (value << 1) | Lzss_GetBit(reader);
  return value;
}

// ---- match tree ----

void Lzss_InitTree(LzssTree* tree, u32 firstNode) {
  // Zeroed parents mark every position as absent, which lets the compressor delete positions it
  // has not added yet. The real top node hangs as the larger child of the root entry.
  std::memset(tree, 0, sizeof *tree);
  tree->nodes[LZSS_TREE_ROOT].larger = (u16)firstNode;
  tree->nodes[firstNode].parent = LZSS_TREE_ROOT;
  tree->nodes[firstNode].larger = LZSS_UNUSED;
  tree->nodes[firstNode].smaller = LZSS_UNUSED;
}

// Puts newNode where oldNode hangs; oldNode has at most one child, which is newNode.
void Lzss_ContractNode(LzssTree* tree, u32 oldNode, u32 newNode) {
  LzssTreeNode* n = tree->nodes;
  // For a leaf newNode is 0: the parent's link becomes "none" and this write lands in the dummy
  // node 0.
  n[newNode].parent = n[oldNode].parent;
  u32 parent = n[oldNode].parent;
  if (n[parent].larger == oldNode)
    n[parent].larger = (u16)newNode;
  else
    n[parent].smaller = (u16)newNode;
  n[oldNode].parent = LZSS_UNUSED;
}

// Puts newNode (not in the tree) in oldNode's place, children included.
void Lzss_ReplaceNode(LzssTree* tree, u32 oldNode, u32 newNode) {
  LzssTreeNode* n = tree->nodes;
  u32 parent = n[oldNode].parent;
  if (n[parent].smaller == oldNode)
    n[parent].smaller = (u16)newNode;
  else
    n[parent].larger = (u16)newNode;
  // This copy takes oldNode's links as they are now, so any change to its children must be done
  // before the call.
  n[newNode] = n[oldNode];
  n[n[newNode].smaller].parent = (u16)newNode;  // node 0 is a harmless dummy
  n[n[newNode].larger].parent = (u16)newNode;
  n[oldNode].parent = LZSS_UNUSED;
}

// The largest node of node's smaller subtree.
u32 Lzss_FindNextNode(LzssTree* tree, u32 node) {
  u32 next = tree->nodes[node].smaller;
  while (tree->nodes[next].larger != LZSS_UNUSED) next = tree->nodes[next].larger;
  return next;
}

// A node with two children is replaced by the largest node of its smaller subtree, which keeps the
// order. That node has no larger child, so the nested delete goes no deeper.
void Lzss_DeleteNode(LzssTree* tree, u32 node) {
  LzssTreeNode* n = tree->nodes;
  if (n[node].parent == LZSS_UNUSED) return;
  if (n[node].larger == LZSS_UNUSED) {
    Lzss_ContractNode(tree, node, n[node].smaller);
  } else if (n[node].smaller == LZSS_UNUSED) {
    Lzss_ContractNode(tree, node, n[node].larger);
  } else {
    u32 replacement = Lzss_FindNextNode(tree, node);
    // The replacement must leave the tree first: if it is a direct child of node, copying node's
    // links before that would make it its own child.
    Lzss_DeleteNode(tree, replacement);
    Lzss_ReplaceNode(tree, node, replacement);
  }
}

// Walks down from the top node, keeping the longest match met on the way, and hangs the new
// position where the walk ends. Position 0 is not added, because it marks the end of the stream.
u32 Lzss_AddString(LzssTree* tree, const u8* window, u32 node, u32* matchPosition) {
  if (node == LZSS_END_OF_STREAM) return 0;
  LzssTreeNode* n = tree->nodes;
  u32 test = n[LZSS_TREE_ROOT].larger;
  u32 matchLength = 0;
  for (;;) {
    u32 i = 0;
    int delta = 0;
    for (; i < LZSS_LOOK_AHEAD; ++i) {
      delta = (int)window[Mod(node + i)] - (int)window[Mod(test + i)];
      if (delta != 0) break;
    }
    if (i >= matchLength) {
      matchLength = i;
      *matchPosition = test;
      if (matchLength >= LZSS_LOOK_AHEAD) {
        // All 130 bytes are equal, so the newer position takes over the older one's place and the
        // tree holds no duplicates.
        Lzss_ReplaceNode(tree, test, node);
        return matchLength;
      }
    }
    u16* child = delta >= 0 ? &n[test].larger : &n[test].smaller;
    if (*child == LZSS_UNUSED) {
      *child = (u16)node;
      n[node].parent = (u16)test;
      n[node].larger = LZSS_UNUSED;
      n[node].smaller = LZSS_UNUSED;
      return matchLength;
    }
    test = *child;
  }
}

// ---- codec ----

bool Lzss_Compress(void*, u32 inputSize, const u8** input, LzssBitWriter* writer) {
  u8* window = NewWindow();
  auto* tree = static_cast<LzssTree*>(Mem_Alloc(sizeof(LzssTree), alignof(LzssTree)));
  const u8* in = *input;
  const u8* inEnd = in + inputSize;

  u32 current = 1;
  u32 lookAhead = 0;
  while (lookAhead < LZSS_LOOK_AHEAD && in < inEnd) window[current + lookAhead++] = *in++;
  Lzss_InitTree(tree, current);
  u32 matchLength = 0;
  u32 matchPosition = 0;

  while (lookAhead > 0) {
    // Bytes behind the end of the input can compare equal as well, so the match is cut to what is
    // really left.
    if (matchLength > lookAhead) matchLength = lookAhead;
    u32 replaceCount;
    // A match costs 1 + 11 + 7 = 19 bits and a literal 9, so two bytes are cheaper as literals
    // (18) and three as a match (27 against 19).
    if (matchLength <= LZSS_BREAK_EVEN) {
      replaceCount = 1;
      Lzss_PutBit(writer, 1);
      Lzss_PutBits(writer, window[current], 8);
    } else {
      Lzss_PutBit(writer, 0);
      Lzss_PutBits(writer, matchPosition, LZSS_INDEX_BITS);
      Lzss_PutBits(writer, matchLength - (LZSS_BREAK_EVEN + 1), LZSS_LENGTH_BITS);
      replaceCount = matchLength;
    }
    for (u32 i = 0; i < replaceCount; ++i) {
      // The position about to be overwritten must leave the tree while its string is still intact.
      // Every consumed byte is added in turn, but only the last match found is used for the next
      // item.
      Lzss_DeleteNode(tree, Mod(current + LZSS_LOOK_AHEAD));
      if (in < inEnd)
        window[Mod(current + LZSS_LOOK_AHEAD)] = *in++;
      else
        --lookAhead;
      current = Mod(current + 1);
      if (lookAhead) matchLength = Lzss_AddString(tree, window, current, &matchPosition);
    }
  }
  Lzss_PutBit(writer, 0);
  Lzss_PutBits(writer, LZSS_END_OF_STREAM, LZSS_INDEX_BITS);

  *input = in;
  Mem_Free(tree);
  Mem_Free(window);
  return !writer->overflow;
}

LzssResult Lzss_Decompress(void*, LzssBitReader* reader, u8** output, u8* outputEnd) {
  u8* window = NewWindow();
  u8* out = *output;
  u32 current = 1;
  LzssResult result = LzssResult::Ok;
  for (;;) {
    u32 literal = Lzss_GetBit(reader);
    if (literal) {
      u32 c = Lzss_GetBits(reader, 8);
      if (reader->overrun) {
        result = LzssResult::InputTruncated;
        break;
      }
      if (out >= outputEnd) {
        result = LzssResult::OutputFull;
        break;
      }
      *out++ = (u8)c;
      window[current] = (u8)c;
      current = Mod(current + 1);
      continue;
    }
    u32 position = Lzss_GetBits(reader, LZSS_INDEX_BITS);
    if (reader->overrun) {
      result = LzssResult::InputTruncated;
      break;
    }
    if (position == LZSS_END_OF_STREAM) break;
    u32 length = Lzss_GetBits(reader, LZSS_LENGTH_BITS) + LZSS_BREAK_EVEN + 1;
    if (reader->overrun) {
      result = LzssResult::InputTruncated;
      break;
    }
    // The whole match is checked before copying, so one that does not fit writes nothing.
    if ((size_t)(outputEnd - out) < length) {
      result = LzssResult::OutputFull;
      break;
    }
    // Copying must go byte by byte because source and target may overlap: "aaaa" is sent as a
    // literal at position 1 and a match of 3 from position 1, which reads bytes this loop has just
    // written.
    for (u32 i = 0; i < length; ++i) {
      u8 c = window[Mod(position + i)];
      *out++ = c;
      window[current] = c;
      current = Mod(current + 1);
    }
  }
  *output = out;
  Mem_Free(window);
  return result;
}

i64 Lzss_CompressBuffer(const u8* input, u32 size, u8* output, u32 capacity) {
  LzssBitWriter writer;
  Lzss_InitWriter(&writer, output, capacity);
  const u8* in = input;
  // The result can be ignored, since the flush below reports the same overflow flag and also
  // covers the last partial byte.
  Lzss_Compress(nullptr, size, &in, &writer);
  return Lzss_FlushWriter(&writer, output);
}

LzssResult Lzss_ExpandBuffer(const u8* input, u32 size, u8* output, u32 capacity, u32* outSize) {
  LzssBitReader reader;
  Lzss_InitReader(&reader, input, size);
  u8* out = output;
  LzssResult result = Lzss_Decompress(nullptr, &reader, &out, output + capacity);
  // Set on failure too, giving the number of bytes decoded before the stop.
  if (outSize) *outSize = (u32)(out - output);
  return result;
}

// Stores the pointer itself, so the record must outlive its slot. A slot out of range is ignored.
void Codec_SetSlot(u32 slot, const CodecRecord* record) {
  if (slot < CODEC_SLOTS) g_codecs[slot] = record;
}

const CodecRecord* Codec_GetSlot(u32 slot) { return slot < CODEC_SLOTS ? g_codecs[slot] : nullptr; }

void Lzss_Register() { Codec_SetSlot(0, &kLzssCodec); }
