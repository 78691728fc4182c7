// PhysicsObj and PhysicsMagicObj: binding a type, the simulation step against the terrain and
// objects, rest, and the parts made from a model's magic points.
#include <cmath>
#include <cstring>

#include "core/memory.h"
#include "tests/engine_objects/physics/physics_fixture.h"
#include "world/trace.h"

namespace {

// A pane: filed in the fixed tree, it reports a hit on the first segment of every batch at a
// fixed distance and answers the contact event with `g_paneAnswer`.
f64 g_paneDistance = 10.0;
// File-level because the handlers are plain functions that cannot reach the fixture. An answer of
// 1 lets the body pass through the pane.
u32 g_paneAnswer = 1;
int g_paneContacts = 0;
// Fills result 0 alone, so the other segments remain free for the terrain to answer. The hit point
// lies straight below the start: from z = 16484 at distance 10 it is 16474.
void PaneBatch(QTask* t, void* p) {
  auto* q = static_cast<TraceQuery*>(p);
  TraceResult& r = q->results[0];
  r.hit = 1;
  r.task = t;
  r.distance = g_paneDistance;
  r.hitPoint = {q->starts[0].x, q->starts[0].y, q->starts[0].z - g_paneDistance};
  r.worldNormal = {0, 0, 1};
  r.frontMaterial = nullptr;
}
void PaneContact(QTask*, void* p) {
  ++g_paneContacts;
  static_cast<PhysicsContactEvent*>(p)->answer = g_paneAnswer;
}

// Adds the crate's definition and the pane type to the world of PhysicsTest. Tests step a body
// either through Tick, which uses BodyRun's factors and filter, or by calling PhysicsObj_Simulate
// or PhysicsObj_CollideContacts directly with values of their own.
class PhysicsObjTest : public PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    // Needs the type constant that PhysicsTest::SetUp registers, and must come before a test
    // creates its first crate.
    Run(kCrateDefinition);
    pane_ = QTaskType_Define("Pane", sizeof(DynCubeObj), DynCubeObj_GetTypeId(), 0);
    QTaskType_SetHandler(pane_, QTaskEvent_TraceBatch, PaneBatch);
    QTaskType_SetHandler(pane_, QTaskEvent_TraceVerticalBatch, PaneBatch);  // straight falls
    QTaskType_SetHandler(pane_, PhysicsObjEvent_Contact(), PaneContact);
    // The counter outlives a test, so it is reset for each one.
    g_paneContacts = 0;
  }
  void TearDown() override {
    PhysicsTest::TearDown();
  }
  void Tick(PhysicsObj* o, int n = 1) {
    for (int i = 0; i < n; ++i) QTask_Call(&o->rigid.dyn.qobj.task, QTaskEvent_Run, nullptr);
  }
  static f64 Z(const PhysicsObj* o) { return o->rigid.dyn.qobj.position.z; }
  // The lowest corner of the crate.
  static f64 LowestCorner(const PhysicsObj* o) {
    f64 low = 1e30;
    for (int i = 0; i < 8; ++i) {
      // Contact points are relative to the body's centre and unrotated, so they are turned by the
      // current orientation and added to its height. An upright crate at z gives z - 2048. Eight
      // defined contacts are assumed.
      const Vec3f r = Mat3_Transform(o->rigid.orientation, o->contacts[i].bodyPoint);
      low = std::fmin(low, Z(o) + r.z);
    }
    return low;
  }
  u16 pane_ = kQTaskTypeUndefined;
};

