// Bullet-hole decals on a flat slab: the holder and its corners, duplicates, decals hanging over
// an edge, the ring of 200 slots, the table of 100 holders, and a replaced model.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/assets2d/texture.h"
#include "render/objectdraw.h"
#include "tests/weapons/weapons_fixture.h"
#include "world/dyncubetree.h"
#include "world/rigiddyncubeobj.h"
#include "world/trace.h"

namespace {

constexpr f32 kHalf = 40960;  // the slab's half side: 10 m
constexpr f32 kHole = 100;    // decal half size

// A rigid object whose only surface is the square z = 0 of its own frame, facing +z.
u16 g_slabType = kQTaskTypeUndefined;
// The create handler is not passed a world, so it finds it here; SetUp sets it before the first
// slab is made.
World* g_world = nullptr;

void SlabCreate(QTask* task, void*) {
  DynCubeObj_Init(task);
  RigidDynCubeObj_InitTransform(g_world, task, nullptr);
}

void SlabHitSegment(QTask* task, void* param) {
  const RigidDynCubeObj* o = QTask_As<RigidDynCubeObj>(task);
  SightQuery* q = static_cast<SightQuery*>(param);
  const Vec3d& p = o->dyn.qobj.position;
  const f64 z0 = q->from->z - p.z, z1 = q->to->z - p.z;
  // Only a segment going down through the face counts. One lying in the plane has z0 == z1 and is
  // dropped before the division below.
  if (!(z0 >= 0 && z1 <= 0) || z0 == z1) return;
  // The share of the way at which the plane is met: from 10 above to 30 below gives 0.25.
  const f64 k = z0 / (z0 - z1);
  const f64 x = q->from->x + (q->to->x - q->from->x) * k - p.x;
  const f64 y = q->from->y + (q->to->y - q->from->y) * k - p.y;
  // Beyond the square there is nothing to hit, which is how a decal corner over the edge is
  // noticed.
  if (std::fabs(x) <= kHalf && std::fabs(y) <= kHalf) {
    q->blocked = 1;
    q->visibility = 0;
  }
}

class BulletHoleTest : public WeaponsTest {
 protected:
  void SetUp() override {
    WeaponsTest::SetUp();
    g_world = world_;
    g_slabType = QTaskType_Define("HoleSlab", sizeof(RigidDynCubeObj), RigidDynCubeObj_GetTypeId(), 0);
    QTaskType_SetHandler(g_slabType, QTaskEvent_Create, SlabCreate);
    QTaskType_SetHandler(g_slabType, QTaskEvent_HitSegment, SlabHitSegment);
  }
  void TearDown() override {
    for (QTask* s : slabs_) {
      // Out of the tree before deletion, so the world keeps no pointer to a deleted slab. The type
      // is undefined after the last of them.
      DynCubeTree_Remove(world_, DynCubeObj_Of(s));
      QTask_Delete(s);
    }
    slabs_.clear();
    QTaskType_Undefine(g_slabType);
    WeaponsTest::TearDown();
  }
  QTask* Slab(f64 x) {
    QTask* s = QTask_New(nullptr, g_slabType, nullptr);
    const Vec3d at{x, 0, 0};
    // 1.5 times the half side is more than the 1.41 needed to reach the corners.
    DynCubeTree_Insert(world_, DynCubeObj_Of(s), &at, kHalf * 1.5f, kDynCubeCategoryObject);
    slabs_.push_back(s);
    return s;
  }
  // A hit at (x, y) of the slab's face, with the surface normal tilted about x.
  void Hit(QTask* slab, f32 x, f32 y, f32 tilt = 0) {
    TraceResult t{};
    t.task = slab;
    t.modelPoint = {x, y, 0};
    // Only the normal in the model's frame is tilted; the world normal stays upright. The length
    // of 3 checks that the decal's normal is brought to unit length.
    t.modelNormal = {0, -std::sin(tilt) * 3, std::cos(tilt) * 3};  // not unit
    t.worldNormal = {0, 0, 1};
    BulletHoleRequest r{&t, 0, &texture_, kHole};
    // The slab type sets no such handler itself, so it has to come from the rigid object type it
    // is derived from.
    ASSERT_NE(QTask_GetHandler(slab->type, BulletHole_GetEventId()), nullptr);
    QTask_Call(slab, BulletHole_GetEventId(), &r);
  }
  i32 Drawn(BulletHole* h) {
    Mat3 m;
    Mat3_Identity(m);
    Vec3d at{0, 0, 0};
    RigidParentMovedParam pose{&at, &m};
    // Asks the holder directly for its part at an unmoved pose. Each visible decal adds two
    // triangles, so the count is twice the number drawn.
    QTask_Call(&h->task, RigidDynCubeObjEvent_DrawPart(), &pose);
    return h->polyList->count;
  }
  std::vector<QTask*> slabs_;
  TextureRecord texture_{};
};

TEST_F(BulletHoleTest, TheFirstHoleMakesTheHolderWithItsCornersJustOffTheSurface) {
  QTask* slab = Slab(0);
  Hit(slab, 1000, 2000);
  BulletHole* h = BulletHole_FindHolder(slab);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->task.parent, slab);
  EXPECT_EQ(h->count, 1);
  const BulletHoleDecal& d = h->decals[0];
  EXPECT_EQ(d.state, 0);
  EXPECT_EQ(d.texture, &texture_);
  EXPECT_FLOAT_EQ(d.normal.z, 1.0f);
  for (const Vec3f& c : d.corners) {
    EXPECT_FLOAT_EQ(c.z, kBulletHoleLift);
    EXPECT_FLOAT_EQ(std::fabs(c.x - 1000), kHole);
    EXPECT_FLOAT_EQ(std::fabs(c.y - 2000), kHole);
  }
  // Corners 0 and 3 are opposite.
  EXPECT_FLOAT_EQ(d.corners[0].x + d.corners[3].x, 2000);
  EXPECT_FLOAT_EQ(d.corners[0].y + d.corners[3].y, 4000);
  EXPECT_EQ(Drawn(h), 2);
}

