// SplineObjSegment: the curve and frames of a build, the bending of model points, the straight
// stretch, and traces against the bent collision mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "core/kxff.h"
#include "tests/support/bytes.h"
#include "tests/support/model_files.h"
#include "tests/world/world_fixture.h"
#include "world/models/mesh.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/rigiddyncubeobj.h"
#include "world/spline/splineobjsegment.h"
#include "world/trace.h"

namespace {

constexpr f32 kPi = 3.14159265f;

// A rigid model whose render vertices span x from `x0` to `x1`, with one collision set: a wall
// in the plane y = 0 over x0..x1 and z in [-1, 1], front towards -y, under a sphere tree of a
// root and two leaves (one per triangle) whose radii the build refits.
struct PlankModel {
  Bytes image;
  Mesh mesh{};
  ModelInstance instance{};
  PlankModel(f32 x0, f32 x1, f32 radius = 2) {
    MeshDesc d;
    d.modelRadius = radius;
    MeshRenderDesc r;
    for (f32 x : {x0, x1}) {
      MeshVertex v;
      v.position[0] = x;
      r.vertices.push_back(v);
    }
    MeshPart part;
    part.vertexCount = 2;
    part.indices = {0, 1, 1};
    r.parts = {part};
    d.render = r;
    MeshCollisionSet s;
    s.vertices = {{x0, 0, -1}, {x0, 0, 1}, {x1, 0, -1}, {x1, 0, 1}};
    s.triangles = {{{0, 2, 1}, 0}, {{1, 2, 3}, 0}};
    s.surfaces = {{-1, 3}};
    // Radii that fit the model, not the model bent along a curve.
    const f32 leaf = std::sqrt((x1 - x0) * (x1 - x0) + 1) + 0.01f;
    s.spheres = {{{0, 0, 0}, 2 * leaf + std::fabs(x0) + std::fabs(x1), 0, 0, 1, 0},
                 {{x0, 0, 0}, leaf, 0, 1, 0, 2},
                 {{x1, 0, 0}, leaf, 1, 1, 0, 0}};
    d.collision = {s};
    image = MeshFile_Write(d);
    EXPECT_TRUE(Chunk_Validate(image.data(), image.size()));
    mesh.image = image.data();
    mesh.imageSize = (u32)image.size();
    const MeshPayload header = Mesh_FindPayload(&mesh, kMeshChunkMESH);
    mesh.mesh = header.data;
    mesh.meshSize = header.size;
    const MeshPayload vrtx = Mesh_FindPayload(&mesh, kMeshChunkVRTX);
    mesh.render.vertices = vrtx.data;
    mesh.render.vertexCount = 2;
    mesh.render.stride = kMeshRigidVertexSize;
    instance.mesh = &mesh;
  }
};

Mat3 Turn(f32 a, f32 b, f32 c) {
  Mat3 m;
  Mat3_FromAngles(m, a, b, c);
  return m;
}
Mat3 Identity() { return Turn(0, 0, 0); }

class SplineTest : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    RigidDynCubeObj_DefineType();
    SplineObjSegment_DefineType();
    VirModel_ResetAll();
    World_SetMaterial(world, 3, &stone);
  }
  void TearDown() override {
    for (SplineObjSegment* s : segments) QTask_Delete(&s->rigid.dyn.qobj.task);
    segments.clear();
    VirModel_ResetAll();
    SplineObjSegment_UndefineType();
    RigidDynCubeObj_UndefineType();
    WorldFixture::TearDown();
  }

  void Register(const char* name, PlankModel& m) {
    VirModel* v = VirModel_Add(name);
    v->lod[0] = &m.instance;
    v->levelCount = 1;
  }

  SplineObjSegment* Make(Vec3d p0, Vec3d p1, const Mat3& f0, const Mat3& f1, u8 straight, u8 reversed, i32 n,
                         const char* model = "plank") {
    SplineObjSegment* s = SplineObjSegment_Create(nullptr, world, p0, p1, f0, f1, straight, reversed, n, 0, model);
    segments.push_back(s);
    return s;
  }

  TraceResult Trace(Vec3d from, Vec3d to) {
    TraceResult r{};
    r.hitPoint = to;
    DynCubeTree_TraceSegments(world, &r, &from, &to, 1, kTraceNoFilter, nullptr, ~kTraceMaskTerrain);
    return r;
  }

  std::vector<SplineObjSegment*> segments;
  f32 stone = 0;
};

