// RigidDynCubeObj against a hand-built mesh: a unit wall in the plane x = 0 facing -x.
#include <gtest/gtest.h>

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
#include "world/trace.h"

namespace {

// Material index of the fully blocking wall in the sight test; SetUp fills only slots 1 to 3.
constexpr u16 kOpaque = 0xffff;

// One wall of a test mesh. x is an offset within the model, added to the object's position when it
// is placed. material is an index into the world's material slots, and a flag of 0 instead of -1
// keeps the surface out of traces.
struct Wall {
  f32 x = 0;
  bool flip = false;  // front faces +x
  u16 material = 3;
  i16 flag = -1;
};

// Walls of two triangles each over y, z in [-1, 1] at their x, front facing -x unless flipped,
// one surface per wall, under a root with one leaf per wall; the MESH header of the given format
// and word 40.
Bytes MeshFile(const std::vector<Wall>& walls, u32 format = MeshFormat_Rigid, u32 word40 = 0) {
  MeshDesc desc;
  // The radius checks below rest on this value: an object's radius is 2 times its scale, so scale
  // 1.5 gives 3.
  desc.modelRadius = 2;
  desc.format = format;
  desc.reserved40 = word40;
  const u32 n = (u32)walls.size();
  ByteWriter cmsh, cfce, cvtx, cmat, csph;
  // Counts for the first collision set: two triangles and four vertices per wall, and one sphere
  // per wall plus the root. The zeros that follow leave set 1 with no triangles, which the
  // malformed-chunk test relies on.
  cmsh.U32(2 * n).U32(4 * n).U32(0).U32(n + 1).Zeros(16).Zeros(32);
  // The root holds no triangles and points to its first child at index 1. Its radius of 3 must
  // enclose all the leaves, which limits how far apart a mesh's walls may be.
  csph.F32(0).F32(0).F32(0).F32(3).U16(0).U16(0).U16(1).U16(0);
  for (u32 w = 0; w < n; ++w) {
    const Wall& wall = walls[w];
    // Each wall has its own four vertices, so wall w's corner indices start at 4 * w.
    const u16 b = (u16)(4 * w);
    const u16 tris[2][3] = {{0, 1, 2}, {1, 3, 2}};
    // Swapping the last two corners reverses the winding and so the front side. Unflipped, corners
    // 0, 1 and 2 give edges (0, 0, 2) and (0, 2, 0), whose cross product is (-4, 0, 0), facing -x.
    for (auto& t : tris)
      cfce.U16(b + t[0]).U16(b + (wall.flip ? t[2] : t[1])).U16(b + (wall.flip ? t[1] : t[2])).U16((u16)w);
    const f32 verts[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (auto& v : verts) cvtx.F32(wall.x).F32(v[0]).F32(v[1]).U32(0);
    cmat.U16(0).U16((u16)wall.flag).U32(0).U16(wall.material).U16(0);
    // Leaf w sits at index w + 1, covers triangles 2w and 2w + 1, and links to the next leaf; 0
    // ends the chain. With two walls, leaf 1 links to 2 and leaf 2 to 0. The radius 1.5 encloses
    // the corners, which are sqrt(2) from the centre.
    csph.F32(wall.x).F32(0).F32(0).F32(1.5f).U16((u16)(2 * w)).U16(2).U16(0).U16(w + 1 < n ? (u16)(w + 2) : 0);
  }
  std::vector<KxffChunk> chunks = MeshFile_Chunks(desc);
  chunks.push_back(KxffWriter_Leaf(kMeshChunkCMSH, cmsh.Take()));
  chunks.push_back(KxffWriter_Leaf(kMeshChunkCVTX, cvtx.Take()));
  chunks.push_back(KxffWriter_Leaf(kMeshChunkCFCE, cfce.Take()));
  chunks.push_back(KxffWriter_Leaf(kMeshChunkCMAT, cmat.Take()));
  chunks.push_back(KxffWriter_Leaf(kMeshChunkCSPH, csph.Take()));
  return MeshFile_Build(chunks);
}

Bytes WallFile(u16 material, bool flip = false, i16 flag = -1) { return MeshFile({{0, flip, material, flag}}); }

// A model over an in-memory mesh image.
struct TestModel {
  // Owns the bytes that mesh points into, while instance and model point at members of this same
  // struct. A TestModel must therefore stay at one address and not be copied or moved.
  Bytes image;
  Mesh mesh{};
  ModelInstance instance{};
  VirModel model{};
  explicit TestModel(Bytes file) : image(std::move(file)) {
    EXPECT_TRUE(Chunk_Validate(image.data(), image.size()));
    mesh.image = image.data();
    mesh.imageSize = (u32)image.size();
    // The image pointer and size have to be set before this lookup, which has only the Mesh to
    // find the chunk through.
    MeshPayload header = Mesh_FindPayload(&mesh, kMeshChunkMESH);
    mesh.mesh = header.data;
    mesh.meshSize = header.size;
    instance.mesh = &mesh;
    model.lod[0] = &instance;
    model.levelCount = 1;
  }
};

// The answer AnswerFilter gives to a filtered trace. It is global and outlives a test, so a test
// that sets it to 0 has to put it back to 1.
u8 g_filterAnswer = 1;
void AnswerFilter(QTask*, void* p) { static_cast<TraceFilterRecord*>(p)->answer = g_filterAnswer; }

// Adds the rigid object type, a filter event and three materials to the world fixture, with
// helpers that place objects and send them traces and sight queries.
class RigidTest : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    RigidDynCubeObj_DefineType();
    filterEvent = QTaskEvent_Allocate(QTask_GetBaseType());
    QTaskType_SetHandler(RigidDynCubeObj_GetTypeId(), filterEvent, AnswerFilter);
    // The world is given the addresses of the fixture's fields, so tests can tell materials apart
    // by pointer even though opaque and stone are both 0.
    World_SetMaterial(world, 1, &opaque);
    World_SetMaterial(world, 2, &glass);
    World_SetMaterial(world, 3, &stone);
  }
  void TearDown() override {
    // The objects must go before their type is undefined. Only tasks without a parent belong in
    // this list, since children go with their parents.
    for (QTask* t : rigids) QTask_Delete(t);
    rigids.clear();
    QTaskEvent_Free(filterEvent);
    RigidDynCubeObj_UndefineType();
    WorldFixture::TearDown();
  }