TEST_F(BulletHoleTest, AHoleOnAnotherOnTheSameFaceAddsNothing) {
  const struct {
    const char* what;
    f32 x;
    f32 tilt;  // radians
    i32 count;
  } cases[] = {
      {"inside 1.5 half sizes", 149, 0, 1},
      {"beyond 1.5 half sizes", 151, 0, 2},
      {"same spot, 20 degrees off", 0, 0.349f, 1},
      {"same spot, 30 degrees off", 0, 0.5236f, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new slab for each case at the same place: holes are kept by object, so the count starts
    // again.
    QTask* slab = Slab(0);
    Hit(slab, 0, 0);
    Hit(slab, c.x, 0, c.tilt);
    // Both conditions are needed for a duplicate: closer than 150 units, and normals at an angle
    // below a limit between 20 and 30 degrees.
    EXPECT_EQ(BulletHole_FindHolder(slab)->count, c.count);
  }
}

TEST_F(BulletHoleTest, AHoleOverTheEdgeTakesItsSlotButIsNotDrawn) {
  QTask* slab = Slab(0);
  Hit(slab, 0, 0);
  // The centre is at 40910, so two corners lie at 41010, past the edge at 40960.
  Hit(slab, kHalf - kHole / 2, 0);  // two corners hang over
  BulletHole* h = BulletHole_FindHolder(slab);
  EXPECT_EQ(h->count, 2);
  EXPECT_EQ(h->decals[1].state, kBulletHoleRejected);
  EXPECT_EQ(Drawn(h), 2);
  // A rejected decal is not compared: a hole beside it is added.
  Hit(slab, kHalf - kHole / 2 - 10, 0);
  EXPECT_EQ(h->count, 3);
}

TEST_F(BulletHoleTest, The201stHoleReplacesTheFirst) {
  QTask* slab = Slab(0);
  // Twenty to a row and 1000 apart, well over the 150 units of the duplicate check, so each hit
  // takes a slot of its own.
  auto at = [](i32 i) { return Vec3f{f32(i % 20) * 1000 - 10000, f32(i / 20) * 1000 - 10000, 0}; };
  for (i32 i = 0; i < kBulletHoleDecals; ++i) Hit(slab, at(i).x, at(i).y);
  BulletHole* h = BulletHole_FindHolder(slab);
  EXPECT_EQ(h->count, kBulletHoleDecals);
  // The next slot has wrapped round to the start although nothing has been replaced yet.
  EXPECT_EQ(h->ringNext, 0);
  Hit(slab, 15000, 15000);
  EXPECT_EQ(h->count, kBulletHoleDecals);
  EXPECT_EQ(h->lastIndex, 0);
  EXPECT_EQ(h->ringNext, 1);
  EXPECT_FLOAT_EQ(h->decals[0].hitPoint.x, 15000);
  EXPECT_EQ(Drawn(h), 2 * kBulletHoleDecals);
  // The first spot is free again, the second is not.
  Hit(slab, at(0).x, at(0).y);
  // The hole went into slot 1 and replaced the second spot's, which is why the third spot is tried
  // next.
  EXPECT_EQ(h->ringNext, 2);
  Hit(slab, at(2).x, at(2).y);
  EXPECT_EQ(h->ringNext, 2);
}

TEST_F(BulletHoleTest, The101stObjectHitTakesTheHolderWhoseLatestHoleIsOldest) {
  std::vector<QTask*> slabs;
  for (int i = 0; i < kBulletHoleHolders; ++i) {
    // 200000 units between centres keeps the slabs, 81920 wide, well apart.
    slabs.push_back(Slab(i * 200000.0));
    Hit(slabs.back(), 0, 0);
    // Set by hand, because holes made in quick succession could not be told apart reliably by
    // their time.
    BulletHole_FindHolder(slabs.back())->lastUse = 1000 + i;
  }
  // The oldest is put in the middle, so taking simply the first or the last entry would fail.
  BulletHole_FindHolder(slabs[37])->lastUse = 5;
  EXPECT_EQ(BulletHole_GetHolderCount(), 100u);
  QTask* extra = Slab(-200000.0);
  Hit(extra, 0, 0);
  EXPECT_EQ(BulletHole_GetHolderCount(), 100u);
  EXPECT_EQ(BulletHole_FindHolder(slabs[37]), nullptr);
  // The holder task is gone from the object too, and not just its entry in the table.
  EXPECT_EQ(QTask_FirstChild(slabs[37]), nullptr);
  EXPECT_NE(BulletHole_FindHolder(extra), nullptr);
  for (int i = 0; i < kBulletHoleHolders; ++i) {
    if (i == 37) continue;
    EXPECT_NE(BulletHole_FindHolder(slabs[i]), nullptr) << i;
  }
}

TEST_F(BulletHoleTest, AReplacedModelShowsNoneOfItsFormerHolesAndTheObjectsDeletionFreesTheEntry) {
  QTask* slab = Slab(0);
  Hit(slab, 0, 0);
  Hit(slab, 5000, 0);
  BulletHole* h = BulletHole_FindHolder(slab);
  ASSERT_NE(h, nullptr);
  // Sent to the slab's children, where the holder hangs, and not to the slab itself.
  QTask_SendEventToChildren(slab, ObjectDrawEvent_ModelReplaced(), nullptr);
  EXPECT_EQ(BulletHole_FindHolder(slab), nullptr);
  EXPECT_EQ(BulletHole_GetHolderCount(), 0u);
  Hit(slab, 0, 0);
  EXPECT_EQ(BulletHole_FindHolder(slab)->count, 1);
  QTask* other = Slab(100000);
  Hit(other, 0, 0);
  EXPECT_EQ(BulletHole_GetHolderCount(), 2u);
  DynCubeTree_Remove(world_, DynCubeObj_Of(slab));
  QTask_Delete(slab);
  // The slab was the first one added. Its entry must go, or TearDown would delete it a second
  // time.
  slabs_.erase(slabs_.begin());
  EXPECT_EQ(BulletHole_GetHolderCount(), 1u);
  EXPECT_NE(BulletHole_FindHolder(other), nullptr);
}

}  // namespace
