/*
 * Writes small terrain files, runs Terrain_Load or Terrain_LoadTextures on them and compares the
 * world's tables, the script's effects and the recorded render calls with what was written. The
 * helpers below build script text and byte blocks, and the fixture puts them on disk before the
 * load reads them. Good input is checked value by value; broken or absent input is caught as a
 * fatal error whose text is compared. A test that destroys the world itself sets world to null, so
 * that TearDown does not destroy it again.
 */
#include <cstring>
#include <string>
#include <vector>

#include "tests/world/terrain/terrain_fixture.h"

namespace {

// Gives one call with the index, the game material and 32 layers of seven numbers, 226 arguments
// in total. The layer number is part of the first and fifth values, so a layer stored in the wrong
// slot shows up: layer 31 has 31 and 131 there.
std::string MaterialCall(int index, int gameMaterial) {
  std::string s = "CreateTerrainMaterial(" + std::to_string(index) + ", " + std::to_string(gameMaterial);
  for (int g = 0; g < 32; ++g)
    s += ", " + std::to_string(g) + ", 1.5, 2.5, 3.0, " + std::to_string(100 + g) + ", 5.0, 7";
  return s + ");\n";
}

// The values run from 1 to 64 rather than from 0, so an entry left at zero cannot pass for one
// that was written.
std::string TileMapCall(int index) {
  std::string s = "CreateTerrainTileMap(" + std::to_string(index);
  for (int k = 0; k < 64; ++k) s += ", " + std::to_string(k + 1);
  return s + ");\n";
}

Bytes Fill(size_t n, u8 v) { return Bytes(n, v); }

// Counts from the last clear of g_modeCalls, so clear it before the step whose calls are to be
// counted.
size_t CountCalls(const char* method) {
  size_t n = 0;
  for (const ModeCall& c : g_modeCalls) n += c.method == method;
  return n;
}

using TerrainFilesTest = TerrainTest;

TEST_F(TerrainFilesTest, LoadsTablesNodesAndScript) {
  TerrainOctreeBuilder b;
  b.AddPath(100, 100, 100, b.AddLeafNode(0));
  // A mask of size n takes n * n bits: size 8 needs 8 bytes, size 16 needs 32, and size 0 has no
  // data.
  const Bytes bits = TerrainFile_ModifierTable({8, 0, 16}, {Fill(8, 0xaa), {}, Fill(32, 0x0f)});
  // A height grid of size n takes (n + 1) * (n + 1) one-byte samples, so size 2 needs 9 and
  // data[8] below is its last.
  const Bytes heights = TerrainFile_ModifierTable({0, 2}, {{}, Fill(9, 64)});
  PutTerrain(TerrainFile_Leaf(TerrainFile_FlatLeaf(24)), b.Nodes(), MaterialCall(2, 5) + TileMapCall(63), bits);
  Put("terrain/terrain.hmp", heights);
  Terrain_Load(world, kTerrainBase);

  WorldTerrain* t = world->terrain;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->masks[0].size, 8u);
  EXPECT_EQ(t->masks[0].flag, 0u);  // cleared at load (the file holds 0x5a)
  EXPECT_EQ(t->masks[1].data, nullptr);
  ASSERT_NE(t->masks[2].data, nullptr);
  EXPECT_EQ(t->masks[2].data - t->masks[0].data, 8);  // entry data follow each other
  EXPECT_EQ(t->masks[2].data[0], 0x0f);
  // The flag does not depend on the three sizes given: entry 255 counts as coming from the file
  // too.
  EXPECT_EQ(t->maskFromFile[255], 1);
  EXPECT_TRUE(t->hasHeights);
  EXPECT_EQ(t->heights[1].size, 2u);
  EXPECT_EQ(t->heights[1].data[8], 64);
  EXPECT_EQ(t->nodeCount, b.NodeList().size());
  EXPECT_EQ(t->lightRampValid, 0u);

