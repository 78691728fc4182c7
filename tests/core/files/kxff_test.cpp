/*
 * Checks the KXFF chunk accessors and Chunk_Validate on images held in memory. Some tests lay out
 * headers by hand to choose sizes and alignments freely; others let KxffWriter build a consistent
 * tree, then walk or damage it. The accessors receive no image length and go by the header fields,
 * whereas Chunk_Validate gets the length and checks the whole tree, so validation has to come
 * before a walk over a file's bytes.
 */
#include <gtest/gtest.h>

#include "core/kxff.h"
#include "tests/support/bytes.h"

namespace {

constexpr u32 kA = Chunk_MakeId("AAAA");
constexpr u32 kB = Chunk_MakeId("BBBB");
constexpr u32 kC = Chunk_MakeId("CCCC");
constexpr u32 kType = Chunk_MakeId("TEST");

// A bare container header {KXFF, size, alignment, next 0, type} padded to `total` bytes.
Bytes Container(u32 size, u32 alignment, size_t total) {
  // The five words take 20 bytes, so `total` must be at least 20 or the unsigned subtraction
  // wraps. `size` is stored as given and may differ from the buffer length.
  ByteWriter w;
  w.U32(kChunkIdKXFF).U32(size).U32(alignment).U32(0).U32(kType);
  w.Zeros(total - w.Size());
  return w.Take();
}

// Writes a 16-byte chunk header. `next` is the distance from this chunk to its sibling, and 0 ends
// the list.
void PutChunk(Bytes& image, size_t at, u32 id, u32 size, u32 alignment, u32 next) {
  Bytes_PutU32(image, at, id);
  Bytes_PutU32(image, at + 4, size);
  Bytes_PutU32(image, at + 8, alignment);
  Bytes_PutU32(image, at + 12, next);
}

}  // namespace

TEST(Kxff, IdsAreFileOrderCodes) {
  // 'B' is 0x42 and lands in the lowest byte, so a little-endian word read matches the order of
  // the letters in the file.
  EXPECT_EQ(Chunk_MakeId("BODY"), 0x59444F42u);
  EXPECT_EQ(kChunkIdKXFF, 0x4646584Bu);
  EXPECT_EQ(Chunk_GetId(nullptr), 0u);
  EXPECT_EQ(Chunk_GetType(nullptr), 0u);
  EXPECT_EQ(Chunk_Next(nullptr), nullptr);
  EXPECT_EQ(Chunk_FirstChild(nullptr), nullptr);
  EXPECT_EQ(Chunk_Data(nullptr, nullptr), nullptr);
  // The starting values show that a null chunk leaves both outputs untouched, so callers have to
  // initialise them.
  u32 size = 7, alignment = 9;
  Chunk_GetSizeAlign(&size, &alignment, nullptr);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(alignment, 9u);
}

TEST(Kxff, FirstChildFollowsTheContainerAlignment) {
  // The first child sits behind the 20-byte header, rounded up to the container's alignment: 20
  // stays 20 for 4, becomes 24 for 8 and 32 for 16. A result at or past the stored size means no
  // child.
  struct Case {
    u32 alignment;
    u32 size;
    long firstChild;  // offset, or -1 for none
  } cases[] = {
      {4, 64, 20}, {1, 64, 20}, {8, 64, 24}, {16, 64, 32}, {32, 64, 32}, {64, 128, 64},
      {32, 32, -1},  // the first child would start at the end
      {0, 64, -1},   // not a power of two: corrupt
      {12, 64, -1}, {4, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "alignment " << c.alignment << " size " << c.size);
    Bytes image = Container(c.size, c.alignment, 160);
    u8* child = Chunk_FirstChild(image.data());
    if (c.firstChild < 0)
      EXPECT_EQ(child, nullptr);
    else
      EXPECT_EQ(child, image.data() + c.firstChild);
  }
}

TEST(Kxff, PayloadFollowsTheChunkAlignmentWithinItsContainer) {
  // The payload lies at the child's offset plus its 16-byte header, rounded up to the child's own
  // alignment: 20 + 16 = 36 becomes 48 for an alignment of 16.
  struct Case {
    u32 containerAlignment;
    u32 offset;
    u32 alignment;
    u32 size;
    long payload;  // offset from the container, or -1 for none
  } cases[] = {
      {16, 20, 16, 4, 48},  {4, 20, 4, 4, 36},   {32, 32, 32, 4, 64}, {4, 20, 1, 4, 36},
      {8, 40, 8, 4, 56},
      {4, 20, 16, 4, -1},   // the child's alignment exceeds its container's
      {16, 20, 3, 4, -1},   // not a power of two
      {16, 20, 16, 0, -1},  // an empty leaf has no payload
      {16, 200, 4, 4, -1},  // the child lies beyond the container's size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "container " << c.containerAlignment << " child at " << c.offset << " align "
                                    << c.alignment);
    // The buffer is twice the container's size, so the child at 200 is in readable memory and is
    // refused by the stored size of 128 alone.
    Bytes image = Container(128, c.containerAlignment, 256);
    PutChunk(image, c.offset, kA, c.size, c.alignment, 0);
    u8* data = Chunk_Data(image.data() + c.offset, image.data());
    if (c.payload < 0)
      EXPECT_EQ(data, nullptr);
    else
      EXPECT_EQ(data, image.data() + c.payload);
  }
}