  // Places an object in the tree as the tests need it. The scale is set before the insert because
  // the radius it is filed with is computed from it.
  RigidDynCubeObj* Place(TestModel& m, Vec3d at, f32 scale = 1) {
    QTask* t = QTask_New(nullptr, RigidDynCubeObj_GetTypeId(), nullptr);
    rigids.push_back(t);
    RigidDynCubeObj_InitTransform(world, t, &m.model);
    auto* o = QTask_As<RigidDynCubeObj>(t);
    o->scale[0] = o->scale[1] = o->scale[2] = scale;
    DynCubeTree_Insert(world, &o->dyn, &at, RigidDynCubeObj_GetRadius(o), o->category);
    return o;
  }

  // Traces one segment through the whole world with terrain masked out, so only objects can be
  // hit. The hit point starts at the far end of the segment, as no hit has shortened it yet.
  TraceResult Trace(Vec3d from, Vec3d to, u8 filter = kTraceNoFilter) {
    TraceResult r{};
    r.hitPoint = to;
    TraceFilterRecord rec{1, nullptr};
    DynCubeTree_TraceSegments(world, &r, &from, &to, 1, filter, &rec, ~kTraceMaskTerrain);
    return r;
  }

  // Asks a single object, bypassing the tree. The query is taken and returned by value so that one
  // object's result can be passed on to the next. from and to are set anew on each call, because
  // the pointers in an earlier result may refer to temporaries that are gone.
  SightQuery Sight(RigidDynCubeObj* o, const Vec3d& from, const Vec3d& to, SightQuery q) {
    q.from = &from;
    q.to = &to;
    q.filterEvent = -1;
    q.world = world;
    QTask_Call(&o->dyn.qobj.task, QTaskEvent_HitSegment, &q);
    return q;
  }

