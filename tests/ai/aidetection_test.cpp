#include <string>
#include <vector>

#include "tests/ai/ainav_fixture.h"
#include "tests/support/fatal.h"
#include "world/collision.h"
#include "world/dyncubetree.h"
#include "world/trace.h"

namespace {

// A pane or a wall: a sphere that a sight line crossing it blocks, unless the object's answer
// to the ray's filter lets the ray through.
void SphereSight(QTask* t, void* p) {
  auto* q = static_cast<SightQuery*>(p);
  if (!Collision_PassesFilter(t, q->filterEvent, q->filterParam)) return;
  const QObj& o = DynCubeObj_Of(t)->qobj;
  const Vec3d a = *q->from, d = *q->to - *q->from;
  f64 u = Vec3d_Dot(o.position - a, d) / Vec3d_Dot(d, d);
  u = u < 0 ? 0 : u > 1 ? 1 : u;
  if (Vec3d_Length(a + d * u - o.position) > o.radius) return;
  q->blocked = 1;
  q->visibility *= 0.5f;
}
f32 g_seeThrough = 0.0f;  // what a smoke sphere leaves of the ray
void SmokeSight(QTask* t, void* p) {
  SphereSight(t, p);
  auto* q = static_cast<SightQuery*>(p);
  if (q->blocked && q->visibility == 0.5f) q->visibility = g_seeThrough;
}
void PassRay(QTask*, void* p) { static_cast<SightRayRecord*>(p)->blocks = 0; }

class AIDetectionTest : public AINavTest {
 protected:
  void SetUp() override {
    AINavTest::SetUp();
    wall_ = QTaskType_Define("TestWall", sizeof(DynCubeObj), DynCubeObj_GetTypeId(), 0);
    QTaskType_SetHandler(wall_, QTaskEvent_HitSegment, SphereSight);
    glass_ = QTaskType_Define("TestGlass", sizeof(DynCubeObj), DynCubeObj_GetTypeId(), 0);
    QTaskType_SetHandler(glass_, QTaskEvent_HitSegment, SphereSight);
    QTaskType_SetHandler(glass_, AIDetection_GetSightRayEventId(), PassRay);
    smoke_ = QTaskType_Define("TestSmoke", sizeof(DynCubeObj), DynCubeObj_GetTypeId(), 0);
    QTaskType_SetHandler(smoke_, QTaskEvent_HitSegment, SmokeSight);
    SetTick(0);
  }
  void TearDown() override {
    for (QTask* t : filed_) {
      DynCubeTree_Remove(world_, DynCubeObj_Of(t));
      QTask_Delete(t);
    }
    filed_.clear();
    for (u16 t : {wall_, glass_, smoke_}) QTaskType_Undefine(t);
    AINavTest::TearDown();
  }
  QTask* File(u16 type, Vec3d p, f32 radius) {
    QTask* t = QTask_New(nullptr, type, nullptr);
    filed_.push_back(t);
    DynCubeTree_Insert(world_, DynCubeObj_Of(t), &p, radius, kDynCubeCategoryFixed);
    return t;
  }
  // An eye at the origin looking along +y with the soldier's default cones (30 m and 10 m).
  static DetectionEye Eye() {
    DetectionEye e{};
    Mat3_Identity(e.matrix);
    e.primaryAlpha = kMathPi / 4;
    e.primaryGamma = Math_DegreesToRadians(50);
    e.primaryLength = 122880;
    e.secondaryAlpha = kMathPi / 4;
    e.secondaryGamma = Math_DegreesToRadians(80);
    e.secondaryLength = 40960;
    e.secondaryOn = 1;
    return e;
  }
  // An observer (a body) whose record scans in group 0.
  void NewObserver(AIDetection* record, Human** body, i32 team = HUMAN_TEAM_BAD, u32 flags = 6) {
    *body = NewBody({}, team);
    do AIDetection_Setup(record, team, flags, AIDetection_GetHumanMask(), 4, 8);
    while (record->scanGroup != 0);
  }
  Human* Target(Vec3d at, i32 team = HUMAN_TEAM_GOOD) {
    Human* h = NewBody(at, team);
    Human_Position(h) = at;
    h->inWorld = 1;
    return h;
  }
  // Scans in each of the next n ticks (one scan in four of them).
  void Scan(AIDetection* record, const DetectionEye& eye, Human* self, int n = 1) {
    for (int i = 0; i < n; ++i) {
      AIDetection_Scan(record, &eye, Human_Task(self), self->team);
      SetTick(Now() + 1);
    }
  }
  static u32 Count(const List* l) { return List_Count(l); }