TEST_F(PhysicsObjTest, BindingTakesTheBoxContactsAndScaleOfTheType) {
  PhysicsObj* o = Body("Crate", {1000, 1000, 40000});
  const PhysicsObjType* r = PhysicsObjType_FindByModel("Crate");
  EXPECT_EQ(o->physicsType, r);
  // Extents of 1 m: 4096 units; inverse inertia scaled by 1.01.
  const f32 i = 50.0f * (4096.0f * 4096.0f * 2.0f) * 0.083333336f;
  // Solid box formula, m * (y² + z²) / 12: 50 * 33554432 / 12 is about 1.398e8. The factor applies
  // to the inverse, so the body turns slightly more easily than the formula says.
  EXPECT_FLOAT_EQ(o->body.inverseInertia.x, 1.0f / i * 1.01f);
  EXPECT_FLOAT_EQ(o->body.mass, 50.0f);
  ASSERT_EQ(o->contactCount, 8);
  EXPECT_EQ(o->contacts[7].bodyPoint.x, kHalfCrate);
  EXPECT_EQ(o->contacts[0].bodyPoint.z, -kHalfCrate);
  EXPECT_EQ(o->contacts[3].defined, 1);
  EXPECT_EQ(o->contacts[3].enabled, 1);
  EXPECT_FLOAT_EQ(o->contacts[3].restitution, 0.3f);
  // The slot array is longer than the count, and slots past the count are marked undefined.
  EXPECT_EQ(o->contacts[8].defined, 0);
  // Binding again with the object scaled: the points follow the scale.
  o->rigid.scale[2] = 2.0f;
  // Binding multiplies the model's points by the current scale, so the changed scale is followed
  // by a new bind: corner 7 moves from z = 2048 to 4096.
  PhysicsObj_SetType(&o->rigid.dyn.qobj.task, r);
  EXPECT_EQ(o->contacts[7].bodyPoint.z, 2.0f * kHalfCrate);
  // Without a record: the default body, no contacts, the record kept.
  PhysicsObj_SetType(&o->rigid.dyn.qobj.task, nullptr);
  EXPECT_EQ(o->contactCount, 0);
  // The pointer survives a null bind, so a non-null physicsType does not prove that the body
  // carries that record's mass and contacts.
  EXPECT_EQ(o->physicsType, r);
  EXPECT_FLOAT_EQ(o->body.mass, 1000.0f);
  // The z inertia comes from the x and y extents of the default box, 2.3 and 4.9 times 4096 units.
  // Unlike a bound type, this body has no 1.01 in its inverse inertia.
  EXPECT_FLOAT_EQ(1.0f / o->body.inverseInertia.z,
                  1000.0f * (2.3f * 4096.0f * 2.3f * 4096.0f + 4.9f * 4096.0f * 4.9f * 4096.0f) * 0.083333336f);
}

TEST_F(PhysicsObjTest, AContactOnAPointTheModelLacksTakesNoPart) {
  Run("DefinePhysicsObjType(TASKTYPE_TESTBODY, 0, 5.0, 1.0, 1.0, 1.0, \"\", \"\", \"Panel\", 2,"
      " 0, 0, 0, 0.1, 0.0, 0.5,  12, 0, 0, 0.1, 0.0, 0.5, 0.0, 0.0);");
  // "Panel" has eight points, 0 to 7, so point 12 does not exist. The definition is accepted all
  // the same; binding finds the mismatch, warns, and leaves that slot undefined while slot 0 still
  // works.
  PhysicsObj* o = Body("Panel", {1000, 1000, 40000});
  EXPECT_EQ(o->contacts[0].defined, 1);
  EXPECT_EQ(o->contacts[1].defined, 0);
  EXPECT_EQ(o->contacts[1].enabled, 0);
  ASSERT_FALSE(errors_.Warnings().empty());
  EXPECT_NE(errors_.Warnings().back().find("contact 1 names point 12"), std::string::npos);
  errors_.ClearWarnings();
}

TEST_F(PhysicsObjTest, AnObjectWithoutAPhysicsTypeIsNotSimulated) {
  FlatGround();
  PhysicsObj* o = Body("Bare", {1000, 1000, 40000});
  EXPECT_EQ(o->physicsType, nullptr);
  Tick(o, 5);
  EXPECT_EQ(Z(o), 40000.0);
  EXPECT_EQ(o->body.speed, 0.0f);
  // Standing still is not the same as resting: a body that is never simulated does not count as at
  // rest.
  EXPECT_EQ(PhysicsObj_IsResting(&o->rigid.dyn.qobj.task), 0);
}

TEST_F(PhysicsObjTest, ASlowBodyKeepsItsPlaceWhileGravityAddsSpeed) {
  PhysicsObj* o = Body("Crate", {1000, 1000, 40000});
  QTask* t = &o->rigid.dyn.qobj.task;
  PhysicsObj_Simulate(t, kPhysicsGravity, 0.9f, 0.9f, world, kTraceNoFilter, nullptr);
  // The first step changes the speed but not the position.
  EXPECT_EQ(Z(o), 40000.0);
  EXPECT_FLOAT_EQ(o->body.velocity.z, -kPhysicsGravity * 0.9f);
  PhysicsObj_Simulate(t, kPhysicsGravity, 0.9f, 0.9f, world, kTraceNoFilter, nullptr);
  // Each step subtracts gravity and then applies the factor: -0.9 g after the first, (-0.9 - 1) *
  // 0.9 = -1.71 g after the second. The body then moves by this new velocity, not by the one it
  // had before the step.
  const f32 v = (-kPhysicsGravity * 0.9f - kPhysicsGravity) * 0.9f;
  EXPECT_FLOAT_EQ(o->body.velocity.z, v);
  EXPECT_DOUBLE_EQ(Z(o), 40000.0 + f64(v));
  EXPECT_DOUBLE_EQ(o->lastDisplacement.z, f64(v));
}