  // Visibility starts at 1 because surfaces scale it down; a zeroed query would look fully blocked
  // from the start.
  static SightQuery Fresh() {
    SightQuery q{};
    q.visibility = 1;
    return q;
  }

  // Deleted in TearDown, so a test that deletes one of these itself must also take it off the
  // list.
  std::vector<QTask*> rigids;
  int filterEvent = 255;
  f32 opaque = 0, glass = 0.5f, stone = 0;
};

TEST_F(RigidTest, TraceHitsTheFrontWithWorldPointNormalAndMaterial) {
  TestModel wall(WallFile(3));
  RigidDynCubeObj* o = Place(wall, {10, 0, 0});
  TraceResult r = Trace({5, 0.25, 0.5}, {15, 0.25, 0.5});
  ASSERT_EQ(r.hit, 1u);
  EXPECT_EQ(r.task, &o->dyn.qobj.task);
  EXPECT_DOUBLE_EQ(r.hitPoint.x, 10.0);
  EXPECT_NEAR(r.distance, 5.0, 1e-9);
  EXPECT_LT(r.worldNormal.x, 0.0f);
  EXPECT_EQ(r.frontMaterial, &stone);
  EXPECT_EQ(r.backMaterial, nullptr);
  EXPECT_EQ(r.front, 1u);
  // The weights of the triangle's second and third corners; the first has the remainder. Together
  // these bounds say that the hit lies inside the triangle.
  EXPECT_GE(r.weightSecond, 0.0f);
  EXPECT_GE(r.weightThird, 0.0f);
  EXPECT_LE(r.weightSecond + r.weightThird, 1.0f);
  // Missing beside the wall, or stopping short of it.
  EXPECT_EQ(Trace({5, 1.5, 0}, {15, 1.5, 0}).hit, 0u);
  EXPECT_EQ(Trace({5, 0, 0}, {9.5, 0, 0}).hit, 0u);
}

TEST_F(RigidTest, ScaledObjectReportsWorldDistanceAndTurnedObjectItsWorldNormal) {
  TestModel wall(WallFile(3));
  Place(wall, {10, 0, 0}, 2);
  TraceResult r = Trace({4, 1.5, 1.5}, {16, 1.5, 1.5});  // inside the doubled wall only
  ASSERT_EQ(r.hit, 1u);
  // Distance is in world units, 10 - 4 = 6, although the wall is met in model space, where lengths
  // are halved: y 1.5 becomes 0.75 in modelPoint.
  EXPECT_NEAR(r.distance, 6.0, 1e-9);
  EXPECT_NEAR(r.modelPoint.y, 0.75f, 1e-6);
  EXPECT_NEAR(r.hitPoint.y, 1.5, 1e-6);

  RigidDynCubeObj* turned = Place(wall, {0, 30, 0});
  // A quarter turn about z carries -x to -y, and the wall now spans x from -1 to 1 at y = 30, so
  // the segment at x = 0.5 meets it.
  Mat3_RotationZ(turned->orientation, f32(kMathHalfPi));  // the front now faces -y
  TraceResult t = Trace({0.5, 25, 0}, {0.5, 35, 0});
  ASSERT_EQ(t.hit, 1u);
  EXPECT_NEAR(t.hitPoint.y, 30.0, 1e-6);
  EXPECT_LT(t.worldNormal.y, 0.0f);
  EXPECT_NE(t.frontMaterial, nullptr);
}

