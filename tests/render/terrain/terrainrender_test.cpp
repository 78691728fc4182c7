// The terrain mesh renderer through a recording device: layers by distance and their blend
// passes, culling and its mirror rule, patches that reach behind the near plane, the light map,
// the chunk hash, the early flush at a full chunk or buffer; and the set-up services: fog and
// ambient inputs, the light ramp and the near-depth estimate.
#include <cmath>
#include <set>

#include "render/lights.h"
#include "tests/render/terrain/terrain_fixture.h"
#include "tests/support/fatal.h"

namespace {

class TerrainRenderTest : public TerrainRenderFixture {
 protected:
  TerrainTestWorld tw;
  // Built patches keep pointers to their strips inside these bytes, so the cell is a member that
  // lives as long as the fixture and not a local of Wall().
  std::vector<u8> wall = TerrainCellBytes(TerrainWallCell(1, 48));

  TerrainBuiltPatch Wall(u32 orientation = 0, const TerrainPatchLightMap* lm = nullptr) {
    TerrainPatchInput in = tw.Input(wall, 16, orientation);
    in.lightMap = lm;
    return TerrainBuild(in);
  }
};

TEST_F(TerrainRenderTest, LayersByDistance) {
  // Mode 0 is the opaque pass and mode 1 the added one. Far away the far layer is drawn opaque,
  // not added, since there is no near layer beneath it.
  struct Case {
    f64 distance;
    u32 opaque, added;
    bool nearTexture;  // the opaque pass draws the near layer's texture
    const char* what;
  } cases[] = {
      {50000, 2, 0, true, "near: the near layer only"},
      {300000, 2, 0, false, "far: the far layer only"},
      {100000, 2, 2, true, "between: near opaque, far added"},
  };
  // Near layers stay on texture 0 while the far layers move to texture 1, so the texture of the
  // first draw tells which layer the opaque pass used.
  tw.tileMaps[1].values[0] = 1;
  for (TerrainMaterial& m : tw.materials) m.layers[16][4] = 1;  // the far layer's tile map
  for (const Case& c : cases) {
    // The draws are recorded in a global list, and emptying it keeps the counts of one case out of
    // the next.
    g_terrainDraws.clear();
    std::vector<TerrainBuiltPatch> patches;
    patches.push_back(Wall());
    Draw(patches, TerrainCamera(0, -c.distance, 0));
    EXPECT_EQ(TrianglesDrawn(0), c.opaque) << c.what;
    EXPECT_EQ(TrianglesDrawn(1), c.added) << c.what;
    ASSERT_FALSE(g_terrainDraws.empty()) << c.what;
    EXPECT_EQ(g_terrainDraws[0].mode, 0u) << c.what;
    EXPECT_EQ(g_terrainDraws[0].texture, &tw.set->textures[c.nearTexture ? 0 : 1]) << c.what;
  }
}

TEST_F(TerrainRenderTest, NearColoursCrossFadeToFar) {
  // Between near and far, the near layer's grey and the far layer's grey add up to white.
  tw.tileMaps[1].values[0] = 1;
  for (TerrainMaterial& m : tw.materials) m.layers[16][4] = 1;
  std::vector<TerrainBuiltPatch> patches;
  patches.push_back(Wall());
  Draw(patches, TerrainCamera(0, -100000, 0));
  ASSERT_EQ(g_terrainDraws.size(), 2u);
  const TerrainScreenVertex& n = g_terrainDraws[0].used[0];
  const TerrainScreenVertex& f = g_terrainDraws[1].used[0];
  // Equal x shows that both records start with the same vertex, without which adding their colours
  // would mean nothing.
  EXPECT_EQ(n.x, f.x);
  // The greys are rounded separately, so up to one step of 255 may be lost. A larger sum would
  // overflow the added pass.
  const u32 sum = (n.diffuse & 0xff) + (f.diffuse & 0xff);
  EXPECT_GE(sum, 254u);
  EXPECT_LE(sum, 255u);
  // Both parts must be above zero, or a plain 255 + 0 without any fade would satisfy the sum.
  EXPECT_GT(n.diffuse & 0xff, 0u);
  EXPECT_GT(f.diffuse & 0xff, 0u);
}

TEST_F(TerrainRenderTest, CullingAndTheMirrorRule) {
  // The wall has b = 0, so orientations 2 and 4 both put its vertices at (-a, 0), and 0 and 6 both
  // at (a, 0). The positions are the same in each pair, and only the mirrored flag decides which
  // side is the front.
  struct Case {
    u32 orientation;
    f64 cameraY;
    u32 triangles;
    const char* what;
  } cases[] = {
      {0, -50000, 2, "front side"},
      {4, -50000, 2, "mirrored: the first triangle of a strip winds the other way"},
      {2, -50000, 0, "turned half round: its back faces the camera"},
      {6, -50000, 0, "mirrored and turned half round: the back as well"},
  };
  for (const Case& c : cases) {
    g_terrainDraws.clear();
    std::vector<TerrainBuiltPatch> patches;
    patches.push_back(Wall(c.orientation));
    Draw(patches, TerrainCamera(0, c.cameraY, 0));
    EXPECT_EQ(TrianglesDrawn(0), c.triangles) << c.what;
    // A patch that ends up with no visible triangle counts as skipped.
    EXPECT_EQ(TerrainMesh_GetStats().patchesSkipped, c.triangles ? 0u : 1u) << c.what;
  }
}

TEST_F(TerrainRenderTest, BehindTheNearPlaneEveryTriangleIsClipped) {
  // A slanted quad: its lower edge at y = 0, its upper edge 16384 nearer the camera.
  TerrainCellDesc d;
  d.base = {TerrainWord(0, 24, 0), TerrainWord(48, 24, 0), TerrainWord(0, 0, 48), TerrainWord(48, 0, 48)};
  d.strips = {TerrainStripWord(1, 2, 0, false), TerrainStripWord(3, 1, 2, true)};
  const std::vector<u8> cell = TerrainCellBytes(d);
  std::vector<TerrainBuiltPatch> patches;
  patches.push_back(TerrainBuild(tw.Input(cell, 16)));
  // The upper edge at y = -16384 is 384 behind the camera and the lower edge 16000 ahead of it, so
  // both triangles cross the near plane. Dividing by depth without clipping would throw the rear
  // vertices to meaningless screen positions.
  Draw(patches, TerrainCamera(0, -16000, 8000));
  // Without a triangle drawn, the checks in the loop would pass on an empty list.
  ASSERT_GT(TrianglesDrawn(0), 0u);
  for (const TerrainDrawRecord& r : g_terrainDraws)
    for (const TerrainScreenVertex& v : r.used) {
      // rhw is 1000 / depth, so the near plane at 409.6 gives the largest value possible, about
      // 2.44.
      EXPECT_LE(v.rhw, 1000.0f / 409.6f + 1e-3f) << "nothing nearer than the near plane";
      EXPECT_GE(v.x, -1e-3f);
      EXPECT_LE(v.x, 640 + 1e-3f);
      EXPECT_GE(v.y, -1e-3f);
      EXPECT_LE(v.y, 480 + 1e-3f);
    }
}

TEST_F(TerrainRenderTest, LightMapPassMultipliesWhite) {
  TextureRecord light{};
  const TerrainPatchLightMap lm{1.0f, 0.0f, 0, 0, &light};
  std::vector<TerrainBuiltPatch> patches;
  patches.push_back(Wall(0, &lm));
  Draw(patches, TerrainCamera(0, -50000, 0));
  // At 50000 only the near layer is drawn, so the second record can only be the light map. It has
  // to come after the opaque pass, whose result it multiplies.
  ASSERT_EQ(g_terrainDraws.size(), 2u);
  EXPECT_EQ(g_terrainDraws[0].mode, 0u);
  EXPECT_EQ(g_terrainDraws[1].mode, 2u);
  EXPECT_EQ(g_terrainDraws[1].texture, &light);
  for (const TerrainScreenVertex& v : g_terrainDraws[1].used) EXPECT_EQ(v.diffuse, 0xffffffu);
}

TEST_F(TerrainRenderTest, NothingDrawnWithoutPatchesOrLock) {
  std::vector<TerrainBuiltPatch> none;
  Draw(none, TerrainCamera(0, -50000, 0));
  EXPECT_EQ(g_terrainBegins, 0u) << "an empty list does not lock the buffer";
  g_terrainLockFails = true;
  std::vector<TerrainBuiltPatch> patches;
  patches.push_back(Wall());
  Draw(patches, TerrainCamera(0, -50000, 0));
  // The attempt to lock is counted even though it fails, and the renderer then gives up before any
  // draw.
  EXPECT_EQ(g_terrainBegins, 1u);
  EXPECT_TRUE(g_terrainDraws.empty());
  // Beyond the device's far distance a patch is skipped.
  g_terrainLockFails = false;
  // The lock works again by now, so distance alone accounts for the empty list.
  Draw(patches, TerrainCamera(0, -5e8, 0));
  EXPECT_TRUE(g_terrainDraws.empty());
}

TEST_F(TerrainRenderTest, ChunkHashAndLimits) {
  ErrorCatcher catcher;
  TextureRecord textures[130]{};
  // Chunks hash into 509 buckets by texture address and blend mode. The address is cut to 32 bits
  // and the product wraps, which is well defined for u32.
  EXPECT_EQ(TerrainMesh_ChunkBucket(&textures[0], 1),
            u32((46511u + u32(reinterpret_cast<uintptr_t>(&textures[0])) * 157u) % 509u));
  TerrainRenderChunk* a = TerrainMesh_AllocRenderChunk(&textures[0], 0);
  EXPECT_EQ(TerrainMesh_AllocRenderChunk(&textures[0], 0), a);
  EXPECT_NE(TerrainMesh_AllocRenderChunk(&textures[0], 1), a);
  // Texture 0 already holds two chunks, one for each mode used, and these 126 bring the total to
  // 128. The next new pair of texture and mode is therefore fatal.
  for (u32 i = 1; i < 127; ++i) TerrainMesh_AllocRenderChunk(&textures[i], 0);
  EXPECT_THROW(TerrainMesh_AllocRenderChunk(&textures[129], 0), FatalError);
  EXPECT_NE(catcher.LastFatal().find("Out of terrain renderchunks"), std::string::npos);
  EXPECT_THROW(TerrainMesh_SetBlendMode(3), FatalError);
  EXPECT_NE(catcher.LastFatal().find("Unknown blendmode"), std::string::npos);
  // The chunks go back with the device.
  TerrainMesh_OnDeviceReleased();
  TerrainMesh_OnDeviceCreated();
}

TEST_F(TerrainRenderTest, FullChunksAndBufferFlushEarly) {
  // 150 patches of 256 vertices and 450 triangles each: more than one chunk's 2000 triangles
  // and more than the buffer's 32768 vertices.
  const std::vector<u8> grid = TerrainCellBytes(TerrainWallCell(15, 3));
  std::vector<TerrainBuiltPatch> patches;
  for (int i = 0; i < 150; ++i) patches.push_back(TerrainBuild(tw.Input(grid, 16)));
  Draw(patches, TerrainCamera(-8000, -50000, 8000));
  EXPECT_EQ(TrianglesDrawn(0), 150u * 450u) << "every triangle drawn once";
  EXPECT_GT(TerrainMesh_GetStats().flushes, 0u);
  EXPECT_EQ(TerrainMesh_GetStats().dropped, 0u);
  for (const TerrainDrawRecord& r : g_terrainDraws) {
    EXPECT_LE(r.indices.size(), 3u * kTerrainChunkTriangles);
    EXPECT_LE(r.vertexCount, kTerrainVertexBufferSize);
    // Indices count from the start of their own draw, so after a flush they must begin again and
    // not carry on from the vertices already sent.
    for (u16 i : r.indices) ASSERT_LT(i, r.vertexCount);
  }
}

TEST(TerrainSetupTest, FogAndAmbientInputs) {
  // Each colour channel is clamped to 0..1 and the density to 0..16384; values within those ranges
  // come back unchanged.
  struct Case {
    f32 colour[3];
    f32 density;
    f32 wantColour[3];
    f32 wantDensity;
  } cases[] = {
      {{1.5f, -0.2f, 0.5f}, 20000, {1, 0, 0.5f}, 16384},
      {{0.25f, 0.5f, 0.75f}, -3, {0.25f, 0.5f, 0.75f}, 0},
      {{0, 0, 0}, 12.5f, {0, 0, 0}, 12.5f},
  };
  for (const Case& c : cases) {
    TerrainMesh_SetFog(c.colour, c.density);
    f32 colour[3], density;
    TerrainMesh_GetFog(colour, &density);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(colour[i], c.wantColour[i]);
    EXPECT_EQ(density, c.wantDensity);
  }
}

TEST(TerrainSetupTest, LightRamp) {
  Light_InitDirectionalPool();
  const f32 grey[3] = {0.1f, 0.2f, 0.3f};
  TerrainMesh_SetAmbient(grey);
  // Without a directional light nothing changes.
  const std::vector<u32> before(TerrainMesh_GetLightRamp(), TerrainMesh_GetLightRamp() + 256);
  // With no directional light the ramp keeps its old content, even though the ambient colour has
  // just been changed.
  TerrainMesh_BuildLightRamp(nullptr);
  EXPECT_EQ(std::vector<u32>(TerrainMesh_GetLightRamp(), TerrainMesh_GetLightRamp() + 256), before);

  const Vec3f dir{0, 0, -1}, colour{0.5f, 1.0f, 0.0f}, none{0, 0, 0};
  DirectionalLight* l = Light_AddDirectional(&dir, &colour, &none, 0, 0);
  const f32 dark[3] = {0, 0, 0};
  TerrainMesh_SetAmbient(dark);
  TerrainMesh_BuildLightRamp(nullptr);
  // The pointer is fetched once and read again after later builds, which works because the ramp is
  // rebuilt in place.
  const u32* ramp = TerrainMesh_GetLightRamp();
  EXPECT_EQ(ramp[0], 0u);
  // Entry i is i times the light colour, cut to whole numbers and packed as red, green, blue: 255
  // x 0.5 = 127.5 becomes 127.
  EXPECT_EQ(ramp[100], 50u << 16 | 100u << 8);
  EXPECT_EQ(ramp[255], 127u << 16 | 255u << 8);
  const f32 some[3] = {0.0f, 0.5f, 0.2f};
  TerrainMesh_SetAmbient(some);
  TerrainMesh_BuildLightRamp(nullptr);
  // Red is 200 x 0.5 = 100, green 200 + 127.5 stops at 255, and blue is the ambient 0.2 x 255 = 51
  // alone.
  EXPECT_EQ(ramp[200], 100u << 16 | 255u << 8 | 51u) << "added ambient, at most 255";
  const f32 white[3] = {1, 1, 1};
  TerrainMesh_SetAmbient(white);
  TerrainMesh_BuildLightRamp(nullptr);
  for (u32 i = 0; i < 256; ++i) ASSERT_EQ(ramp[i], 0xffffffu) << i;
  // The light goes back before its pool is freed, and the ambient colour is set to black again
  // because it is global and would reach later tests.
  Light_RemoveDirectional(l);
  Light_FreeDirectionalPool();
  TerrainMesh_SetAmbient(dark);
}

TEST(TerrainSetupTest, NearDepthEstimate) {
  TerrainTestWorld tw;
  const std::vector<u8> wall = TerrainCellBytes(TerrainWallCell(1, 48));
  TerrainBuiltPatch leaf = TerrainBuild(tw.Input(wall, 16));
  // The coarse wall stands just as near, 3000 ahead, so its unchanged estimate comes from its
  // level and not from its place.
  TerrainBuiltPatch coarse = TerrainBuild(tw.Input(wall, 15));
  const TransContext camera = TerrainCamera(0, -3000, 0);
  const TerrainClipFrame frame = TerrainFrame640();
  struct Case {
    TerrainPatchHeader* patch;
    f32 start, want;
    const char* what;
  } cases[] = {
      {coarse.header(), 20480, 20480, "no level-16 patch: unchanged"},
      {leaf.header(), 20480, 3000, "a level-16 wall 3000 ahead"},
      {leaf.header(), 1000, 1000, "an estimate already nearer stays"},
  };
  for (const Case& c : cases) {
    TerrainPatchHeader* list[] = {c.patch};
    TerrainMesh_SetRenderList(list, 1);
    f32 estimate = c.start;
    TerrainMesh_EstimateNearZFor(&camera, frame, &estimate);
    EXPECT_NEAR(estimate, c.want, 0.5f) << c.what;
  }
  // The render list is global, so it is emptied before the patches it names are destroyed.
  TerrainMesh_SetRenderList(nullptr, 0);
}

}  // namespace