TEST_F(PhysicsObjTest, ADroppedCrateBouncesAndComesToRestOnTheGround) {
  FlatGround();
  auto drop = [this](Mat3* pose, Vec3d* at) {
    // The tilt makes one corner land before the others, so the landing also sets the crate
    // spinning.
    PhysicsObj* o = Body("Crate", {16000, 16000, kGroundZ + 4.0 * 4096}, 0.3f, 0.2f);
    QTask* t = &o->rigid.dyn.qobj.task;
    bool bounced = false;
    f64 lowest = 1e30;
    // Stays -1 if the crate never rests within 300 ticks; otherwise it holds the zero-based tick
    // at which rest was first reported, which also ends the loop.
    int restAt = -1;
    for (int tick = 0; tick < 300 && restAt < 0; ++tick) {
      // Read before the tick so that the change made by that single step can be measured. Gravity
      // alone can only make it smaller.
      const f32 vz = o->body.velocity.z;
      Tick(o);
      // The ground answers the fall: more than gravity's pull comes off the speed in one tick.
      bounced |= o->body.velocity.z > vz + 100.0f;
      lowest = std::fmin(lowest, LowestCorner(o));
      if (PhysicsObj_IsResting(t)) restAt = tick;
    }
    EXPECT_TRUE(bounced);
    EXPECT_GE(restAt, 0);
    EXPECT_LE(restAt, 45);  // 26 ticks of fall (4 m), then a few to settle
    // At 4096 units to the metre, 50 units are about 1.2 cm and the 200 allowed below about 4.9
    // cm.
    EXPECT_GE(lowest, kGroundZ - 50.0);  // never sinks into the ground beyond one tick's creep
    EXPECT_NEAR(LowestCorner(o), kGroundZ, 200.0);
    *pose = o->rigid.orientation;
    *at = o->rigid.dyn.qobj.position;
    return restAt;
  };
  Mat3 a, b;
  Vec3d pa, pb;
  const int ra = drop(&a, &pa);
  // The first crate is still in the world at its resting place, since bodies are deleted in
  // TearDown. The second run must match it nevertheless.
  const int rb = drop(&b, &pb);
  EXPECT_EQ(ra, rb);
  // Compared as bytes, not within a tolerance: equal input must give exactly equal steps.
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(std::memcmp(&pa, &pb, sizeof pa), 0);
  EXPECT_GE(ra, 26);
}