  u16 wall_ = kQTaskTypeUndefined, glass_ = kQTaskTypeUndefined, smoke_ = kQTaskTypeUndefined;
  std::vector<QTask*> filed_;
  AIDetection record_;
};

TEST_F(AIDetectionTest, ObserversTakeTheFourScanGroupsInTurn) {
  AIDetection r[5];
  for (AIDetection& x : r) AIDetection_Setup(&x, 0, 6, 1, 4, 8);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(r[i].scanGroup, (r[0].scanGroup + i) % 4) << i;
  EXPECT_EQ(r[4].scanGroup, r[0].scanGroup);
  EXPECT_EQ(r[0].coneInterval, 1);
  EXPECT_EQ(r[0].rayInterval, 2);
}

TEST_F(AIDetectionTest, ASoldierKeepsSlotsOnlyForLivingEnemiesAndDeadFriends) {
  Human* self;
  NewObserver(&record_, &self);
  Human* enemy = Target({0, 20480, 0});
  Human* deadEnemy = Target({4096, 20480, 0});
  deadEnemy->dead = 1;
  Human* mate = Target({-4096, 20480, 0}, HUMAN_TEAM_BAD);
  Human* deadMate = Target({-8192, 20480, 0}, HUMAN_TEAM_BAD);
  deadMate->dead = 1;
  Human* away = Target({0, 8192, 0});
  away->inWorld = 0;
  const DetectionEye eye = Eye();
  Scan(&record_, eye, self);
  EXPECT_EQ(Count(&record_.enemies), 1u);
  EXPECT_EQ(Count(&record_.friends), 1u);
  DetectionSlot* e = AIDetection_FindSlot(&record_, Human_Task(enemy));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->visible, 1);
  EXPECT_EQ(e->inCone, 1);
  EXPECT_DOUBLE_EQ(e->distance, std::hypot(20480.0, 2826.24));
  EXPECT_EQ(e->firstSeen, 0);
  ASSERT_NE(AIDetection_FindSlot(&record_, Human_Task(deadMate)), nullptr);
  for (Human* h : {deadEnemy, mate, away, self})
    EXPECT_EQ(AIDetection_FindSlot(&record_, Human_Task(h)), nullptr);
  // A living enemy who dies stops counting at the next scan; a teammate who dies starts.
  enemy->dead = 1;
  mate->dead = 1;
  Scan(&record_, eye, self, 4);
  EXPECT_EQ(AIDetection_FindSlot(&record_, Human_Task(enemy)), nullptr);
  EXPECT_NE(AIDetection_FindSlot(&record_, Human_Task(mate)), nullptr);
  EXPECT_EQ(Count(&record_.enemies), 0u);
  EXPECT_EQ(Count(&record_.friends), 2u);
  // A dead friend who turns out to be a living enemy moves to the enemy list.
  deadMate->team = HUMAN_TEAM_GOOD;
  deadMate->dead = 0;
  Scan(&record_, eye, self, 4);
  EXPECT_EQ(Count(&record_.enemies), 1u);
  EXPECT_EQ(Count(&record_.friends), 1u);
  EXPECT_EQ(AIDetection_FindSlot(&record_, Human_Task(deadMate))->enemy, 1);
  AIDetection_Free(&record_);
}

TEST_F(AIDetectionTest, ScansOnlyInItsGroupsTicks) {
  Human* self;
  NewObserver(&record_, &self);
  Target({0, 20480, 0});
  SetTick(1);
  const DetectionEye eye = Eye();
  Scan(&record_, eye, self, 3);  // ticks 1, 2, 3
  EXPECT_EQ(Count(&record_.enemies), 0u);
  Scan(&record_, eye, self);  // tick 4
  EXPECT_EQ(Count(&record_.enemies), 1u);
  AIDetection_Free(&record_);
}