TEST(Kxff, SiblingWalkAndFind) {
  Bytes image = KxffWriter_Build(KxffWriter_Container(
      kType, {KxffWriter_Leaf(kA, Bytes_Of("one")), KxffWriter_Leaf(kB, Bytes_Of("two"), 16),
              KxffWriter_Container(kC, {KxffWriter_Leaf(kA, Bytes_Of("inner"))}, 8), KxffWriter_Leaf(kB, {})},
      16));
  ASSERT_TRUE(Chunk_Validate(image.data(), image.size()));
  u8* root = image.data();
  EXPECT_EQ(Chunk_GetType(root), kType);
  u8* first = Chunk_FirstChild(root);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first - root, 32);
  EXPECT_EQ(Chunk_Find(first, kA), first);  // the starting chunk counts
  u8* b = Chunk_Find(first, kB);
  ASSERT_NE(b, nullptr);
  u32 size = 0, alignment = 0;
  Chunk_GetSizeAlign(&size, &alignment, b);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(alignment, 16u);
  u8* payload = Chunk_Data(b, root);
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ((payload - root) % 16, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(payload), 3), "two");

  // A nested container is found by the common KXFF id. kC is only its type, so the search for kC
  // at the end finds nothing.
  u8* inner = Chunk_Find(first, kChunkIdKXFF);
  ASSERT_TRUE(Chunk_IsContainer(inner));
  EXPECT_EQ(Chunk_GetType(inner), kC);
  u8* innerLeaf = Chunk_FirstChild(inner);
  // The second argument is the container that directly holds the leaf, here `inner` and not the
  // root.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Chunk_Data(innerLeaf, inner)), 5), "inner");
  EXPECT_EQ(Chunk_Next(innerLeaf), nullptr);

  u8* last = Chunk_Next(inner);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(Chunk_GetId(last), kB);
  EXPECT_EQ(Chunk_Data(last, root), nullptr);  // empty
  EXPECT_EQ(Chunk_Next(last), nullptr);
  EXPECT_EQ(Chunk_Find(first, kC), nullptr);
}

TEST(Kxff, ValidationRefusesEveryBrokenLink) {
  // root (alignment 4): A "abcd" at 20, nested container at 40 holding B "xy", C "12345678".
  const Bytes good = KxffWriter_Build(KxffWriter_Container(
      kType,
      {KxffWriter_Leaf(kA, Bytes_Of("abcd")), KxffWriter_Container(kC, {KxffWriter_Leaf(kB, Bytes_Of("xy"))}),
       KxffWriter_Leaf(kC, Bytes_Of("12345678"))}));
  ASSERT_TRUE(Chunk_Validate(good.data(), good.size()));
  ASSERT_EQ(Bytes_GetU32(good, 20), kA);
  ASSERT_EQ(Bytes_GetU32(good, 40), kChunkIdKXFF);
  const size_t nested = 40;
  // A sibling link counts from the chunk's own start, so the third chunk lies at 40 plus the
  // nested container's link.
  const size_t third = 40 + Bytes_GetU32(good, 40 + 12);
  ASSERT_EQ(Bytes_GetU32(good, third), kC);

  // Most cases change one header word: +4 is the size, +8 the alignment, +12 the sibling link. The
  // huge payload starts at 36, and 36 + 0xFFFFFFFF is 35 in 32 bits, so a wrapped sum would look
  // valid. Cutting good.size() - 19 bytes leaves 19, one short of a container header.
  struct Case {
    const char* what;
    size_t at;  // word to change
    u32 value;
    size_t cut = 0;  // or bytes to drop from the end
  } cases[] = {
      {"truncated image", 0, 0, 1},
      {"only a header", 0, 0, good.size() - 19},
      {"root size beyond the image", 4, (u32)good.size() + 1},
      {"root alignment not a power of two", 8, 6},
      {"root id", 0, kA},
      {"sibling link backwards", 20 + 12, 0xFFFFFFF0u},
      {"sibling link into its own header", 20 + 12, 8},
      {"sibling link past the container", third + 12, 64},
      {"payload past the container", third + 4, 9},
      {"huge payload", 20 + 4, 0xFFFFFFFFu},
      {"child alignment not a power of two", 20 + 8, 5},
      {"nested container larger than its parent", nested + 4, 1000},
      {"nested container alignment", nested + 8, 0},
      {"nested leaf past the nested container", nested + 20 + 4, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = good;
    if (c.cut)
      image.resize(image.size() - c.cut);
    else
      Bytes_PutU32(image, c.at, c.value);
    EXPECT_FALSE(Chunk_Validate(image.data(), image.size()));
  }
  EXPECT_FALSE(Chunk_Validate(nullptr, 0));
}

TEST(Kxff, ValidationBoundsTheNesting) {
  KxffChunk chunk = KxffWriter_Leaf(kA, Bytes_Of("x"));
  for (u32 i = 0; i < kChunkMaxDepth; ++i) chunk = KxffWriter_Container(kType, {chunk});
  Bytes ok = KxffWriter_Build(chunk);
  EXPECT_TRUE(Chunk_Validate(ok.data(), ok.size()));
  // `chunk` already has kChunkMaxDepth containers, so this image is two levels over the limit.
  Bytes deep = KxffWriter_Build(KxffWriter_Container(kType, {KxffWriter_Container(kType, {chunk})}));
  EXPECT_FALSE(Chunk_Validate(deep.data(), deep.size()));
}