// The terrain's answers a body keeps change nothing: a crate that keeps them and one that asks
// the terrain afresh every step fall, bounce and rest alike, step for step and bit for bit.
TEST_F(PhysicsObjTest, KeptTerrainAnswersLeaveEveryStepAsItWas) {
  FlatGround();
  struct Step {
    Vec3d position;
    Mat3 orientation;
    Vec3f velocity, angularMomentum;
    i32 groundContacts;
    u8 hit[8];
    Vec3f normal[8];
    f32 distance[8];
  };
  auto drop = [this](bool keep) {
    PhysicsObj* o = Body("Crate", {16000, 16000, kGroundZ + 3.0 * 4096}, 0.4f, 0.25f);
    if (!keep) {
      // Done before the first tick, so that no step uses kept answers. The pointer must be nulled
      // as well: null makes the body ask the terrain each time, while a stale pointer would lead
      // to freed memory.
      Mem_Free(o->terrainMemo);
      o->terrainMemo = nullptr;
    }
    std::vector<Step> steps;
    // A fixed number of ticks with no early exit gives both runs 90 steps, so they can be compared
    // index by index, the resting ones included.
    for (int tick = 0; tick < 90; ++tick) {
      Tick(o);
      Step s{o->rigid.dyn.qobj.position, o->rigid.orientation, o->body.velocity, o->body.angularMomentum,
             o->groundContacts, {}, {}, {}};
      for (int k = 0; k < 8; ++k) {
        s.hit[k] = o->contacts[k].hit;
        s.normal[k] = o->contacts[k].normal;
        s.distance[k] = o->contacts[k].distance;
      }
      steps.push_back(s);
    }
    EXPECT_TRUE(PhysicsObj_IsResting(&o->rigid.dyn.qobj.task)) << keep;
    return steps;
  };
  const std::vector<Step> kept = drop(true), fresh = drop(false);
  for (size_t i = 0; i < kept.size(); ++i) {
    const Step &a = kept[i], &b = fresh[i];
    // Compared field by field so that a failure names the field and the tick where the two runs
    // first part.
    EXPECT_EQ(std::memcmp(&a.position, &b.position, sizeof a.position), 0) << i;
    EXPECT_EQ(std::memcmp(a.orientation.m, b.orientation.m, sizeof a.orientation.m), 0) << i;
    EXPECT_EQ(std::memcmp(&a.velocity, &b.velocity, sizeof a.velocity), 0) << i;
    EXPECT_EQ(std::memcmp(&a.angularMomentum, &b.angularMomentum, sizeof a.angularMomentum), 0) << i;
    EXPECT_EQ(a.groundContacts, b.groundContacts) << i;
    EXPECT_EQ(std::memcmp(a.hit, b.hit, sizeof a.hit), 0) << i;
    EXPECT_EQ(std::memcmp(a.normal, b.normal, sizeof a.normal), 0) << i;
    EXPECT_EQ(std::memcmp(a.distance, b.distance, sizeof a.distance), 0) << i;
  }
}

TEST_F(PhysicsObjTest, AMoveThatTakesAPointUnderTheTerrainIsUndone) {
  FlatGround();
  // A corner starts 100 units under the ground.
  PhysicsObj* o = Body("Crate", {16000, 16000, kGroundZ + kHalfCrate - 100.0});
  const Vec3d before = o->rigid.dyn.qobj.position;
  const Mat3 pose = o->rigid.orientation;
  o->body.velocity = {300, 0, -200};
  // Spin about z would turn the crate if the move were kept, which gives the orientation check
  // below something to catch.
  o->body.angularMomentum = {0, 0, 1e9f};
  // The velocity was written directly, so the stored speed has to be brought into line before the
  // step.
  RigidBody_UpdateSpeed(&o->body);
  PhysicsObj_Simulate(&o->rigid.dyn.qobj.task, kPhysicsGravity, 1.0f, 1.0f, world, kTraceNoFilter, nullptr);
  EXPECT_EQ(std::memcmp(&o->rigid.dyn.qobj.position, &before, sizeof before), 0);
  EXPECT_EQ(std::memcmp(&o->rigid.orientation, &pose, sizeof pose), 0);
  // The contact is still recorded although the move is undone, and the last displacement reads
  // zero.
  EXPECT_GE(o->groundContacts, 1);
  int hits = 0;
  for (int i = 0; i < 8; ++i) hits += o->contacts[i].hit;
  EXPECT_GE(hits, 1);
  EXPECT_EQ(o->lastDisplacement.z, 0.0);
}