TEST_F(AIDetectionTest, TheViewCones) {
  const DetectionEye eye = Eye();
  struct Case {
    Vec3d point;
    bool seen;
  };
  const Case cases[] = {
      {{0, 122000, 0}, true},                          // ahead, inside 30 m
      {{0, 123000, 0}, false},                         // past the primary length
      {{-20480, 20480 * 1.3, 0}, true},                // 37.6 degrees aside
      {{-20480, 20480 * 0.5, 0}, true},                // 63 degrees: the secondary cone, 5.1 m
      {{-81920, 40960, 0}, false},                     // 63 degrees but 22 m away
      {{-20480, -100, 0}, false},                      // behind the side
      {{0, 20480, 20480 * 1.05}, false},               // above 45 degrees
      {{0, 20480, 20480 * 0.95}, true},
  };
  for (const Case& c : cases) {
    const f64 p[3] = {c.point.x, c.point.y, c.point.z};
    EXPECT_EQ(AIDetection_IsInViewCone(&eye, p), c.seen) << c.point.x << " " << c.point.y << " " << c.point.z;
  }
  // Without the secondary cone the wide one is gone; a turned eye turns the cones.
  DetectionEye narrow = eye;
  narrow.secondaryOn = 0;
  const f64 side[3] = {-20480, 10240, 0};
  EXPECT_FALSE(AIDetection_IsInViewCone(&narrow, side));
  DetectionEye turned = narrow;
  Mat3_RotationZ(turned.matrix, f32(kMathHalfPi));  // forward becomes -x
  const f64 left[3] = {-40960, 0, 0};
  EXPECT_TRUE(AIDetection_IsInViewCone(&turned, left));
  EXPECT_FALSE(AIDetection_IsInViewCone(&narrow, left));
}

TEST_F(AIDetectionTest, ASightLineIsBlockedByAWallAndPassesGlassAndThinSmoke) {
  Human* self;
  NewObserver(&record_, &self);
  Human* enemy = Target({0, 40960, 0});
  const DetectionEye eye = Eye();
  const f64 point[3] = {0, 40960, 2826.24};
  EXPECT_TRUE(AIDetection_IsVisible(Human_Task(self), &eye, Human_Task(enemy), point));
  QTask* pane = File(glass_, {0, 20480, 1400}, 2048);
  EXPECT_TRUE(AIDetection_IsVisible(Human_Task(self), &eye, Human_Task(enemy), point));
  File(smoke_, {0, 10240, 1400}, 2048);
  for (const auto& [left, seen] : {std::pair{0.8f, true}, {0.79f, true}, {0.78f, false}}) {
    g_seeThrough = left;
    EXPECT_EQ(AIDetection_IsVisible(Human_Task(self), &eye, Human_Task(enemy), point), seen) << left;
  }
  g_seeThrough = 1.0f;
  QTask* wall = File(wall_, {0, 30720, 1400}, 2048);
  EXPECT_FALSE(AIDetection_IsVisible(Human_Task(self), &eye, Human_Task(enemy), point));
  // The ray names its observer and target: a body blocks unless it is one of them.
  SightRayRecord ray{1, Human_Task(self), Human_Task(self), Human_Task(enemy)};
  QTask_Call(Human_Task(enemy), AIDetection_GetSightRayEventId(), &ray);
  EXPECT_EQ(ray.blocks, 0);
  Human* bystander = Target({0, 20480, 0}, HUMAN_TEAM_BAD);
  QTask_Call(Human_Task(bystander), AIDetection_GetSightRayEventId(), &ray);
  EXPECT_EQ(ray.blocks, 1);
  (void)pane;
  (void)wall;
}

TEST_F(AIDetectionTest, ConeAndRayResultsRefreshOnTheirCountdowns) {
  Human* self;
  NewObserver(&record_, &self);
  Human* enemy = Target({0, 40960, 0});
  DetectionEye eye = Eye();
  Scan(&record_, eye, self, 4);  // scan 0: cone and ray tested
  DetectionSlot* s = AIDetection_FindSlot(&record_, Human_Task(enemy));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->inCone, 1);
  EXPECT_EQ(s->visible, 1);
  // A wall goes up: the ray is traced again only in scan 3 (12 ticks later).
  QTask* wall = File(wall_, {0, 20480, 1400}, 2048);
  Scan(&record_, eye, self, 8);  // scans 1 and 2
  EXPECT_EQ(s->visible, 1);
  Scan(&record_, eye, self, 4);  // scan 3
  EXPECT_EQ(s->visible, 0);
  DynCubeTree_Remove(world_, DynCubeObj_Of(wall));
  std::erase(filed_, wall);
  QTask_Delete(wall);
  // The eye turns away: at the next cone test (scan 4) both flags drop.
  Mat3_RotationZ(eye.matrix, f32(kMathPi));
  Scan(&record_, eye, self, 4);
  EXPECT_EQ(s->inCone, 0);
  EXPECT_EQ(s->visible, 0);
  // It turns back: in the cone at the next cone test (scan 6); the ray's countdown ran only
  // while it was in the cone, so it is seen at the ray of scan 8.
  Mat3_Identity(eye.matrix);
  Scan(&record_, eye, self, 4);  // scan 5: no cone test
  EXPECT_EQ(s->inCone, 0);
  Scan(&record_, eye, self, 4);  // scan 6
  EXPECT_EQ(s->inCone, 1);
  EXPECT_EQ(s->visible, 0);
  Scan(&record_, eye, self, 8);  // scans 7 and 8
  EXPECT_EQ(s->visible, 1);
  AIDetection_Free(&record_);
}

