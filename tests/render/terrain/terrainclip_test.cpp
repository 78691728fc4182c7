// The clipper: triangles kept, dropped and cut against the near plane and the screen edges,
// with attributes that follow the camera-space surface (perspective-correct), output bounded by
// its capacities, and the near-depth test of a triangle.
#include <cmath>

#include "tests/render/terrain/terrain_fixture.h"

namespace {

// Colour and fog run from 0 to 255, the range of the packed bytes they are checked against.
struct Attr {
  f32 r, g, b, u, v, fog;
};

// Positions are in camera space: x to the right, y down, z the depth. A vertex may lie behind the
// near plane or off the screen; cutting it is the job of the call under test.
TerrainClipVertex Make(const TerrainClipFrame& f, f32 x, f32 y, f32 z, Attr a) {
  const f32 cam[3] = {x, y, z}, colour[3] = {a.r, a.g, a.b};
  return TerrainClip_MakeVertex(f, cam, colour, a.u, a.v, a.fog);
}

// Holds the storage and the counters of one clip output. A new Sink per triangle starts them at
// zero, so the counts read afterwards belong to that triangle alone.
struct Sink {
  TerrainScreenVertex block[64]{};
  u32 count = 0, triangles = 0, dropped = 0;
  u16 indices[3 * 16]{};
  // The output points into this Sink, which must outlive the clip call. The defaults equal the
  // array sizes; a test may pass less to force a drop, but more would permit writes past the
  // arrays.
  TerrainClipOutput Out(u32 blockCapacity = 64, u32 triangleCapacity = 16) {
    return {block, &count, blockCapacity, indices, &triangles, triangleCapacity, 100, &dropped};
  }
  // Inverts the rhw of a written vertex: with rhw 0.5 at depth 2000 the factor is 1000, and 1000 /
  // 0.5 gives 2000 back.
  f32 Depth(u32 i) const { return kTerrainDeviceFactor / block[i].rhw; }
};

// The point of segment a-b (camera space) that projects onto screen x = sx.
f32 ParamAtScreenX(const TerrainClipFrame& f, const f32 a[3], const f32 b[3], f32 sx) {
  // sx = cx + s x / z  =>  (sx - cx) z = s x, linear in the parameter.
  const f32 k = (sx - f.centreX) / f.scaleX;
  // Each value is the signed offset of an end from the plane through the eye and the screen
  // column. For a = (-3000, 0, 1000), b = (2000, 0, 4000) and sx = 0, k is -1, fa is 2000 and fb
  // is -6000.
  const f32 fa = k * a[2] - a[0], fb = k * b[2] - b[0];
  // The zero crossing, here 2000 / 8000 = 0.25. The segment must not run parallel to that plane,
  // or fa equals fb and this divides by zero.
  return fa / (fa - fb);
}

TEST(TerrainClipTest, KeptAndDropped) {
  const TerrainClipFrame f = TerrainFrame640();
  const Attr white{255, 255, 255, 0, 0, 255};
  struct Case {
    f32 p[3][3];
    // Used as a flag, 1 if anything remains: the last case leaves a 640 x 240 rectangle, which
    // takes more than one triangle.
    u32 triangles;
    const char* what;
  } cases[] = {
      {{{0, 0, 1000}, {100, 0, 1000}, {0, 100, 1000}}, 1, "inside: kept whole"},
      {{{-5000, 0, 1000}, {-4000, 0, 1000}, {-5000, 100, 1000}}, 0, "all left of the screen"},
      {{{0, 5000, 1000}, {100, 5000, 1000}, {0, 6000, 1000}}, 0, "all below the screen"},
      {{{0, 0, 100}, {100, 0, 200}, {0, 100, 300}}, 0, "all behind the near plane"},
      {{{-5000, 0, 1000}, {5000, 0, 1000}, {0, -5000, 1000}}, 1, "larger than the screen: cut to it"},
  };
  for (const Case& c : cases) {
    Sink s;
    const u32 n = TerrainMesh_ClipTriangle(f, Make(f, c.p[0][0], c.p[0][1], c.p[0][2], white),
                                           Make(f, c.p[1][0], c.p[1][1], c.p[1][2], white),
                                           Make(f, c.p[2][0], c.p[2][1], c.p[2][2], white), s.Out());
    EXPECT_EQ(n > 0, c.triangles == 1) << c.what;
    EXPECT_EQ(s.triangles, n) << c.what;
    for (u32 i = 0; i < s.count; ++i) {
      EXPECT_GE(s.block[i].x, f.minX - 1e-3f) << c.what;
      EXPECT_LE(s.block[i].x, f.maxX + 1e-3f) << c.what;
      EXPECT_GE(s.block[i].y, f.minY - 1e-3f) << c.what;
      EXPECT_LE(s.block[i].y, f.maxY + 1e-3f) << c.what;
    }
    // Base 100 differs from the block's own start at 0, so an index written without the base fails
    // here.
    for (u32 i = 0; i < 3 * s.triangles; ++i) {
      EXPECT_GE(s.indices[i], 100u) << "indices count from the block's base";
      EXPECT_LT(s.indices[i], 100u + s.count);
    }
  }
}

TEST(TerrainClipTest, KeptVertexAttributesAndDepth) {
  const TerrainClipFrame f = TerrainFrame640();
  Sink s;
  TerrainMesh_ClipTriangle(f, Make(f, 0, 0, 2000, {10, 20, 30, 0.25f, 0.5f, 200}),
                           Make(f, 100, 0, 2000, {0, 0, 0, 0, 0, 0}), Make(f, 0, 100, 2000, {0, 0, 0, 0, 0, 0}),
                           s.Out());
  ASSERT_EQ(s.count, 3u);
  // Relies on an uncut triangle being written in the order its vertices were passed.
  const TerrainScreenVertex& v = s.block[0];
  EXPECT_FLOAT_EQ(v.x, 320);
  EXPECT_FLOAT_EQ(v.y, 240);
  EXPECT_NEAR(v.rhw, 1000.0f / 2000.0f, 1e-6f);
  EXPECT_NEAR(v.z, f.depthA / 2000.0f + f.depthB, 1e-6f);
  EXPECT_EQ(v.diffuse, 10u << 16 | 20u << 8 | 30u);
  // Carried as fog / z and multiplied back, the byte may truncate one step down.
  EXPECT_NEAR(f32(v.specular >> 24), 200.0f, 1.0f);
  EXPECT_EQ(v.specular & 0xffffffu, 0u);
  EXPECT_NEAR(v.u, 0.25f, 1e-6f);
  EXPECT_NEAR(v.v, 0.5f, 1e-6f);
  // The depth mapping puts the near distance of the device at zmin and its far one at zmax.
  EXPECT_NEAR(f.depthA / 409.6f + f.depthB, 0.06f, 1e-5f);
  EXPECT_NEAR(f.depthA / 409600000.0f + f.depthB, 1.0f, 1e-5f);
}

TEST(TerrainClipTest, NearPlaneCutsInCameraSpace) {
  const TerrainClipFrame f = TerrainFrame640();
  // All three points have y = 0, so the triangle is seen edge-on and has no area on screen. The
  // two triangles expected below mean that the clipper must not reject such input.
  const f32 a[3] = {0, 0, 1000}, b[3] = {0, 0, -200}, c[3] = {50, 0, 1000};
  Sink s;
  const u32 n = TerrainMesh_ClipTriangle(f, Make(f, a[0], a[1], a[2], {0, 0, 0, 0, 0, 255}),
                                         Make(f, b[0], b[1], b[2], {255, 0, 0, 1, 0, 255}),
                                         Make(f, c[0], c[1], c[2], {0, 0, 0, 0, 0, 255}), s.Out());
  EXPECT_EQ(n, 2u) << "one vertex behind: a quad";
  // The plane lies at 409.6, so t = -590.4 / -1200 = 0.492.
  const f32 t = (409.6f - 1000.0f) / (-200.0f - 1000.0f);
  bool found = false;
  for (u32 i = 0; i < s.count; ++i) {
    EXPECT_GE(s.Depth(i), 409.6f - 0.05f);
    // Both cut points lie at the near distance. The one on a-b stays at screen x 320, since x is 0
    // along that edge, while the one on c-b lands near 340.
    if (std::fabs(s.Depth(i) - 409.6f) < 0.05f && std::fabs(s.block[i].x - 320) < 1e-3f) {
      found = true;
      EXPECT_NEAR(s.block[i].u, t, 1e-4f) << "u along a-b, linear in camera space";
      // 255 x 0.492 is about 125.5 and truncates to 125, far enough from a whole number for an
      // exact comparison.
      EXPECT_EQ(s.block[i].diffuse >> 16, u32(255 * t)) << "red along a-b";
    }
  }
  EXPECT_TRUE(found) << "the cut point of a-b";
}

TEST(TerrainClipTest, ScreenEdgeCutIsPerspectiveCorrect) {
  const TerrainClipFrame f = TerrainFrame640();
  // a lies off the left edge near the camera, b well inside and four times deeper.
  const f32 a[3] = {-3000, 0, 1000}, b[3] = {2000, 0, 4000}, c[3] = {2000, 500, 4000};
  Sink s;
  TerrainMesh_ClipTriangle(f, Make(f, a[0], a[1], a[2], {0, 0, 0, 0, 0, 0}),
                           Make(f, b[0], b[1], b[2], {200, 0, 0, 1, 0, 255}), Make(f, c[0], c[1], c[2], {0, 0, 0, 1, 1, 255}),
                           s.Out());
  // t is 0.25 and the depth there 1750. Interpolating on screen, from x = -640 to 480, would give
  // 0.57 instead, so the two methods cannot be confused.
  const f32 t = ParamAtScreenX(f, a, b, 0);
  const f32 z = a[2] + (b[2] - a[2]) * t;
  bool found = false;
  for (u32 i = 0; i < s.count; ++i) {
    // The cut of a-c also lies on the left edge, but about 23 pixels lower, so y singles out a-b.
    if (std::fabs(s.block[i].x) > 1e-3f || std::fabs(s.block[i].y - 240) > 1e-2f) continue;
    found = true;
    EXPECT_NEAR(s.Depth(i), z, z * 1e-4f) << "depth of the surface at the edge";
    EXPECT_NEAR(s.block[i].u, t, 1e-4f) << "u of the surface, not of the screen";
    EXPECT_NEAR(f32(s.block[i].specular >> 24), 255 * t, 1.0f) << "fog of the surface";
  }
  EXPECT_TRUE(found) << "the cut point of a-b on the left edge";
}

TEST(TerrainClipTest, NearAndEdgeSplitsStayBounded) {
  const TerrainClipFrame f = TerrainFrame640();
  const Attr w{255, 255, 255, 0, 0, 255};
  // One vertex behind the near plane, one off the left edge.
  Sink s;
  const u32 n = TerrainMesh_ClipTriangle(f, Make(f, 0, 0, -100, w), Make(f, -4000, 0, 2000, w), Make(f, 300, 200, 2000, w),
                                         s.Out());
  // The near cut leaves a quad of two triangles, and the one screen edge crossed can at most split
  // each in two.
  EXPECT_GE(n, 2u);
  EXPECT_LE(n, 4u);
  for (u32 i = 0; i < s.count; ++i) {
    EXPECT_GE(s.block[i].x, -1e-3f);
    EXPECT_LE(s.block[i].x, 640 + 1e-3f);
    EXPECT_GE(s.Depth(i), 409.6f - 0.05f);
  }
  // What does not fit is dropped and counted, nothing is written past the block.
  Sink small;
  EXPECT_EQ(TerrainMesh_ClipTriangle(f, Make(f, 0, 0, -100, w), Make(f, -4000, 0, 2000, w), Make(f, 300, 200, 2000, w),
                                     small.Out(3, 16)),
            0u);
  // A triangle is written whole or not at all: the cut shape needs four vertices and three fit, so
  // the count stays untouched. The drop counts once per input triangle, not per piece.
  EXPECT_EQ(small.count, 0u);
  EXPECT_EQ(small.dropped, 1u);
  Sink fullChunk;
  // Presets the chunk as full while the block still has room, so the index capacity alone must
  // refuse a triangle that needs no cut.
  fullChunk.triangles = 16;
  EXPECT_EQ(TerrainMesh_ClipTriangle(f, Make(f, 0, 0, 1000, w), Make(f, 10, 0, 1000, w), Make(f, 0, 10, 1000, w),
                                     fullChunk.Out()),
            0u);
  EXPECT_EQ(fullChunk.dropped, 1u);
}

TEST(TerrainClipTest, TriangleNearDepth) {
  const TerrainClipFrame f = TerrainFrame640();
  auto vertex = [&](f32 x, f32 y, f32 z) {
    QCubeTriangleVertex v{{x, y, z}, {0, 0, 0}, 0};
    // Such a vertex has no usable projection, and z may be zero or negative, so it carries only
    // the near outcode and its screen fields stay zero.
    if (z < f.nearDistance) {
      v.outcode = kTerrainOutNear;
      return v;
    }
    v.screen[0] = f.centreX + f.scaleX * x / z;
    v.screen[1] = f.centreY + f.scaleY * y / z;
    // Plain 1 / z, without the device factor that Depth divides out of rhw.
    v.screen[2] = 1 / z;
    v.outcode = TerrainClip_Outcode(f, v.screen[0], v.screen[1]);
    return v;
  };
  struct Case {
    f32 p[3][3];
    f32 want;
    const char* what;
  } cases[] = {
      {{{0, 0, 5000}, {100, 0, 6000}, {0, 100, 7000}}, 5000, "in view: its nearest vertex"},
      {{{0, 0, -100}, {100, 0, 6000}, {0, 100, 7000}}, 409.6f, "crossing the near plane: the plane"},
      {{{-9000, 0, 1000}, {-9000, 10, 1000}, {-9100, 0, 1000}}, 20480, "off screen: no change"},
      {{{-3000, 0, 1000}, {2000, 0, 4000}, {2000, 100, 4000}}, 0, "cut at the left edge: the cut's depth"},
  };
  for (const Case& c : cases) {
    QCubeTriangleVertex v[3] = {vertex(c.p[0][0], c.p[0][1], c.p[0][2]), vertex(c.p[1][0], c.p[1][1], c.p[1][2]),
                                vertex(c.p[2][0], c.p[2][1], c.p[2][2])};
    // Starts deeper than any vertex in the table, so a visible triangle must lower it. The
    // off-screen case lies at 1000, nearer than this, and still must not.
    f32 estimate = 20480;
    TerrainClip_TriangleNearZ(f, &v[0], &v[1], &v[2], &estimate);
    f32 want = c.want;
    // Zero marks the case whose depth is computed: the visible part begins at 1750 on the left
    // edge, not at the hidden vertex at 1000.
    if (want == 0) {
      const f32 t = ParamAtScreenX(f, c.p[0], c.p[1], 0);
      want = c.p[0][2] + (c.p[1][2] - c.p[0][2]) * t;
    }
    EXPECT_NEAR(estimate, want, want * 1e-4f) << c.what;
  }
}

}  // namespace