TEST_F(PhysicsObjTest, OnlyTheFirstCollidingContactIsAnsweredAndAPassedObjectQuartersIt) {
  FlatGround();
  auto fall = [this](bool withPane) {
    // The bottom corners start 100 units above the ground and fall 600 per tick, so they would
    // reach it within one step.
    PhysicsObj* o = Body("Crate", {16000, 16000, kGroundZ + kHalfCrate + 100.0});
    o->body.velocity = {0, 0, -600};
    RigidBody_UpdateSpeed(&o->body);
    QTask* pane = nullptr;
    if (withPane) {
      pane = QTask_New(nullptr, pane_, nullptr);
      const Vec3d at{16000, 16000, kGroundZ};
      // The radius of 30000 makes the pane's entry in the tree cover the crate. The pane is not in
      // `tasks`, so this lambda has to remove and delete it.
      DynCubeTree_Insert(world, DynCubeObj_Of(pane), &at, 30000.0f, kDynCubeCategoryFixed);
    }
    TraceFilterRecord filter{1, &o->rigid.dyn.qobj.task};
    // Runs the contact stage alone, so the velocity below shows the answer to the collision
    // without a whole step around it.
    const i32 r = PhysicsObj_CollideContacts(&o->rigid.dyn.qobj.task, kPhysicsGravity, 1.0f, world,
                                             QTaskEvent_TraceExclude, &filter);
    EXPECT_EQ(r, 2);
    // The corner that answered now leaves the ground at e times its approach speed.
    const Vec3f r0 = Mat3_Transform(o->rigid.orientation, o->contacts[withPane ? 1 : 0].bodyPoint);
    EXPECT_GT(RigidBody_PointVelocity(&o->body, r0).z, 0.0f);
    const Vec3f v = o->body.velocity;
    int hits = 0;
    for (int i = 0; i < 8; ++i) hits += o->contacts[i].hit;
    // Four bottom corners are equally close to the ground, yet one is answered. With the pane,
    // slot 1 is that one, so the contact passed in slot 0 is not marked as hit.
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(o->groundContacts, 1);
    // Slot 0 meets the pane when there is one; the terrain answer goes to the next bottom corner.
    EXPECT_EQ(o->contacts[withPane ? 1 : 0].hit, 1);
    if (pane) {
      DynCubeTree_Remove(world, DynCubeObj_Of(pane));
      QTask_Delete(pane);
    }
    return v;
  };
  const Vec3f plain = fall(false);
  g_paneAnswer = 1;
  const Vec3f passed = fall(true);
  EXPECT_EQ(g_paneContacts, 1);
  // The same bottom corner geometry answers in both cases; passing through quarters the result.
  EXPECT_FLOAT_EQ(passed.z, plain.z * 0.25f);
}

TEST_F(PhysicsObjTest, RestIsRefusedOnceAfterADisturbance) {
  FlatGround();
  PhysicsObj* o = Body("Crate", {16000, 16000, kGroundZ + kHalfCrate + 1.0});
  QTask* t = &o->rigid.dyn.qobj.task;
  Tick(o, 3);
  o->disturbed = 1;
  // Asking has a side effect: the call clears `disturbed` as it refuses, so the next call judges
  // the body by its state.
  EXPECT_EQ(PhysicsObj_IsResting(t), 0);
  EXPECT_EQ(o->disturbed, 0);
  // Rest needs ground contact, no speed and no spin. They are set by hand so that the pending
  // force below is the one thing that changes.
  o->groundContacts = 1;
  o->body.speed = 0;
  o->body.angularVelocity = {0, 0, 0};
  EXPECT_EQ(PhysicsObj_IsResting(t), 1);
  o->body.count = 1;  // a force waiting for the next step
  EXPECT_EQ(PhysicsObj_IsResting(t), 0);
}

TEST_F(PhysicsObjTest, PointMotionFollowsTheLastStep) {
  PhysicsObj* o = Body("Crate", {1000, 2000, 3000});
  QTask* t = &o->rigid.dyn.qobj.task;
  // The object turned a quarter about z about its centre and moved up by 10 since its last step.
  Mat3_RotationZ(o->rigid.orientation, f32(kMathPi / 2));
  o->rigid.dyn.qobj.position.z += 10;
  const Vec3d point{1100, 2000, 3000};
  PhysicsPointMotion m{&point, {}, {}};
  QTask_Call(t, PhysicsObjEvent_GetPointMotion(), &m);
  // The point lies 100 along x from the centre. The quarter turn takes it to 100 along y, and the
  // lift adds 10: (1100, 2000, 3000) becomes (1000, 2100, 3010).
  EXPECT_NEAR(m.displacement.x, -100.0, 1e-3);
  EXPECT_NEAR(m.displacement.y, 100.0, 1e-3);
  EXPECT_NEAR(m.displacement.z, 10.0, 1e-3);
  EXPECT_NEAR(m.rotation.m[1][0], 1.0f, 1e-6f);
}

TEST_F(PhysicsObjTest, TheBaseTypeMustBeDerived) {
  EXPECT_EQ(CatchFatal([] { QTask_New(nullptr, PhysicsObj_GetTypeId(), nullptr); }),
            "PhysicsObj create handler must be overloaded");
  // Starts at 9, which is neither answer, so a handler that wrote nothing would be noticed.
  TraceFilterRecord f{9, nullptr};
  PhysicsObj* o = Body("Crate", {1000, 1000, 40000});
  f.exclude = &o->rigid.dyn.qobj.task;
  QTask_Call(f.exclude, QTaskEvent_TraceExclude, &f);
  EXPECT_EQ(f.answer, 0);
  f.exclude = nullptr;
  QTask_Call(&o->rigid.dyn.qobj.task, QTaskEvent_TraceExclude, &f);
  EXPECT_EQ(f.answer, 1);
}