TEST_F(AIDetectionTest, ATargetThatLeavesTheListGivesUpItsSlot) {
  Human* self;
  NewObserver(&record_, &self);
  Human* a = Target({0, 20480, 0});
  Human* b = Target({4096, 20480, 0});
  const DetectionEye eye = Eye();
  Scan(&record_, eye, self, 4);
  EXPECT_EQ(Count(&record_.enemies), 2u);
  // a is deleted: b moves into its index; the slot past the list's end is freed.
  DeleteBody(a);
  Scan(&record_, eye, self, 4);
  EXPECT_EQ(Count(&record_.enemies), 1u);
  EXPECT_NE(AIDetection_FindSlot(&record_, Human_Task(b)), nullptr);
  for (const DetectionSlot& s : record_.slots) {
    if (s.used) {
      EXPECT_EQ(QTaskHandle_Get(s.target), Human_Task(b));
    }
  }
  EXPECT_EQ(AIDetection_FindSlot(&record_, nullptr), nullptr);
  AIDetection_Free(&record_);
  for (const DetectionSlot& s : record_.slots) EXPECT_EQ(s.used, 0);
}

TEST_F(AIDetectionTest, ScanningAllocatesNothing) {
  Human* self;
  NewObserver(&record_, &self);
  for (int i = 0; i < 20; ++i) Target({i * 2048.0 - 20480, 30000, 0}, i % 2);
  File(glass_, {0, 15000, 1400}, 2048);
  const DetectionEye eye = Eye();
  Scan(&record_, eye, self, 4);
  const u64 before = Mem_GetAllocCount();
  Scan(&record_, eye, self, 64);
  EXPECT_EQ(Mem_GetAllocCount(), before);
  AIDetection_Free(&record_);
}

TEST_F(AIDetectionTest, TheTargetListHolds192) {
  QTaskList* targets = AIDetection_GetTargets();
  const u32 before = targets->count;
  std::vector<QTask*> extra;
  for (u32 i = before; i < kDetectionTargets; ++i) {
    extra.push_back(QTask_New(level_, QTask_GetBaseType(), nullptr));
    AIDetection_AddTarget(extra.back());
  }
  EXPECT_EQ(targets->count, kDetectionTargets);
  QTask* one = QTask_New(level_, QTask_GetBaseType(), nullptr);
  EXPECT_EQ(CatchFatal([&] { AIDetection_AddTarget(one); }), "QTaskList is full");
  // Leaving twice, or never having entered, is no error.
  AIDetection_RemoveTarget(extra[0]);
  AIDetection_RemoveTarget(extra[0]);
  AIDetection_RemoveTarget(one);
  EXPECT_EQ(targets->count, kDetectionTargets - 1);
  for (QTask* t : extra) AIDetection_RemoveTarget(t);
  EXPECT_EQ(targets->count, before);
}

TEST_F(AIDetectionTest, TheTypeMaskTableHas32Bits) {
  std::vector<u32> bits;
  for (int i = 0; i < 40; ++i) bits.push_back(AIDetection_AllocTypeMask(u16(100 + i)));
  // One bit belongs to the humans already.
  u32 all = AIDetection_GetHumanMask();
  int given = 1;
  for (u32 b : bits) {
    if (!b) continue;
    EXPECT_EQ(all & b, 0u);
    all |= b;
    ++given;
  }
  EXPECT_EQ(given, 32);
  EXPECT_EQ(all, 0xffffffffu);
  EXPECT_EQ(bits.back(), 0u);
  const std::vector<std::string> warnings(9, "Warning:\n\nAIDetection - QTask mask is full");
  EXPECT_EQ(catcher_.Warnings(), warnings);
  catcher_.ClearWarnings();
}

}  // namespace