// A light-mapped mesh is as solid as a plain one; a skinned mesh's set needs its bones (the bone
// object answers for it), and a mesh marked in word 40 takes no part at all.
TEST_F(RigidTest, RigidAndLightMappedMeshesCollideSkinnedAndMarkedOnesDoNot) {
  const struct {
    const char* name;
    u32 format, word40;
    bool collides;
  } cases[] = {
      {"rigid", MeshFormat_Rigid, 0, true},          {"light-mapped", MeshFormat_LightMapped, 0, true},
      {"bone", MeshFormat_Bone, 0, false},           {"rigid, marked", MeshFormat_Rigid, 1, false},
      {"light-mapped, marked", MeshFormat_LightMapped, 1, false},
  };
  // Held by pointer because growing the vector would move the models, and their inner pointers and
  // the placed objects refer to fixed addresses.
  std::vector<std::unique_ptr<TestModel>> models;
  f64 y = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    models.push_back(std::make_unique<TestModel>(MeshFile({{0, false, 3, -1}}, c.format, c.word40)));
    RigidCollisionSet set;
    // Each format is checked at three depths that must agree: finding the collision set, a trace
    // through the world, and a sight query sent to the object.
    EXPECT_EQ(RigidCollision_GetSet(&models.back()->mesh, 0, &set), c.collides);
    RigidDynCubeObj* o = Place(*models.back(), {10, y, 0});
    EXPECT_EQ(Trace({5, y, 0}, {15, y, 0}).hit, c.collides ? 1u : 0u);
    EXPECT_EQ(Sight(o, {5, y, 0}, {15, y, 0}, Fresh()).blocked, c.collides ? 1 : 0);
    // Walls reach only 1 unit from their centre, so steps of 10 keep each trace clear of the other
    // objects.
    y += 10;
  }
}

TEST_F(RigidTest, NoCollisionLevelFilterAndFlaggedSurfacesKeepTheObjectOut) {
  TestModel wall(WallFile(3));
  RigidDynCubeObj* o = Place(wall, {10, 0, 0});
  // Switches off collision for this object alone: traces pass it, and sight is neither blocked nor
  // dimmed.
  o->collisionLevel = kRigidNoCollision;
  EXPECT_EQ(Trace({5, 0, 0}, {15, 0, 0}).hit, 0u);
  SightQuery q = Sight(o, {5, 0, 0}, {15, 0, 0}, Fresh());
  EXPECT_EQ(q.blocked, 0);
  EXPECT_EQ(q.visibility, 1.0f);

  o->collisionLevel = 0;
  // The same segment is traced with both answers, so only the filter can explain the difference.
  g_filterAnswer = 0;
  EXPECT_EQ(Trace({5, 0, 0}, {15, 0, 0}, (u8)filterEvent).hit, 0u);
  g_filterAnswer = 1;
  EXPECT_EQ(Trace({5, 0, 0}, {15, 0, 0}, (u8)filterEvent).hit, 1u);

  // Same wall and material as before except for the surface flag, 0 instead of -1, which is enough
  // to keep it from being hit.
  TestModel flagged(WallFile(3, false, 0));
  Place(flagged, {0, 30, 0});
  EXPECT_EQ(Trace({-5, 30, 0}, {5, 30, 0}).hit, 0u);
}

