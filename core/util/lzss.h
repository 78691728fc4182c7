// LZSS byte-stream codec: a 2048-byte sliding window, matches of 3 to 130 bytes found
// through a binary search tree. Bits are packed from the most significant bit down:
//   literal  1, byte (8 bits)
//   match    0, window position (11 bits), length - 3 (7 bits)
//   end      0, position 0 (11 bits)
// Window position 0 is never a match source; both sides start writing at position 1.
//
// Both directions are bounded: the writer stops at the end of its buffer, and the expander
// never reads past its input nor writes past its output (a malformed or truncated stream is
// reported, never followed).
#pragma once
#include "core/types.h"

constexpr u32 LZSS_WINDOW_SIZE = 2048;
constexpr u32 LZSS_INDEX_BITS = 11;
constexpr u32 LZSS_LENGTH_BITS = 7;
constexpr u32 LZSS_BREAK_EVEN = 2;
constexpr u32 LZSS_LOOK_AHEAD = (1u << LZSS_LENGTH_BITS) + LZSS_BREAK_EVEN;  // 130
constexpr u32 LZSS_TREE_ROOT = LZSS_WINDOW_SIZE;
constexpr u32 LZSS_UNUSED = 0;
constexpr u32 LZSS_END_OF_STREAM = 0;
static_assert(LZSS_WINDOW_SIZE == 1u << LZSS_INDEX_BITS);
static_assert(LZSS_LOOK_AHEAD == 130);

struct LzssBitWriter {
  u8* out;        // next byte to store
  u8* end;        // one past the buffer
  u32 mask;       // starts at 128
  u32 rack;       // the byte being filled
  bool overflow;  // a byte did not fit; later bits are dropped
};

struct LzssBitReader {
  const u8* in;
  const u8* end;
  u32 mask;  // 128: the next bit needs a new byte
  u32 rack;
  bool overrun;  // a bit was asked for beyond the input; reads then give 0
};

struct LzssTreeNode {
  u16 parent;
  u16 smaller;
  u16 larger;
};

struct LzssTree {
  LzssTreeNode nodes[LZSS_WINDOW_SIZE + 1];  // node 2048 holds the root; 0 means none
};

enum class LzssResult : u32 {
  Ok = 0,
  InputTruncated = 1,  // the stream ended before its end item
  OutputFull = 2,      // the decoded data does not fit the output
};

void Lzss_InitWriter(LzssBitWriter* writer, u8* buffer, u32 size);
void Lzss_InitReader(LzssBitReader* reader, const u8* data, u32 size);
void Lzss_PutBit(LzssBitWriter* writer, u32 bit);
void Lzss_PutBits(LzssBitWriter* writer, u32 value, u32 count);
// Stores the last partial byte, if any. Returns the number of bytes in the buffer, or -1
// when the output did not fit.
i64 Lzss_FlushWriter(LzssBitWriter* writer, u8* start);
u32 Lzss_GetBit(LzssBitReader* reader);
u32 Lzss_GetBits(LzssBitReader* reader, u32 count);

// Compresses `inputSize` bytes at *input into the writer and advances *input. The last
// partial byte stays in the writer for its owner to store (Lzss_FlushWriter). False when
// the writer ran out of room.
bool Lzss_Compress(void* context, u32 inputSize, const u8** input, LzssBitWriter* writer);
// Decodes until the end item, writing at *output but never at or past outputEnd; *output is
// advanced past the written bytes.
LzssResult Lzss_Decompress(void* context, LzssBitReader* reader, u8** output, u8* outputEnd);

// Whole buffers. The largest compressed size of n bytes: 9 bits a byte and the end item.
constexpr u32 Lzss_CompressBound(u32 size) { return (u32)(((u64)size * 9 + 12 + 7) / 8); }
// Bytes written, or -1 when the capacity is too small.
i64 Lzss_CompressBuffer(const u8* input, u32 size, u8* output, u32 capacity);
LzssResult Lzss_ExpandBuffer(const u8* input, u32 size, u8* output, u32 capacity, u32* outSize);

// Match tree.
void Lzss_InitTree(LzssTree* tree, u32 firstNode);
u32 Lzss_AddString(LzssTree* tree, const u8* window, u32 node, u32* matchPosition);
void Lzss_DeleteNode(LzssTree* tree, u32 node);
void Lzss_ContractNode(LzssTree* tree, u32 oldNode, u32 newNode);
void Lzss_ReplaceNode(LzssTree* tree, u32 oldNode, u32 newNode);
u32 Lzss_FindNextNode(LzssTree* tree, u32 node);

// The codec table (slot 0 is LZSS). Nothing looks a codec up yet.
using CodecCompressFn = bool (*)(void* context, u32 inputSize, const u8** input,
                                 LzssBitWriter* writer);
using CodecDecompressFn = LzssResult (*)(void* context, LzssBitReader* reader, u8** output,
                                         u8* outputEnd);
struct CodecRecord {
  CodecCompressFn compress;
  CodecDecompressFn decompress;
};
constexpr u32 CODEC_SLOTS = 4;
void Codec_SetSlot(u32 slot, const CodecRecord* record);
const CodecRecord* Codec_GetSlot(u32 slot);
void Lzss_Register();
