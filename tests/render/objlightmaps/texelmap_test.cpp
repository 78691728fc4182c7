// Texel mapping of computed light maps: the texel square cut against the triangles of its part,
// the covered area, the sample point and normal, ids and flagged counts.
#include <cmath>

#include "tests/render/objlightmaps/lightmap_fixture.h"

namespace {

TEST(LightmapClip, PiecesOfTheSquareInsideTheTriangle) {
  auto area = [](const LightmapUV (&p)[16][3], u32 n) {
    f32 sum = 0;
    for (u32 k = 0; k < n; ++k) {
      const f32 a[3] = {p[k][0].u, p[k][0].v, 0}, b[3] = {p[k][1].u, p[k][1].v, 0}, c[3] = {p[k][2].u, p[k][2].v, 0};
      sum += Lightmap_HeronArea(a, b, c);
    }
    return sum;
  };
  const LightmapUV tri[3] = {{0, 0}, {1, 0}, {0, 1}};  // counter-clockwise in (u, v)
  const struct {
    f32 uL, vT, uR, vB, want;
  } cases[] = {
      {0.1f, 0.1f, 0.2f, 0.2f, 0.01f},    // wholly inside
      {0.6f, 0.6f, 0.9f, 0.9f, 0.0f},     // wholly outside
      {0.0f, 0.0f, 1.0f, 1.0f, 0.5f},     // the triangle inside the square
      {0.4f, 0.4f, 0.6f, 0.6f, 0.02f},    // cut through by the long edge: half of 0.04
      {-0.5f, -0.5f, 0.5f, 0.5f, 0.25f},  // two edges cut it
  };
  LightmapUV pieces[16][3];
  for (const auto& c : cases) {
    const u32 n = Lightmap_ClipSquare(tri, false, c.uL, c.vT, c.uR, c.vB, pieces);
    EXPECT_NEAR(area(pieces, n), c.want, 1e-5f) << c.uL << " " << c.vT;
    // The same triangle wound the other way gives the same pieces.
    const LightmapUV cw[3] = {tri[0], tri[2], tri[1]};
    EXPECT_NEAR(area(pieces, Lightmap_ClipSquare(cw, true, c.uL, c.vT, c.uR, c.vB, pieces)), c.want, 1e-5f);
  }
  // A corner on an edge's end point stays where it is.
  const LightmapUV p = Lightmap_IntersectLines({0, 0}, {1, 1}, {0, 0}, {1, 0});
  EXPECT_EQ(p.u, 0.0f);
  EXPECT_EQ(p.v, 0.0f);
}

TEST(LightmapHemicube, FactorsOfTheFacesSumToTheWholeView) {
  LightmapHemicube* c = LightmapHemicube_Create(150);
  EXPECT_EQ(c->half, 75u);
  f64 sum = 0;
  for (u32 i = 0; i < 150 * 150; ++i) sum += c->topFactors[i];
  for (u32 i = 0; i < 75 * 150; ++i) sum += 4.0 * c->sideFactors[i];
  EXPECT_NEAR(sum, 1.0, 0.01);
  // The cells at the top's centre see the most: nearly (2 / 150)^2 / pi.
  const f32 centre = (2.0f / 150.0f) * (2.0f / 150.0f) / 3.14159265f;
  EXPECT_NEAR(c->topFactors[75 * 150 + 75], centre, centre * 1e-3f);
  EXPECT_EQ(LightmapHemicube_MaxTopFactor(), c->topFactors[75 * 150 + 75]);
  // No side cell sees as much as the top's centre.
  EXPECT_LT(LightmapHemicube_MaxSideFactor(), LightmapHemicube_MaxTopFactor());
  // The buffers are there to be written, one word per cell.
  c->topItems[150 * 150 - 1] = 7;
  c->sideDepth[3][75 * 150 - 1] = 1.0f;
  LightmapHemicube_Free(c);
}

using TexelMapTest = LightmapFixture;

TEST_F(TexelMapTest, TexelsOutsideEveryTriangleHaveNoId) {
  // The quad covers the left half of a 4 x 4 map: 2 m x 2 m over 8 texels, 0.5 each.
  Mesh* mesh = LoadMesh("half", LightmapQuad(0.5f));
  LightmapCounters c{5, 0};
  u32 ids = 0, flagged = 0;
  LightmapTexelMap* m = Lightmap_BuildTexelMap(mesh, 0, 4, 4, true, &c, &ids, &flagged);
  EXPECT_EQ(m->firstId, 5);
  EXPECT_EQ(m->texelCount, 8);
  EXPECT_EQ(ids, 8u);
  EXPECT_EQ(c.nextId, 13u);
  f32 total = 0;
  for (u32 y = 0; y < 4; ++y)
    for (u32 x = 0; x < 4; ++x) {
      const u32 t = y * 4 + x;
      total += m->area[t];
      if (x >= 2) {
        EXPECT_EQ(m->ids[t], -1) << x << " " << y;
        EXPECT_EQ(m->area[t], 0.0f);
        EXPECT_EQ(m->normals[t].z, 0.0f);  // no position or normal
        continue;
      }
      EXPECT_NEAR(m->area[t], 0.5f, 1e-4f);
      EXPECT_GE(m->ids[t], 5);
      // The sample is the texel's centre on the quad: u = x / 4 + 1/8 over 0.5 -> x = 4 u.
      EXPECT_NEAR(m->positions[t].x, 4.0f * (f32(x) / 4.0f + 0.125f), 1e-4f);
      EXPECT_NEAR(m->positions[t].y, 2.0f * (f32(y) / 4.0f + 0.125f), 1e-4f);
      EXPECT_NEAR(std::fabs(m->normals[t].z), 1.0f, 1e-5f);
    }
  EXPECT_NEAR(total, 4.0f, 1e-3f);  // the quad's whole area
  Lightmap_FreeTexelMap(m);
}

TEST_F(TexelMapTest, ASeamTexelTakesTheNearestCornerAndOnlyItsPartCounts) {
  // Light-map u up to 0.6 on a 2 x 1 map: the right texel's centre (0.75) lies outside the
  // quad, yet the quad overlaps it.
  MeshDesc d = LightmapQuad(0.6f, 2, 1, 2);
  // A second triangle with a repeated index and one of part 1: neither touches part 0.
  MeshPart extra;
  extra.textureSlot = 0;
  extra.lightMapSlot = 1;
  extra.vertexCount = 4;
  extra.indices = {0, 1, 2};
  d.render->parts[0].indices.insert(d.render->parts[0].indices.end(), {0, 0, 1});
  d.render->parts.push_back(extra);
  Mesh* mesh = LoadMesh("seam", d);
  LightmapCounters c{};
  u32 ids = 0, flagged = 0;
  LightmapTexelMap* m = Lightmap_BuildTexelMap(mesh, 0, 2, 1, true, &c, &ids, &flagged);
  ASSERT_EQ(m->texelCount, 2);
  // The right texel's square (u 0.5 to 1) holds the quad's u 0.5 to 0.6: in model space
  // 0.1 / 0.6 of the quad's 4 square units.
  EXPECT_NEAR(m->area[1], 4.0f * 0.1f / 0.6f, 1e-3f);
  EXPECT_NEAR(m->area[0] + m->area[1], 4.0f, 1e-3f);
  // Its sample lies on the quad's right edge (u 0.6), the nearest point to its centre.
  EXPECT_NEAR(m->positions[1].x, 2.0f, 1e-4f);
  Lightmap_FreeTexelMap(m);
}

TEST_F(TexelMapTest, FlaggedSurfacesCountOnlyAtTheFinestLevel) {
  Mesh* mesh = LoadMesh("quad", LightmapQuad(1.0f, 2, 2));
  // The part header's byte 30 is the surface flag: set it in the loaded image.
  const_cast<u8*>(mesh->render.parts[0].header)[30] = 1;
  for (bool lod0 : {true, false}) {
    LightmapCounters c{};
    u32 ids = 0, flagged = 0;
    LightmapTexelMap* m = Lightmap_BuildTexelMap(mesh, 0, 2, 2, lod0, &c, &ids, &flagged);
    EXPECT_EQ(ids, 4u);
    EXPECT_EQ(flagged, lod0 ? 4u : 0u);
    EXPECT_EQ(c.flagged, lod0 ? 4u : 0u);
    EXPECT_EQ(m->surfaceFlag[0], 1);
    Lightmap_FreeTexelMap(m);
  }
}

}  // namespace