TEST_F(RigidTest, NearTieFrontBeatsSlightlyNearerBackAndNearerFrontWins) {
  // Off the walls' shared diagonal, where a segment meets both triangles of a wall.
  const Vec3d from{5, 0.25, 0.5}, to{15, 0.25, 0.5};
  // A back face and a front face 0.05 behind it, in either order in the mesh.
  for (bool backFirst : {true, false}) {
    // Seen from -x, the flipped wall at distance 5 shows its back and the one at 5.05 its front. A
    // gap of 0.05 counts as a near tie, so the front wins although it is farther, and the reported
    // distance is 5.05.
    std::vector<Wall> walls = {{0, true, 3}, {0.05f, false, 2}};
    if (!backFirst) std::swap(walls[0], walls[1]);
    TestModel pair(MeshFile(walls));
    RigidDynCubeObj* o = Place(pair, {10, 0, 0});
    TraceResult r = Trace(from, to);
    ASSERT_EQ(r.hit, 1u) << backFirst;
    EXPECT_EQ(r.task, &o->dyn.qobj.task);
    EXPECT_EQ(r.frontMaterial, &glass) << backFirst;
    EXPECT_NEAR(r.distance, 5.05, 1e-6) << backFirst;
    EXPECT_EQ(r.nearTie, 1u) << backFirst;
    // The pair is removed before the next pass so that it cannot be hit again, and taken off the
    // list so that TearDown does not delete it twice.
    QTask_Delete(&o->dyn.qobj.task);
    rigids.pop_back();
  }
  // Of two front faces the nearer wins, whichever comes first; a clear win clears the near-tie.
  for (bool nearFirst : {true, false}) {
    std::vector<Wall> walls = {{0, false, 3}, {0.05f, false, 2}};
    if (!nearFirst) std::swap(walls[0], walls[1]);
    TestModel pair(MeshFile(walls));
    Place(pair, {10, 0, 0});
    TraceResult r = Trace(from, to);
    ASSERT_EQ(r.hit, 1u);
    EXPECT_EQ(r.frontMaterial, &stone) << nearFirst;
    EXPECT_NEAR(r.distance, 5.0, 1e-6);
    QTask_Delete(rigids.back());
    rigids.pop_back();
  }
  // The farther wall comes first in the mesh, so the nearer has to replace it. At 0.5 apart this
  // is a clear win and nearTie ends at 0.
  TestModel apart(MeshFile({{0.5f, false, 2}, {0, false, 3}}));
  Place(apart, {10, 0, 0});
  TraceResult r = Trace(from, to);
  EXPECT_EQ(r.frontMaterial, &stone);
  EXPECT_EQ(r.nearTie, 0u);
}

TEST_F(RigidTest, EarlierBackHitWithoutMaterialStaysABackHitForTheNextObject) {
  // Material 40 lies past the world's slots: a hit on it has no material on either side.
  TestModel far(WallFile(40, true));
  TestModel near(WallFile(3, true));
  // Both walls are flipped, so a segment going towards +x meets their backs. The object at 10.05
  // is asked first and the nearer one at 10 second.
  RigidDynCubeObj* a = Place(far, {10.05, 0, 0});
  RigidDynCubeObj* b = Place(near, {10, 0, 0});
  const Vec3d from{5, 0.25, 0.5}, to{15, 0.25, 0.5};
  TraceResult r{};
  r.hitPoint = to;
  // The query is built by hand and sent to each object in turn, which fixes their order and lets
  // the second object start from the first one's result in r.
  TraceQuery q{&from, &to, 1, kTraceNoFilter, nullptr, 0, 0, kTraceQueryTag, &r, {}, {}};
  QTask_Call(&a->dyn.qobj.task, QTaskEvent_TraceBatch, &q);
  ASSERT_EQ(r.hit, 1u);
  // With both materials null, front is the field that still tells this hit's side; the next object
  // has to decide by it and not by the materials.
  EXPECT_EQ(r.front, 0u);
  EXPECT_EQ(r.frontMaterial, nullptr);
  EXPECT_EQ(r.backMaterial, nullptr);
  // A back face 0.05 nearer beats an earlier back hit (it would lose to a front hit).
  QTask_Call(&b->dyn.qobj.task, QTaskEvent_TraceBatch, &q);
  EXPECT_EQ(r.task, &b->dyn.qobj.task);
  EXPECT_EQ(r.backMaterial, &stone);
  EXPECT_EQ(r.front, 0u);
  EXPECT_EQ(r.nearTie, 1u);
  EXPECT_NEAR(r.distance, 5.0, 1e-6);
}