  const TerrainMaterial& m = Terrain_GetMaterials()[2];
  EXPECT_EQ(m.gameMaterial, 5u);
  // The script's fourth and sixth values are stored halved, 3.0 as 1.5 and 5.0 as 2.5; the other
  // five are stored as given.
  const f32 expect[7] = {31, 1.5f, 2.5f, 1.5f, 131, 2.5f, 7};
  for (int k = 0; k < 7; ++k) EXPECT_FLOAT_EQ(m.layers[31][k], expect[k]) << k;
  EXPECT_EQ(Terrain_GetTileMaps()[63].values[0], 1);
  EXPECT_EQ(Terrain_GetTileMaps()[63].values[63], 64);
  // The script functions exist only while the terrain script runs.
  EXPECT_EQ(Script_FindSymbol("CreateTerrainMaterial", nullptr), nullptr);
  EXPECT_EQ(Script_FindSymbol("CreateTerrainTileMap", nullptr), nullptr);

  World_UpdateLightRamp(world);
  EXPECT_EQ(t->lightRampValid, 1u);
  World_InvalidateLightRamp(world);
  EXPECT_EQ(t->lightRampValid, 0u);

  World_Destroy(world);
  world = nullptr;
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:terrain/terrain.ctr"));
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:terrain/terrain.bit"));
}

// A mask file too short for its table is accepted and read as having no entries, whereas
// TerrainMalformedTest expects a bad height header to be refused.
TEST_F(TerrainFilesTest, ShortMaskFileGivesEmptyTableAndMissingHeightsNone) {
  TerrainOctreeBuilder b;
  b.AddPath(0, 0, 0, b.AddLeafNode(0));
  PutTerrain(TerrainFile_Leaf(TerrainFile_FlatLeaf(24)), b.Nodes(), "", Fill(3071, 7));
  Terrain_Load(world, kTerrainBase);
  WorldTerrain* t = world->terrain;
  for (u32 i = 0; i < kTerrainModifierEntries; ++i) {
    EXPECT_EQ(t->masks[i].data, nullptr);
    EXPECT_EQ(t->masks[i].size, 0u);
  }
  EXPECT_FALSE(t->hasHeights);
  EXPECT_EQ(t->heights[0].data, nullptr);
}

TEST_F(TerrainFilesTest, LightMapsTakeOneSlotPerBlockAndReload) {
  // A light map of size n has n * n bytes: 4 for size 2 and 9 for size 3. The empty block in the
  // middle still uses up slot 1, so the third one must land in slot 2.
  Put("terrain/terrain.lmp", TerrainFile_LightMaps({{2, Fill(4, 1)}, {0, {}}, {3, Fill(9, 2)}}));
  // No Terrain_Load comes first: the light maps load on their own and create what they need in
  // world->terrain.
  Terrain_LoadTextures(world, kTerrainBase);
  const TerrainLightMap* maps = Terrain_GetLightMaps();
  EXPECT_TRUE(maps[0].hasTexture);
  EXPECT_EQ(maps[0].size, 2u);
  EXPECT_FALSE(maps[1].hasTexture);  // size 0: a slot without texture
  EXPECT_TRUE(maps[2].hasTexture);
  EXPECT_EQ(maps[2].size, 3u);
  EXPECT_EQ(world->terrain->lightMapCount, 3u);
  ASSERT_EQ(CountCalls("AllocTexture"), 2u);
  ASSERT_EQ(CountCalls("AllocPalette"), 1u);
  for (const ModeCall& c : g_modeCalls) {
    if (c.method == "AllocPalette") {
      EXPECT_EQ(c.colours[1], 1u << 16);
      EXPECT_EQ(c.colours[255], 255u << 16);
    }
    if (c.method == "AllocTexture" && c.texture.width == 3) {
      EXPECT_EQ(c.texture.format, (u32)TextureFormat_Indexed8);
      EXPECT_EQ(c.texture.palette, &world->terrain->lightMapPalette);
      EXPECT_EQ(c.pixels, Fill(9, 2));
    }
  }
  // Cleared so that the next count covers the reload alone, which downloads the two existing
  // textures again and passes over the empty slot.
  g_modeCalls.clear();
  Terrain_ReloadLightmaps(world);
  EXPECT_EQ(CountCalls("DownloadTexture"), 2u);
  g_modeCalls.clear();
  World_Destroy(world);
  world = nullptr;
  EXPECT_EQ(CountCalls("DeAllocTexture"), 2u);
  EXPECT_EQ(CountCalls("DeAllocPalette"), 1u);
  EXPECT_FALSE(Terrain_GetLightMaps()[0].hasTexture);
}

