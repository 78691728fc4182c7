// The patch build: vertex words decoded in every orientation, cells refused, height maps by
// level, materials from texture modifiers with their colour slots, planar texture coordinates,
// the light-map layer and the choice of record pool.
#include <cmath>

#include "tests/render/terrain/terrain_fixture.h"
#include "tests/support/fatal.h"

namespace {

// A stored field is its coordinate plus 24. Bit 2 of the orientation negates a first, then the low
// two bits turn (x, y) by quarters. The order matters: 5 takes (6, -4) to (-6, -4) and then by
// (-b, a) to (4, -6), while turning before mirroring would give (-4, 6), which is the result for
// 7.
TEST(TerrainVertexDecodeTest, EveryOrientationAndField) {
  // Fields 30, 20, 40: a = 6, b = -4, c = 16 in 1/24 of the half-edge.
  const u32 word = TerrainWord(30, 20, 40, 2, 1, 37);
  struct Case {
    u32 orientation;
    i32 x, y;
    const char* what;
  } cases[] = {
      {0, 6, -4, "as stored"},
      {1, 4, 6, "quarter turn: (-b, a)"},
      {2, -6, 4, "half turn: (-a, -b)"},
      {3, -4, -6, "three quarters: (b, -a)"},
      {4, -6, -4, "mirrored a"},
      {5, 4, -6, "mirrored, then a quarter turn"},
      {6, 6, 4, "mirrored, then a half turn"},
      {7, -4, 6, "mirrored, then three quarters"},
  };
  // Mirroring and turning touch x and y alone, so z, both selectors and the parent must come out
  // the same in all eight orientations.
  for (const Case& c : cases) {
    const TerrainCellVertex v = TerrainCell_DecodeVertex(word, c.orientation);
    EXPECT_EQ(v.x, c.x) << c.what;
    EXPECT_EQ(v.y, c.y) << c.what;
    EXPECT_EQ(v.z, 16) << c.what;
    EXPECT_EQ(v.nearSelector, 2u) << c.what;
    EXPECT_EQ(v.farSelector, 1u) << c.what;
    EXPECT_EQ(v.parent, 37u) << c.what;
  }
  // Less the bias of 24, a six-bit field runs from -24 to 39. A vertex can therefore lie past the
  // cube's face at +24, but never past the one at -24.
  const TerrainCellVertex low = TerrainCell_DecodeVertex(TerrainWord(0, 0, 0), 0);
  const TerrainCellVertex high = TerrainCell_DecodeVertex(TerrainWord(63, 63, 63, 3, 3, 63), 0);
  EXPECT_EQ(low.x, -24);
  EXPECT_EQ(low.z, -24);
  EXPECT_EQ(high.x, 39);
  EXPECT_EQ(high.y, 39);
  EXPECT_EQ(high.z, 39);
  EXPECT_EQ(high.parent, 63u);
}

TEST(TerrainPatchBuildTest, PositionsHeaderAndMirrorFlag) {
  TerrainTestWorld tw;
  TerrainCellDesc d = TerrainWallCell(1, 48);
  d.derived.push_back(TerrainWord(24, 24, 24, 0, 0, 3));
  const std::vector<u8> cell = TerrainCellBytes(d);
  TerrainPatchInput in = tw.Input(cell, 16, 5);
  // The header holds the centre minus in.origin as f64, here 1048576 - 100 = 1048476 in x, and the
  // f32 vertex positions are built on that difference.
  in.centre[0] = 1 << 20, in.centre[1] = 2 << 20, in.centre[2] = 3 << 20;
  in.origin[0] = 100, in.origin[1] = -200, in.origin[2] = 0;
  TerrainBuiltPatch p = TerrainBuild(in);
  ASSERT_GT(p.size, 0u);
  const TerrainPatchHeader* h = p.header();
  // Base vertices come first and derived ones follow, so with four base vertices the derived one
  // is v[4].
  EXPECT_EQ(TerrainPatch_VertexCount(h), 5u);
  EXPECT_EQ(TerrainPatch_BaseCount(h), 4u);
  EXPECT_EQ(h->origin[0], f64((1 << 20) - 100));
  EXPECT_EQ(h->origin[1], f64((2 << 20) + 200));
  EXPECT_EQ(h->flags, kTerrainPatchMirrored);
  EXPECT_EQ(h->groupCount, 1u);
  EXPECT_EQ(h->stripCount, 2u);
  // The strips are not copied or rewritten: the header points into the cell's own bytes, so the
  // cell must outlive the patch. It is also why a mirrored patch needs its flag, as mirroring
  // reverses the winding of the triangles the strips describe.
  EXPECT_EQ(h->strips, cell.data() + 8);
  const TerrainPatchVertex* v = TerrainPatch_Vertices(h);
  // Vertex 1 is fields (48, 24, 0): a = 24, b = 0, c = -24; orientation 5 mirrors a, then
  // turns a quarter: (x, y) = (-b, -a) = (0, -24) half-edge units of 16384 / 24.
  EXPECT_FLOAT_EQ(v[1].x, f32(h->origin[0]));
  EXPECT_FLOAT_EQ(v[1].y, f32(h->origin[1] - 16384));
  EXPECT_FLOAT_EQ(v[1].z, f32(h->origin[2] - 16384));
  EXPECT_EQ(v[4].parent, 3);
}

TEST(TerrainPatchBuildTest, RefusedCells) {
  ErrorCatcher catcher;
  TerrainTestWorld tw;
  struct Case {
    TerrainCellDesc cell;
    i32 level;
    bool accepted;
    const char* what;
  };
  // The wall brings four base vertices and valid strips, and centre vertices fill it up to 256,
  // the largest count accepted. Derived vertices count towards the same limit, so one more in
  // tooMany makes 257.
  TerrainCellDesc full = TerrainWallCell(1, 48);
  while (full.base.size() < 256) full.base.push_back(TerrainWord(24, 24, 24));
  TerrainCellDesc tooMany = full;
  tooMany.derived.push_back(TerrainWord(24, 24, 24, 0, 0, 0));
  TerrainCellDesc badStrip = TerrainWallCell(1, 48);
  badStrip.strips.push_back(TerrainStripWord(4, 0, 1, true));  // vertex 4 of 4
  TerrainCellDesc badParent = TerrainWallCell(1, 48);
  badParent.derived.push_back(TerrainWord(24, 24, 24, 0, 0, 4));  // itself, no base vertex
  TerrainCellDesc empty;
  const Case cases[] = {
      {full, 16, true, "256 vertices"},
      {tooMany, 16, false, "257 vertices"},
      {badStrip, 16, false, "a strip index at the vertex count"},
      {badParent, 16, false, "a derived vertex whose parent is no base vertex"},
      {empty, 16, false, "no vertices"},
      {TerrainWallCell(1, 48), 23, false, "a level whose shifts would go negative"},
      {TerrainWallCell(1, 48), 0, false, "level 0"},
  };
  for (const Case& c : cases) {
    const std::vector<u8> bytes = TerrainCellBytes(c.cell);
    // A size of zero is how a build reports refusal, so callers have to check it before they touch
    // the header.
    EXPECT_EQ(TerrainBuild(tw.Input(bytes, c.level)).size > 0, c.accepted) << c.what;
  }
  // Of the six refusals only level 23 is reported. The malformed cells and level 0 are turned away
  // without a warning.
  ASSERT_EQ(catcher.Warnings().size(), 1u);
  EXPECT_NE(catcher.Warnings()[0].find("Terrain: cube level 23 is out of range; ignored"), std::string::npos);
}

TEST(TerrainPatchBuildTest, HeightMapByLevel) {
  TerrainTestWorld tw;
  TerrainCellDesc d = TerrainWallCell(1, 48);
  d.derived.push_back(TerrainWord(24, 24, 24, 0, 0, 0));
  const std::vector<u8> cell = TerrainCellBytes(d);
  std::vector<i8> grid(9 * 9, 74);  // shift 0: rows of 9; displacement (74 - 64) x 256
  TerrainHeightModifier hm{0, 1.0f / 65536.0f, 0, 0, grid.data()};
  // At level 13 the height map is ignored. At 14 a base vertex keeps its flat z and carries the
  // displacement apart in height, while the derived vertex already has it in z. At 15 and 16 both
  // have it in z and the base vertex's height is 0.
  struct Case {
    i32 level;
    f32 baseZ, baseH, derivedZ;
  } cases[] = {
      {13, 0, 0, 0},
      {14, 0, 2560, 2560},
      {15, 2560, 0, 2560},
      {16, 2560, 0, 2560},
  };
  for (const Case& c : cases) {
    TerrainPatchInput in = tw.Input(cell, c.level);
    in.height = &hm;
    TerrainBuiltPatch p = TerrainBuild(in);
    ASSERT_GT(p.size, 0u);
    const TerrainPatchVertex* v = TerrainPatch_Vertices(p.header());
    // A cube's half-edge is 2 ^ (30 - level): 131072 at level 13, 16384 at 16. Vertex 0 sits a
    // full half-edge below the centre, so at level 16 its z is -16384 + 2560 = -13824. The derived
    // vertex lies at the centre and shows the displacement alone.
    const f32 half = f32(std::ldexp(1.0, 30 - c.level));
    EXPECT_FLOAT_EQ(v[0].z, -half + c.baseZ) << "level " << c.level;
    EXPECT_FLOAT_EQ(v[0].height, c.baseH) << "level " << c.level;
    EXPECT_FLOAT_EQ(v[4].z, c.derivedZ) << "level " << c.level;
  }
  // Past the grid's far border the border samples hold; the grid is read nowhere outside.
  for (i32 i = 0; i < 9; ++i) grid[8 * 9 + i] = grid[i * 9 + 8] = 64 + 20;
  TerrainPatchInput in = tw.Input(cell, 16);
  // 1e9 / 65536 is about 15258, far past the last sample 8, so both indices clamp to 8. Only the
  // last row and column hold 84, so 20 x 256 = 5120 proves a border read, where an inner sample of
  // 74 would give 2560.
  in.centre[0] = in.centre[1] = 1e9;
  in.height = &hm;
  TerrainBuiltPatch p = TerrainBuild(in);
  EXPECT_FLOAT_EQ(TerrainPatch_Vertices(p.header())[0].z, -16384.0f + 20 * 256);
}

// The low half of a colour reference counts 32 for each vertex and 4 for each slot. Vertex 3 with
// slot 6 is 96 + 24 = 120, and 120 >> 2 & 7 gives back 6.
u32 ColourSlot(u32 ref) { return (ref >> 2) & 7; }
// The high half repeats the vertex number unscaled, so it has to be masked off before the shift:
// 120 >> 5 = 3.
u32 ColourVertex(u32 ref) { return (ref & 0xffff) >> 5; }

TEST(TerrainPatchBuildTest, MaterialsAndColourSlots) {
  TerrainTestWorld tw;
  tw.tileMaps[1].values[0] = 2;  // material 5's near layer uses tile map 1: texture 2
  tw.materials[5].layers[16][6] = 1;
  TerrainCellDesc d = TerrainWallCell(1, 48);
  d.derived.push_back(TerrainWord(24, 24, 24, 0, 0, 0));  // at the centre; parent: corner 0
  const std::vector<u8> cell = TerrainCellBytes(d);
  // A mask of 16 x 16 cells of 4096 units from the cube's corner: at y = 0 the cells of x =
  // -16384 are clear, the rest set.
  std::vector<u8> mask(16 * 2, 0xff);
  mask[8] = 0xfe;  // row 4 (y = 0), column 0
  // A row shift of 1 means rows of 1 << 1 = 2 bytes, so row 4 starts at byte 8. With (x + 16384) /
  // 4096, corner 0 falls in column 0, the centre vertex in column 4 and vertex 3 in column 8; only
  // column 0 of that row is clear.
  TerrainTextureModifier tm{5, 1, 1.0f / 4096.0f, -16384, -16384, mask.data()};
  TerrainPatchInput in = tw.Input(cell, 16);
  in.textures[0] = &tm;
  in.textureCount = 1;
  TerrainBuiltPatch p = TerrainBuild(in);
  ASSERT_GT(p.size, 0u);
  const TerrainPatchHeader* h = p.header();
  ASSERT_EQ(h->groupCount, 2u);  // materials 0 and 5, ascending
  // Each group owns two layers, the near one at 2 x group and the far one right after it, so layer
  // 2 is the near layer of the second group.
  const TerrainLayerEntry* near0 = TerrainLayer_Entries(TerrainPatch_Layer(h, 0));
  const TerrainLayerEntry* far0 = TerrainLayer_Entries(TerrainPatch_Layer(h, 1));
  const TerrainLayerEntry* near5 = TerrainLayer_Entries(TerrainPatch_Layer(h, 2));
  EXPECT_EQ(TerrainLayer_Texture(TerrainPatch_Layer(h, 2)), &tw.set->textures[2]);
  EXPECT_EQ(TerrainLayer_Texture(TerrainPatch_Layer(h, 0)), &tw.set->textures[0]);
  // The expected slots add up as 4 if the vertex has the group's material, 2 if its parent has it,
  // and 1 for the far layer. A base vertex counts as its own parent, hence 6 or 0. Vertex 4 is
  // material 5 over material 0: 2 and 3 in the first group, 4 in the second.
  struct Case {
    u32 vertex, group0Near, group0Far, group5Near;
    const char* what;
  } cases[] = {
      {0, 6, 7, 0, "corner in the clear cell: material 0 alone"},
      {3, 0, 1, 6, "corner in a set cell: material 5 alone"},
      {4, 2, 3, 4, "derived vertex of material 5 over a parent of material 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ColourSlot(near0[c.vertex].colour), c.group0Near) << c.what;
    EXPECT_EQ(ColourSlot(far0[c.vertex].colour), c.group0Far) << c.what;
    EXPECT_EQ(ColourSlot(near5[c.vertex].colour), c.group5Near) << c.what;
  }
  EXPECT_EQ(ColourVertex(near5[4].colour), 0u) << "a derived vertex names its parent's slots";
  EXPECT_EQ(near5[4].colour >> 16, 0u);
  EXPECT_EQ(ColourVertex(near5[3].colour), 3u);
  EXPECT_EQ(near5[3].colour >> 16, 3u);

  // A modifier whose row shift is 0 ends the list; none usable: material 0 only.
  TerrainTextureModifier stop = tm;
  stop.shift = 0;
  in.textures[0] = &stop;
  // tm is usable but stands behind stop, so a single group shows that the walk ends at stop and
  // does not merely skip it.
  in.textures[1] = &tm;
  in.textureCount = 2;
  EXPECT_EQ(TerrainBuild(in).header()->groupCount, 1u);
  // Outside the mask reads as clear.
  in.textures[0] = &tm;
  in.textureCount = 1;
  // This puts the vertices beyond column 24000 of a mask with 16, so vertex 3, which had material
  // 5 before, falls back to material 0.
  in.centre[0] = 1e8;
  TerrainBuiltPatch outside = TerrainBuild(in);
  EXPECT_EQ(outside.header()->groupCount, 1u);
  EXPECT_EQ(ColourSlot(TerrainLayer_Entries(TerrainPatch_Layer(outside.header(), 0))[3].colour), 6u);
}

TEST(TerrainPatchBuildTest, TextureCoordinatesAndDeltas) {
  TerrainTestWorld tw;
  TerrainCellDesc d;
  // Vertices 1 and 2 share the position (0, 16384, 8192) and differ only in their selector, so a
  // different u can come from nothing else. Orientation 1 turns that position to (-16384, 0,
  // 8192), which is where the last case gets its ru.
  d.base = {TerrainWord(48, 24, 24, 0, 0), TerrainWord(24, 48, 36, 1, 0), TerrainWord(24, 48, 36, 2, 0)};
  d.derived = {TerrainWord(24, 24, 24, 0, 0, 0)};
  d.strips = {TerrainStripWord(0, 1, 2, true)};
  const std::vector<u8> cell = TerrainCellBytes(d);
  const f64 X = 5 * 16384 + 1000, Y = 3 * 16384, Z = 16384;
  struct Case {
    u32 orientation;
    u32 vertex;
    f32 ru, rv;  // relative coordinates that u and v come from
    bool fromY;  // u takes the y tile offset
    const char* what;
  } cases[] = {
      {0, 0, 16384, 0, false, "selector 0: from above, u from x, v from y"},
      {0, 1, 16384, 8192, true, "selector 1, not swapped: u from y, v from z"},
      {0, 2, 0, 8192, false, "selector 2, not swapped: u from x, v from z"},
      {1, 1, -16384, 8192, false, "selector 1, swapped (turned a quarter): u from x"},
  };
  for (const Case& c : cases) {
    TerrainPatchInput in = tw.Input(cell, 16, c.orientation);
    in.centre[0] = X, in.centre[1] = Y, in.centre[2] = Z;
    TerrainBuiltPatch p = TerrainBuild(in);
    ASSERT_GT(p.size, 0u);
    const TerrainLayerEntry* e = TerrainLayer_Entries(TerrainPatch_Layer(p.header(), 0));
    // Near layer at level 16, scale 1: k = 1 / 16384; the tile offsets from trunc(X) >> 6.
    const f32 k = 1.0f / 16384;
    // X = 82920 shifts down to 1295, whose low byte 15 gives ox = 16 / 256 = 0.0625. Y = 49152
    // gives 768, low byte 0, so oy = 1 / 256.
    const f32 ox = f32(((u32(X) >> 6) & 0xff) + 1) / 256, oy = f32(((u32(Y) >> 6) & 0xff) + 1) / 256;
    const f32 oz = f32(((u32(Z) >> 6) & 0xff) + 1) / 256;
    const f32 u0 = c.fromY ? oy : ox;
    // An rv of 0 stands for v taken from y, which holds because only the selector 0 case has it. A
    // new case with v from y and a non-zero rv would need a flag of its own.
    const f32 v0 = c.rv == 0 ? oy : oz;
    EXPECT_FLOAT_EQ(e[c.vertex].u, c.ru * k + u0) << c.what;
    EXPECT_FLOAT_EQ(e[c.vertex].v, c.rv * k + v0) << c.what;
  }
  TerrainPatchInput in = tw.Input(cell, 16);
  TerrainBuiltPatch p = TerrainBuild(in);
  const u8* layer = TerrainPatch_Layer(p.header(), 1);
  const TerrainLayerEntry* e = TerrainLayer_Entries(layer);
  // Deltas exist for derived vertices only, so index 0 is vertex 3, the first after the three base
  // vertices. Each is the parent's coordinate minus the vertex's own.
  const TerrainLayerDelta* dl = TerrainLayer_Deltas(layer, 4);
  EXPECT_FLOAT_EQ(dl[0].du, e[0].u - e[3].u);
  EXPECT_FLOAT_EQ(dl[0].dv, e[0].v - e[3].v);
}

TEST(TerrainPatchBuildTest, LightMapLayer) {
  TerrainTestWorld tw;
  TerrainCellDesc d = TerrainWallCell(1, 48);
  d.derived.push_back(TerrainWord(24, 24, 24, 0, 0, 2));
  const std::vector<u8> cell = TerrainCellBytes(d);
  TextureRecord lightTexture{};
  const TerrainPatchLightMap lm{512.0f / 65536.0f, 128.0f, -16384, -16384, &lightTexture};
  TerrainPatchInput in = tw.Input(cell, 16);
  TerrainBuiltPatch without = TerrainBuild(in);
  EXPECT_EQ(without.header()->lightMap, nullptr);
  in.lightMap = &lm;
  TerrainBuiltPatch p = TerrainBuild(in);
  const TerrainPatchHeader* h = p.header();
  ASSERT_EQ(h->lightMap, &lightTexture);
  // The light-map layer comes after the near and far layers of all groups, so with one group it is
  // layer 2.
  const u8* layer = TerrainPatch_Layer(h, 2 * h->groupCount);
  EXPECT_EQ(TerrainLayer_Texture(layer), &lightTexture);
  const TerrainLayerEntry* e = TerrainLayer_Entries(layer);
  // Vertex 3 sits at (+16384, y, +16384): (x - ox) x scale / 256 + offset / 256.
  EXPECT_FLOAT_EQ(e[3].u, 32768.0f * lm.scale / 256 + 0.5f);
  // Vertex 0 lies on the light map's origin, so only the offset 128 / 256 is left. Vertex 3 is
  // 32768 further on: at a scale of 1 / 128 that adds 256 / 256, giving 1.5.
  EXPECT_FLOAT_EQ(e[0].u, 0.5f);
  EXPECT_EQ(e[3].colour, 32u * 3 | 3u << 16);
  EXPECT_FLOAT_EQ(TerrainLayer_Deltas(layer, 5)[0].du, e[2].u - e[4].u);
  // Size therefore cannot tell whether a patch has a light map; the header's lightMap pointer
  // does.
  EXPECT_EQ(p.size, without.size) << "the size counts the light-map layer either way";
}

TEST(TerrainPatchPoolTest, ChoosesAndMoves) {
  // Size sets the first pool to try: below 1600 bytes pool 0, below 3200 pool 1, then pool 2. A
  // pool needs at least three free records, and the search only moves up: 1600 bytes with two free
  // in pool 1 fail although pool 0 has 700.
  struct Case {
    u32 size;
    u32 free0, free1, free2;
    u32 want;
    const char* what;
  } cases[] = {
      {1599, 700, 50, 0, 0, "small: pool 0"},
      {1600, 700, 50, 0, 1, "1600 bytes move to pool 1"},
      {3199, 700, 50, 0, 1, "largest for pool 1"},
      {3200, 700, 50, 0, kTerrainPoolNone, "pool 2 holds no records"},
      {3200, 700, 50, 5, 2, "pool 2 with room"},
      {1600, 700, 2, 0, kTerrainPoolNone, "pool 1 with fewer than three free has no room"},
      {100, 2, 3, 0, 1, "pool 0 without room: pool 1"},
      {3000, 2, 3, 0, 1, "starting in pool 1 it stays"},
      {100, 2, 2, 2, kTerrainPoolNone, "no pool with room"},
      {9000, 700, 50, 50, kTerrainPoolNone, "larger than any record"},
  };
  for (const Case& c : cases) {
    const u32 free[3] = {c.free0, c.free1, c.free2};
    EXPECT_EQ(TerrainPatch_ChoosePool(c.size, free), c.want) << c.what;
  }
}

}  // namespace