TEST_F(RigidTest, SightThroughGlassThenWallEndsAtVisibilityZero) {
  TestModel glassWall(WallFile(2));
  TestModel solid(WallFile(kOpaque));
  RigidDynCubeObj* g = Place(glassWall, {10, 0, 0});
  RigidDynCubeObj* w = Place(solid, {12, 0, 0});
  // Off the walls' shared diagonal, where a segment would cross both triangles.
  SightQuery q = Sight(g, {5, 0.25, 0.5}, {15, 0.25, 0.5}, Fresh());
  EXPECT_EQ(q.blocked, 1);
  EXPECT_FLOAT_EQ(q.visibility, 0.5f);
  // Passing q on carries the visibility along: glass takes 1 to 0.5, and the opaque wall takes
  // that to 0.
  q = Sight(w, {5, 0.25, 0.5}, {15, 0.25, 0.5}, q);
  EXPECT_EQ(q.blocked, 1);
  EXPECT_EQ(q.visibility, 0.0f);
  // A back crossing blocks without dimming.
  SightQuery back = Sight(g, {15, 0.25, 0.5}, {5, 0.25, 0.5}, Fresh());
  EXPECT_EQ(back.blocked, 1);
  EXPECT_EQ(back.visibility, 1.0f);

  // Through the world: the two objects together.
  const Vec3d from{5, 0, 0}, to{15, 0, 0};
  // vis is read as well as written, so it starts at 1. This segment runs along y + z = 0, where
  // the walls' triangles meet, but the opaque wall brings the result to 0 however often the glass
  // is counted.
  f32 vis = 1;
  EXPECT_EQ(DynCubeTree_LineOfSight(world, &from, &to, -1, nullptr, (i32)~kTraceMaskTerrain, 0xffffffffu, &vis), 0u);
  EXPECT_EQ(vis, 0.0f);
}

TEST_F(RigidTest, SetTransformRefilesAndBoundsNameTheObject) {
  TestModel wall(WallFile(3));
  RigidDynCubeObj* o = Place(wall, {10, 0, 0}, 1.5f);
  EXPECT_FLOAT_EQ(o->dyn.qobj.radius, 3.0f);
  QObjTransform t{{100, 0, 0}, {}};
  Mat3_RotationZ(t.orientation, 1.0f);
  QTask_Call(&o->dyn.qobj.task, QTaskEvent_SetTransform, &t);
  EXPECT_DOUBLE_EQ(o->dyn.qobj.position.x, 100.0);
  EXPECT_EQ(std::memcmp(&o->orientation, &t.orientation, sizeof(Mat3)), 0);
  // The two traces show that the event also refiles the object in the tree: it is found at x = 100
  // and no longer at x = 10. Turning it by 1 radian about its centre leaves the wall across the x
  // axis.
  EXPECT_EQ(Trace({95, 0, 0}, {105, 0, 0}).hit, 1u);
  EXPECT_EQ(Trace({5, 0, 0}, {15, 0, 0}).hit, 0u);

  // The caller supplies the label buffer; "Rigid Object" needs 13 bytes with its terminator.
  char label[32] = {};
  QObjBounds b{};
  b.label = label;
  QTask_Call(&o->dyn.qobj.task, QTaskEvent_GetBounds, &b);
  EXPECT_STREQ(label, "Rigid Object");
  EXPECT_FLOAT_EQ(b.radius, 3.0f);
}

TEST_F(RigidTest, MalformedCollisionChunksTakeNoPartAndMissingModelIsFatal) {
  Bytes file = WallFile(3);
  // TestModel keeps its own copy of the bytes, so damaging one model below leaves the other and
  // the source file intact.
  TestModel good(file);
  RigidCollisionSet s;
  ASSERT_TRUE(RigidCollision_GetSet(&good.mesh, 0, &s));
  EXPECT_FALSE(RigidCollision_GetSet(&good.mesh, 1, &s));  // triangle count 0
  // A triangle count beyond the CFCE chunk.
  TestModel bad(file);
  MeshPayload cmsh = Mesh_FindPayload(&bad.mesh, kMeshChunkCMSH);
  // Writes through the payload pointer into the model's own image, raising the triangle count from
  // 2 to 200 while the CFCE chunk holds two.
  cmsh.data[0] = 200;
  EXPECT_FALSE(RigidCollision_GetSet(&bad.mesh, 0, &s));
  Place(bad, {10, 0, 0});
  EXPECT_EQ(Trace({5, 0, 0}, {15, 0, 0}).hit, 0u);

  // Empties the model table first, so that no record left in it can satisfy the lookup of "nope".
  VirModel_ResetAll();
  MagicObjCreateRecord rec{};
  rec.modelName = "nope";
  rec.world = world;
  Mat3_Identity(rec.orientation);
  // Under a holder, so that the half-made task goes with it.
  QTask* holder = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  EXPECT_EQ(CatchFatal([&] { QTask_New(holder, RigidDynCubeObj_GetTypeId(), &rec); }),
            "VirModel \"nope\" not available");
  QTask_Delete(holder);
}

}  // namespace