// The light map file is there, so the missing textures come from the setting and not from a
// missing file.
TEST_F(TerrainFilesTest, LightMapsOffMakeNoTextureAndReloadNothing) {
  App_SetTerrainLightMaps(false);
  Put("terrain/terrain.lmp", TerrainFile_LightMaps({{2, Fill(4, 1)}}));
  Terrain_LoadTextures(world, kTerrainBase);
  EXPECT_EQ(world->terrain->lightMapFile[0], 0);
  EXPECT_EQ(CountCalls("AllocTexture"), 0u);
  Terrain_ReloadLightmaps(world);
  EXPECT_EQ(CountCalls("DownloadTexture"), 0u);
}

// Both .ctr and .qsc are absent at first and the error names .ctr, so the nodes are asked for
// before the script. Adding .ctr moves the failure on to .qsc.
TEST_F(TerrainFilesTest, MissingMandatoryFileIsTheResourceError) {
  TerrainOctreeBuilder b;
  b.AddPath(0, 0, 0, b.AddLeafNode(0));
  Put("terrain/terrain.bit", TerrainFile_ModifierTable({}, {}));
  Put("terrain/terrain.cmd", TerrainFile_Leaf(TerrainFile_FlatLeaf(24)));
  EXPECT_EQ(CatchFatalAbandoning([&] { Terrain_Load(world, kTerrainBase); }),
            "Failed to load resource: 'LOCAL:terrain/terrain.ctr'");
  Put("terrain/terrain.ctr", b.Nodes());
  EXPECT_EQ(CatchFatalAbandoning([&] { Terrain_Load(world, kTerrainBase); }),
            "Failed to load resource: 'LOCAL:terrain/terrain.qsc'");
}

TEST_F(TerrainFilesTest, ScriptIndexOutsideTheTablesIsAScriptError) {
  TerrainOctreeBuilder b;
  b.AddPath(0, 0, 0, b.AddLeafNode(0));
  // Tile maps run from 0 to 63, so 64 is the first index past the end; the -1 further down tries
  // the lower bound on the materials.
  PutTerrain(TerrainFile_Leaf(TerrainFile_FlatLeaf(24)), b.Nodes(), TileMapCall(64));
  const std::string error = CatchFatalAbandoning([&] { Terrain_Load(world, kTerrainBase); });
  EXPECT_NE(error.find("CreateTerrainTileMap: tile map index 64 out of range"), std::string::npos) << error;
  EXPECT_EQ(Script_FindSymbol("CreateTerrainTileMap", nullptr), nullptr);  // unregistered all the same
  std::filesystem::remove("terrain/terrain.qvm");  // compiled from the first script
  PutTerrain(TerrainFile_Leaf(TerrainFile_FlatLeaf(24)), b.Nodes(), MaterialCall(-1, 0));
  EXPECT_NE(CatchFatalAbandoning([&] { Terrain_Load(world, kTerrainBase); }).find("material index -1 out of range"),
            std::string::npos);
}

// The what string selects the damage done in the test body and also becomes the test's name; file
// is the path the error must contain.
struct MalformedCase {
  const char* what;
  const char* file;  // the one that is broken
};

class TerrainMalformedTest : public TerrainTest, public ::testing::WithParamInterface<MalformedCase> {};