// ---- PhysicsMagicObj ----

class PhysicsMagicObjTest : public PhysicsObjTest {
 protected:
  // Creates a part as if it hung 100 units along x from its parent. The owner may be null. As with
  // Body(), the task goes into `tasks` for TearDown to delete.
  QTask* Part(const char* model, QTask* owner, Vec3d at) {
    MagicObjCreateRecord rec{};
    rec.modelName = model;
    rec.world = world;
    rec.position = at;
    rec.localOffset = {100, 0, 0};
    Mat3_Identity(rec.orientation);
    Mat3_Identity(rec.localOrientation);
    rec.owner = owner;
    QTask* t = QTask_New(nullptr, PhysicsMagicObj_GetTypeId(), &rec);
    tasks.push_back(t);
    return t;
  }
};

TEST_F(PhysicsMagicObjTest, APartWithoutRecordOnlyFollowsItsParent) {
  FlatGround();
  PhysicsObj* owner = Body("Crate", {16000, 16000, 20000});
  QTask* part = Part("Panel", &owner->rigid.dyn.qobj.task, {16100, 16000, 20000});
  auto* p = QTask_As<PhysicsMagicObj>(part);
  EXPECT_EQ(p->physics.physicsType, nullptr);
  EXPECT_EQ(p->physics.contactCount, 0);
  Vec3d at{20000, 20000, 30000};
  Mat3 turn;
  Mat3_RotationZ(turn, f32(kMathPi / 2));
  MagicObjParentPose pose{&at, &turn};
  QTask_Call(part, MagicObjEvent_ParentUpdate(), &pose);
  const Vec3d& pos = p->physics.rigid.dyn.qobj.position;
  // The parent's quarter turn takes the offset (100, 0, 0) to (0, 100, 0), which is added to the
  // parent's new place.
  EXPECT_NEAR(pos.x, 20000.0, 1e-3);
  EXPECT_NEAR(pos.y, 20100.0, 1e-3);
  PhysicsObj_Simulate(part, kPhysicsGravity, 1.0f, 1.0f, world, kTraceNoFilter, nullptr);
  // `pos` is a reference, so it shows the position after the step: a part without a record does
  // not fall.
  EXPECT_NEAR(pos.z, 30000.0, 1e-9);
  // Its trace filter leaves out itself and its owner.
  for (QTask* asked : {part, &owner->rigid.dyn.qobj.task}) {
    // Starts with the opposite of the expected answer, as does the null case below, so the handler
    // has to write it.
    TraceFilterRecord f{1, asked};
    QTask_Call(part, QTaskEvent_TraceExclude, &f);
    EXPECT_EQ(f.answer, 0);
  }
  TraceFilterRecord f{0, nullptr};
  QTask_Call(part, QTaskEvent_TraceExclude, &f);
  EXPECT_EQ(f.answer, 1);
}

TEST_F(PhysicsMagicObjTest, APartWithARecordCarriesItsPhysics) {
  Run("DefinePhysicsObjType(TASKTYPE_PHYSICSMAGICOBJ, 0, 5.0, 0.1, 0.1, 0.1, \"\", \"\", \"Panel\", 1,"
      " 3, 4, 5, 0.1, 2.5, 0.5, 1.0, 0.01);");
  // The record must be defined before the part is created for it to be bound.
  QTask* part = Part("Panel", nullptr, {1000, 1000, 1000});
  auto* p = QTask_As<PhysicsMagicObj>(part);
  ASSERT_NE(p->physics.physicsType, nullptr);
  EXPECT_EQ(p->physics.contactCount, 1);
  EXPECT_EQ(p->physics.contacts[0].kind, 4);
  EXPECT_EQ(p->physics.contacts[0].value, 5);
  EXPECT_EQ(p->physics.contacts[0].realValue, 2.5f);
  // The contact names point 3, which is (100, 100, -100) on the panel.
  EXPECT_EQ(p->physics.contacts[0].bodyPoint.x, 100.0f);
  EXPECT_EQ(p->owner, nullptr);
  EXPECT_EQ(CatchFatal([this] { Part("", nullptr, {0, 0, 0}); }), "VirModel \"\" not available");
  tasks.pop_back();
}

}  // namespace