namespace {

TEST_F(RigidTest, WorldInsertFilesItselfAndChildrenAndDrawsItsFootprint) {
  TestModel wall(WallFile(3));
  QTask* parent = QTask_New(nullptr, RigidDynCubeObj_GetTypeId(), nullptr);
  rigids.push_back(parent);
  // Not added to rigids, because it goes with its parent and must not be deleted a second time.
  QTask* child = QTask_New(parent, RigidDynCubeObj_GetTypeId(), nullptr);
  for (QTask* t : {parent, child}) {
    RigidDynCubeObj_InitTransform(world, t, &wall.model);
    // Upright, the wall would be edge-on from above. The turn about y lays it flat, giving a 2 by
    // 2 footprint in x and y.
    Mat3_RotationY(QTask_As<RigidDynCubeObj>(t)->orientation, f32(kMathHalfPi));  // lying in the x-y plane
  }
  // Both positions are in world space: the child stands at x = -20, not at 10 - 20 = -10.
  DynCubeObj_GetPosition(parent)->x = 10;
  DynCubeObj_GetPosition(child)->x = -20;
  DynCubeTreeInsertParam insert{0, world, kDynCubeCategoryFixed};
  // Only the parent is sent the event, and the child's node set below shows that it was passed
  // down. The child's radius of 2 is also worked out on the way.
  QTask_Call(parent, DynCubeTreeEvent_WorldInsert(), &insert);
  EXPECT_NE(DynCubeObj_Of(parent)->node, nullptr);
  EXPECT_NE(DynCubeObj_Of(child)->node, nullptr);
  EXPECT_FLOAT_EQ(DynCubeObj_Of(child)->qobj.radius, 2.0f);

  // 2-unit cells over [-64, 64]: the parent covers x 9..11, the child -21..-19, y -1..1.
  const Vec3d centre{0, 0, 0};
  AreaGrid* grid = AreaGrid_Create(64, world, 0, &centre, 64);
  // A cell index is (coordinate + 64) / 2. Cell 37 spans x 10 to 12 and row 32 y 0 to 2, touching
  // the parent; cell 22 spans -20 to -18 and row 31 -2 to 0, touching the child. Column 32 lies
  // between the two, and row 40 starts at y = 16.
  EXPECT_TRUE(AreaGrid_Test(grid, 37, 32));
  EXPECT_TRUE(AreaGrid_Test(grid, 22, 31));
  EXPECT_FALSE(AreaGrid_Test(grid, 32, 32));
  EXPECT_FALSE(AreaGrid_Test(grid, 37, 40));
  AreaGrid_Free(grid);

  // A type that answers that it occupies no area leaves no footprint.
  QTaskType_SetHandler(RigidDynCubeObj_GetTypeId(), DynCubeObjEvent_OccupiesArea(),
                       [](QTask*, void* p) { *static_cast<u32*>(p) = 0; });
  // The objects are still filed where they were, so the empty cell comes from the handler's answer
  // alone. The handler was set on the type, which TearDown undefines.
  grid = AreaGrid_Create(64, world, 0, &centre, 64);
  EXPECT_FALSE(AreaGrid_Test(grid, 37, 32));
  AreaGrid_Free(grid);
}

}  // namespace