// Starts from a good set of files and breaks one thing chosen by name. Edits to the node list have
// to come before b.Nodes() turns it into bytes, and edits to those bytes before PutTerrain, or the
// damage never reaches the disk. A string that matches no branch breaks nothing, and the
// comparison at the end then fails for want of an error.
TEST_P(TerrainMalformedTest, IsRefusedNamingTheFile) {
  const std::string what = GetParam().what;
  TerrainOctreeBuilder b;
  const u16 leaf = b.AddLeafNode(0);
  b.AddPath(0, 0, 0, leaf);
  Bytes leaves = TerrainFile_Leaf(TerrainFile_FlatLeaf(24));
  Bytes bits = TerrainFile_ModifierTable({8}, {Fill(8, 1)});
  // A mask of size 8 needs 8 bytes and now finds 7.
  if (what == "mask beyond the end") bits.pop_back();
  if (what == "child out of range") b.NodeList()[1].child[0] = b.NodeList()[1].child[7] = 999, b.NodeList()[1].childBits = 0xff;
  // Orientations run from 0 to 7. Writing 9 into all the nodes saves knowing which child the path
  // goes through.
  if (what == "orientation out of range") {
    for (auto& n : b.NodeList())
      for (u8& o : n.orient) o = 9;
  }
  if (what == "leaf vertex index") leaves[8 + 4] = 200;
  // Taken from the intact leaf data, so the offset points just past its last byte.
  if (what == "leaf offset") b.NodeList()[leaf].leafOffset = (u32)leaves.size();
  if (what == "leaf too short") leaves.resize(leaves.size() - 1);
  Bytes nodes = b.Nodes();
  if (what == "node size") nodes.push_back(0);
  if (what == "no root") nodes.resize(32);
  PutTerrain(leaves, nodes, "", bits);
  // Size 4 needs 5 * 5 = 25 samples and gets 24.
  if (what == "heights short") Put("terrain/terrain.hmp", TerrainFile_ModifierTable({4}, {Fill(24, 64)}));
  if (what == "heights header") Put("terrain/terrain.hmp", Fill(100, 0));
  std::string error;
  if (what == "light map block") {
    // The first block is whole and the second is one byte short of 16, so a loader that made
    // textures while still reading would already have allocated one.
    Put("terrain/terrain.lmp", TerrainFile_LightMaps({{2, Fill(4, 1)}, {4, Fill(15, 1)}}));
    error = CatchFatalAbandoning([&] { Terrain_LoadTextures(world, kTerrainBase); });
    EXPECT_EQ(CountCalls("AllocTexture"), 0u);  // checked before any texture is made
  } else if (what == "light map header") {
    Put("terrain/terrain.lmp", Bytes{1, 0});
    error = CatchFatalAbandoning([&] { Terrain_LoadTextures(world, kTerrainBase); });
  } else {
    error = CatchFatalAbandoning([&] { Terrain_Load(world, kTerrainBase); });
  }
  EXPECT_EQ(error, std::string("'LOCAL:") + GetParam().file + "' is not a valid terrain file.");
}

INSTANTIATE_TEST_SUITE_P(
    Files, TerrainMalformedTest,
    ::testing::Values(MalformedCase{"mask beyond the end", "terrain/terrain.bit"},
                      MalformedCase{"heights short", "terrain/terrain.hmp"},
                      MalformedCase{"heights header", "terrain/terrain.hmp"},
                      MalformedCase{"child out of range", "terrain/terrain.ctr"},
                      MalformedCase{"orientation out of range", "terrain/terrain.ctr"},
                      MalformedCase{"leaf vertex index", "terrain/terrain.cmd"},
                      MalformedCase{"leaf offset", "terrain/terrain.cmd"},
                      MalformedCase{"leaf too short", "terrain/terrain.cmd"},
                      MalformedCase{"node size", "terrain/terrain.ctr"},
                      MalformedCase{"no root", "terrain/terrain.ctr"},
                      MalformedCase{"light map block", "terrain/terrain.lmp"},
                      MalformedCase{"light map header", "terrain/terrain.lmp"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so "no root"
      // becomes "no_root". The names must also differ from one another.
      std::string s = info.param.what;
      for (char& c : s)
        if (c == ' ') c = '_';
      return s;
    });

}  // namespace
