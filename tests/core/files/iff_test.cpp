/*
 * Checks the IFF reader against images assembled in memory by the IffWriter helpers. Iff_Parse
 * turns an image into linked nodes, the find functions walk them and Iff_FreeTree releases them.
 * Node data points into the image, so the byte buffer has to outlive the tree. Sample() supplies a
 * small tree, which the corruption table patches at fixed offsets.
 */
#include <gtest/gtest.h>

#include "core/memory.h"
#include "core/util/iff.h"
#include "tests/support/bytes.h"

namespace {

constexpr u32 kBOBJ = Iff_MakeId("BOBJ");
constexpr u32 kINNR = Iff_MakeId("INNR");
constexpr u32 kEMPT = Iff_MakeId("EMPT");
constexpr u32 kODD1 = Iff_MakeId("ODD1");
constexpr u32 kDATA = Iff_MakeId("DATA");
constexpr u32 kNAME = Iff_MakeId("NAME");

// FORM BOBJ { ODD1 "abc", DATA "top", FORM INNR { NAME "in", DATA "inner" }, FORM EMPT {},
//             FORM INNR { DATA "second" } }
Bytes Sample() {
  // Headers take 8 bytes and a FORM adds a 4-byte type, so ODD1 starts at 12 with its data at 20.
  // Three bytes and a pad lead to DATA at 24, and the same again to the first INNR at 36.
  return IffWriter_Build(IffWriter_Form(
      kBOBJ, {IffWriter_Chunk(kODD1, Bytes_Of("abc")), IffWriter_Chunk(kDATA, Bytes_Of("top")),
              IffWriter_Form(kINNR, {IffWriter_Chunk(kNAME, Bytes_Of("in")), IffWriter_Chunk(kDATA, Bytes_Of("inner"))}),
              IffWriter_Form(kEMPT, {}), IffWriter_Form(kINNR, {IffWriter_Chunk(kDATA, Bytes_Of("second"))})}));
}

// Copies exactly n->size bytes, which leaves out the pad byte and needs no terminator. The node
// must not be null.
std::string Payload(IffNode* n) { return std::string(reinterpret_cast<char*>(Iff_ChunkData(n)), n->size); }

}  // namespace

TEST(Iff, ParsesTheTreeWithPadBytes) {
  Bytes image = Sample();
  IffNode* top = Iff_Parse(image.data(), image.size());
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->id, kIffIdFORM);
  EXPECT_EQ(top->formType, kBOBJ);
  // The stored size leaves out the 8 bytes of id and size but includes the form type.
  EXPECT_EQ(top->size, image.size() - 8);
  EXPECT_EQ(top->next, nullptr);
  EXPECT_EQ(top->parent, nullptr);
  IffNode* odd = top->child;
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->id, kODD1);
  EXPECT_EQ(odd->data, image.data() + 20);
  EXPECT_EQ(Payload(odd), "abc");
  IffNode* data = odd->next;  // behind the pad byte, at the even position 24
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->data, image.data() + 32);
  EXPECT_EQ(Payload(data), "top");
  EXPECT_EQ(data->parent, top);
  EXPECT_EQ(data->formType, 0u);

  IffNode* empty = Iff_FindForm(top, kEMPT);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->size, 4u);
  EXPECT_EQ(empty->child, nullptr);
  EXPECT_EQ(Iff_ReadU32BE(image.data() + 8), kBOBJ);
  Iff_FreeTree(top);
}

TEST(Iff, FindsFormsAndChunks) {
  Bytes image = Sample();
  IffNode* top = Iff_Parse(image.data(), image.size());
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(Iff_FindForm(top, kBOBJ), top);
  IffNode* inner = Iff_FindForm(top, kINNR);  // only nested FORMs carry it
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->parent, top);
  IffNode* second = Iff_FindNextForm(inner, kINNR);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, inner);
  EXPECT_EQ(Iff_FindNextForm(second, kINNR), nullptr);
  EXPECT_EQ(Iff_FindForm(top, Iff_MakeId("NONE")), nullptr);

  // Depth first through nested FORMs; FORM nodes themselves are not chunks.
  EXPECT_EQ(Payload(Iff_FindChildChunk(top, kDATA)), "top");
  EXPECT_EQ(Payload(Iff_FindChildChunk(top, kNAME)), "in");
  EXPECT_EQ(Payload(Iff_FindChildChunk(inner, kDATA)), "inner");
  EXPECT_EQ(Iff_FindChildChunk(top, kIffIdFORM), nullptr);

  // The next chunk of an id: the following siblings, then the parent's next sibling's
  // children.
  IffNode* innerData = Iff_FindChildChunk(inner, kDATA);
  // "inner" has no sibling after it, so the search leaves its FORM, gets past the childless EMPT
  // and ends in the second INNR.
  IffNode* next = Iff_FindNextChunk(innerData, kDATA);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(Payload(next), "second");
  EXPECT_EQ(Iff_FindNextChunk(next, kDATA), nullptr);
  EXPECT_EQ(Iff_FindNextChunk(Iff_FindChildChunk(top, kODD1), kDATA), Iff_FindChildChunk(top, kDATA));
  Iff_FreeTree(top);
}