void ExpectNear(Vec3f a, Vec3f b, f32 eps = 1e-3f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

TEST_F(SplineTest, CurvedBuildRunsThroughTheEndsWithTheirFrames) {
  PlankModel plank(0, 4);
  Register("plank", plank);
  // From +x at the origin to +y at (10, 10, 0): a quarter arc.
  const Mat3 f1 = Turn(0, 0, kPi / 2);
  SplineObjSegment* s = Make({0, 0, 0}, {10, 10, 0}, Identity(), f1, 0, 0, 4);
  EXPECT_EQ(s->n, 4);
  EXPECT_EQ(s->rigid.dyn.qobj.position.x, 5.0);
  ExpectNear(s->points[0], {-5, -5, 0});
  ExpectNear(s->points[4], {5, 5, 0});
  EXPECT_GT(s->length, std::sqrt(200.0f));  // the arc is longer than its chord
  EXPECT_GE(s->radius, 1.0f);
  // The extent's ends land on the ends; a point off the axis follows the end frames.
  struct Case {
    u8 reversed;
    Vec3f model, bent;
  } cases[] = {
      {0, {0, 0, 0}, {-5, -5, 0}},
      {0, {4, 0, 0}, {5, 5, 0}},
      {0, {4, 1, 0}, {4, 5, 0}},       // frame1's y axis is -x
      {0, {-3, 0, 0}, {-5, -5, 0}},    // before the extent: held at the start
      {0, {9, 0, 0}, {5, 5, 0}},       // past it: held at the end
      {1, {4, 0, 0}, {-5, -5, 0}},     // reversed: the extent's end is the curve's start
      {1, {0, 0, 0}, {5, 5, 0}},
  };
  for (const Case& c : cases) {
    s->reversed = c.reversed;
    SCOPED_TRACE(testing::Message() << "x " << c.model.x << " reversed " << int(c.reversed));
    ExpectNear(SplineObjSegment_BendPoint(s, c.model), c.bent);
  }
}

TEST_F(SplineTest, TheRollTurnsTheShortWayAndTheNodeCountIsHeld) {
  PlankModel plank(0, 4);
  Register("plank", plank);
  SplineObjSegment* s = Make({0, 0, 0}, {10, 0, 0}, Turn(350 * kPi / 180, 0, 0), Turn(10 * kPi / 180, 0, 0), 0, 0, 2);
  f32 a, b, c;
  Mat3_ToAngles(s->frames[1], a, b, c);
  EXPECT_NEAR(std::cos(a), 1.0f, 1e-4f) << a;  // 0 degrees, not 180
  struct Case {
    i32 asked, held;
    u8 straight;
  } cases[] = {{0, 1, 0}, {-5, 1, 0}, {19, 19, 0}, {20, 19, 0}, {1000, 19, 0}, {7, 1, 1}};
  for (const Case& k : cases) {
    SplineObj_Build(s, {0, 0, 0}, {10, 0, 0}, Identity(), Identity(), k.straight, 0, k.asked, 0, "plank");
    EXPECT_EQ(s->n, k.held) << k.asked;
    ExpectNear(SplineObjSegment_BendPoint(s, {4, 0, 0}), {5, 0, 0});
  }
}

TEST_F(SplineTest, StraightSegmentsStretchTheModelBetweenTheEnds) {
  PlankModel plank(0, 2, 3);
  PlankModel flat(0, 0, 3);  // no x extent
  Register("plank", plank);
  Register("flat", flat);
  const Mat3 heading = Turn(0, 0, kPi / 2);  // x axis along +y
  SplineObjSegment* s = Make({100, 0, 0}, {100, 10, 0}, heading, heading, 1, 0, 5);
  EXPECT_EQ(s->n, 1);
  ExpectNear(SplineObjSegment_BendPoint(s, {0, 0, 0}), {0, -5, 0});
  ExpectNear(SplineObjSegment_BendPoint(s, {2, 0, 0}), {0, 5, 0});
  ExpectNear(SplineObjSegment_BendPoint(s, {1, 1, 0}), {-1, 0, 0});  // y keeps frame0's axis
  EXPECT_NEAR(s->radius, 1.1f * 3 * 5, 1e-4f);

  // Both ends at one point: frame0 unstretched, 1.1 times the model radius.
  SplineObj_Build(s, {100, 0, 0}, {100, 0, 0}, heading, heading, 1, 0, 1, 0, "plank");
  ExpectNear(SplineObjSegment_BendPoint(s, {2, 0, 0}), {0, 1, 0});
  EXPECT_NEAR(s->radius, 1.1f * 3, 1e-4f);

  // A model without x extent is not stretched, and nothing becomes infinite.
  for (u8 straight : {1, 0}) {
    SplineObj_Build(s, {100, 0, 0}, {100, 10, 0}, heading, heading, straight, 0, 3, 0, "flat");
    const Vec3f p = SplineObjSegment_BendPoint(s, {0, 1, 0});
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << int(straight);
    EXPECT_TRUE(std::isfinite(s->radius)) << int(straight);
  }
}

TEST_F(SplineTest, TracesHitTheBentWallFromEitherSide) {
  PlankModel plank(0, 4);
  Register("plank", plank);
  struct Case {
    const char* name;
    u8 straight, reversed;
    f64 fromY, toY;
    u32 front;
  } cases[] = {
      // A reversed segment mirrors the model along x; its faces still face outwards.
      {"curved", 0, 0, -10, 10, 1}, {"curved, from behind", 0, 0, 10, -10, 0},
      {"curved reversed", 0, 1, -10, 10, 1}, {"straight", 1, 0, -10, 10, 1},
      {"straight, from behind", 1, 0, 10, -10, 0}, {"straight reversed", 1, 1, -10, 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SplineObjSegment* s = Make({0, 0, 0}, {20, 0, 0}, Identity(), Identity(), c.straight, c.reversed, 3);
    const TraceResult r = Trace({17, c.fromY, 0.5}, {17, c.toY, 0.5});
    ASSERT_EQ(r.hit, 1u);
    EXPECT_EQ(r.task, &s->rigid.dyn.qobj.task);
    EXPECT_NEAR(r.hitPoint.y, 0.0, 1e-5);
    EXPECT_NEAR(r.modelPoint.x, 7.0f, 1e-4f);
    EXPECT_NEAR(r.distance, 10.0, 1e-5);
    EXPECT_EQ(r.front, c.front);
    EXPECT_EQ((r.worldNormal.y * (c.toY - c.fromY)) < 0, c.front == 1);
    EXPECT_EQ(c.front ? r.frontMaterial : r.backMaterial, &stone);
    EXPECT_EQ(Trace({25, -10, 0.5}, {25, 10, 0.5}).hit, 0u);  // past the end
    QTask_Delete(&s->rigid.dyn.qobj.task);
    segments.pop_back();
  }
}

TEST_F(SplineTest, ABatchGoesOnPastASegmentOutsideTheBox) {
  PlankModel plank(0, 4);
  Register("plank", plank);
  SplineObjSegment* s = Make({0, 0, 0}, {20, 0, 0}, Identity(), Identity(), 0, 0, 2);
  const Vec3d starts[3] = {{500, -10, 0}, {5, -10, 0.5}, {15, -10, 0.5}};
  const Vec3d ends[3] = {{500, 10, 0}, {5, 10, 0.5}, {15, 10, 0.5}};
  TraceResult r[3]{};
  for (int i = 0; i < 3; ++i) r[i].hitPoint = ends[i];
  TraceQuery q{};
  q.starts = starts;
  q.ends = ends;
  q.count = 3;
  q.filterEvent = kTraceNoFilter;
  q.results = r;
  QTask_Call(&s->rigid.dyn.qobj.task, QTaskEvent_TraceBatch, &q);
  EXPECT_EQ(r[0].hit, 0u);
  EXPECT_EQ(r[1].hit, 1u);
  EXPECT_EQ(r[2].hit, 1u);
}

TEST_F(SplineTest, TheBentTreeCoversTheBentVertices) {
  PlankModel plank(0, 4);
  Register("plank", plank);
  SplineObjSegment* s = Make({0, 0, 0}, {10, 10, 0}, Identity(), Turn(0, 0, kPi / 2), 0, 0, 4);
  const SplineObjSegmentTree& t = s->trees[0];
  ASSERT_NE(t.nodes, nullptr);
  ASSERT_EQ(t.count, 3u);
  u32 count = 0;
  const Vec3f* bent = SplineObjSegment_TransformVertices(s, 0, 0, &count);
  ASSERT_EQ(count, 4u);
  auto f32At = [&](u32 node, u32 at) {
    f32 v;
    std::memcpy(&v, t.nodes + node * kRigidSphereSize + at, 4);
    return v;
  };
  // Leaf 1 holds triangle 0 (vertices 0, 2, 1), the root both.
  const u32 leafVertices[3] = {0, 1, 2};
  for (u32 node : {0u, 1u}) {
    const Vec3f c{f32At(node, 0), f32At(node, 4), f32At(node, 8)};
    const f32 r = f32At(node, 12);
    for (u32 v : leafVertices) {
      const Vec3f d = bent[v] - c;
      EXPECT_LE(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), r + 1e-4f) << node << " " << v;
    }
  }
  // The leaf's centre is the bent model point.
  ExpectNear({f32At(1, 0), f32At(1, 4), f32At(1, 8)}, SplineObjSegment_BendPoint(s, {0, 0, 0}));
}

}  // namespace