TEST(Iff, CorruptImagesGiveNullAndLeaveNothingAllocated) {
  const Bytes good = Sample();
  // Offsets in Sample: FORM BOBJ at 0, ODD1 at 12, DATA at 24, FORM INNR at 36, its NAME at 48.
  ASSERT_EQ(Iff_ReadU32BE(good.data() + 36), kIffIdFORM);
  // A nonzero cut drops that many bytes from the end; otherwise value replaces the four bytes at
  // `at`, big-endian. In the wrapping case 20 + 0xFFFFFFF9 is 13 in 32 bits, which would seem to
  // lie inside the FORM.
  struct Case {
    const char* what;
    size_t at;
    u32 value;
    size_t cut = 0;
  } cases[] = {
      {"not a FORM", 0, Iff_MakeId("LIST")},
      {"FORM past the image", 4, (u32)good.size()},
      {"FORM without a form type", 4, 2},
      {"chunk past its FORM", 12 + 4, 0x100},
      {"chunk size wraps", 12 + 4, 0xFFFFFFF9u},
      {"nested FORM past its parent", 36 + 4, 0x1000},
      {"nested FORM without a form type", 36 + 4, 3},
      {"nested chunk past its FORM", 48 + 4, 40},
      {"cut in a header", 0, 0, good.size() - 30},
      {"cut image", 0, 0, 1},
      {"too short", 0, 0, good.size() - 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = good;
    if (c.cut)
      image.resize(image.size() - c.cut);
    else
      image[c.at] = (u8)(c.value >> 24), image[c.at + 1] = (u8)(c.value >> 16), image[c.at + 2] = (u8)(c.value >> 8),
      image[c.at + 3] = (u8)c.value;
    // Counted once the image is ready, so a difference can only come from what the failed parse
    // left behind.
    u32 blocks = Mem_GetLiveBlockCount();
    EXPECT_EQ(Iff_Parse(image.data(), image.size()), nullptr);
    EXPECT_EQ(Mem_GetLiveBlockCount(), blocks);
  }

  // A chunk list cut inside a header reports itself corrupt; an empty run is just empty.
  bool corrupt = false;
  // Five bytes cannot hold the 8-byte chunk header. The flag is still true going into the empty
  // run, so the false afterwards shows that the call writes it on both outcomes.
  EXPECT_EQ(Iff_ParseChunks(good.data() + 12, 5, nullptr, &corrupt), nullptr);
  EXPECT_TRUE(corrupt);
  EXPECT_EQ(Iff_ParseChunks(good.data(), 0, nullptr, &corrupt), nullptr);
  EXPECT_FALSE(corrupt);
  EXPECT_EQ(Iff_Parse(nullptr, 0), nullptr);
}

TEST(Iff, NestingIsBounded) {
  IffChunk chunk = IffWriter_Chunk(kDATA, Bytes_Of("x"));
  // Each pass wraps the previous result, giving kIffMaxDepth nested FORMs around one chunk, which
  // must still parse; two more are refused below.
  for (u32 i = 0; i < kIffMaxDepth; ++i) chunk = IffWriter_Form(kINNR, {chunk});
  Bytes ok = IffWriter_Build(chunk);
  IffNode* top = Iff_Parse(ok.data(), ok.size());
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(Payload(Iff_FindChildChunk(top, kDATA)), "x");
  Iff_FreeTree(top);
  Bytes deep = IffWriter_Build(IffWriter_Form(kINNR, {IffWriter_Form(kINNR, {chunk})}));
  EXPECT_EQ(Iff_Parse(deep.data(), deep.size()), nullptr);
}
