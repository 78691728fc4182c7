// A soldier of the compound mission, with its brain, in the whole program: the yard patrol
// wears a helmet on its head bone. The helmet follows the head while the soldier walks; a
// bullet traced at it knocks it off, and it falls as a physics object and comes to rest on the
// ground. Killed, the soldier's corpse stays in the world while a camera sees it, past its
// brain's countdown, and is taken out of the world once the camera looks away.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine_objects/physics/physicsobj.h"
#include "game/hitrecord.h"
#include "humans/humanattach.h"
#include "humans/humandamage.h"
#include "humans/humanmove.h"
#include "level/level.h"
#include "level_objects/physicsobjects.h"
#include "tests/content/demo_play.h"
#include "tests/support/gl_pin.h"
#include "world/dyncubetree.h"
#include "world/trace.h"

namespace {

using namespace demo_play;
namespace fs = std::filesystem;

const bool g_pinned = GL_PinDrivers();

constexpr i32 kSoldier = 200, kHelmet = 240, kHeadBone = 4;
constexpr char kRecording[] = "idle.rec";
// Ticks of the run: the camera closes in on the soldier; the helmet is shot off; the soldier is
// killed; long after its death the camera looks away.
constexpr i32 kCloseFrom = 5, kShootAt = 200, kKillAt = 260, kLookAwayAt = 720, kTicks = 760;

// A trace along the world's x axis through `at`, against the running world: what it meets first.
TraceResult TraceThrough(const Vec3d& at, f64 reach) {
  TraceResult r{};
  const Vec3d from{at.x + reach, at.y, at.z}, to{at.x - reach, at.y, at.z};
  r.hitPoint = to;
  TraceFilterRecord filter{1, nullptr};
  DynCubeTree_TraceSegments(Game_GetWorld(), &r, &from, &to, 1, kTraceNoFilter, &filter, kTraceMaskAll);
  return r;
}

void Hit(QTask* task, const TraceResult& trace, f32 damage) {
  HitRecord hit{};
  hit.trace = &trace;
  hit.damage = damage;
  hit.segment = Vec3f{-2.0f * 4096.0f, 0, 0};
  QTask_Call(task, GameEvent_BulletHit(), &hit);
}

class DemoSoldierTest : public DrivenProgramTest {
 protected:
  DemoSoldierTest() : DrivenProgramTest("tolvar-demo-soldier") {}

  // The yard patrol gets its helmet in the work folder's copy of the level.
  void SetUp() override {
    DrivenProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const fs::path level = "missions/compound/objects.qsc";
    std::stringstream text;
    text << std::ifstream(level).rdbuf();
    std::string s = text.str();
    const std::string soldier = "Task_New(200, \"HumanSoldier\", \"patrol_yard\"";
    const size_t at = s.find('\n', s.find(soldier));
    ASSERT_NE(at, std::string::npos) << "the yard patrol";
    s.insert(at + 1, "    Task_New(240, \"HumanAttach\", \"helmet\", 0, 0, 819.2,  0, 0, 0,  4, \"helmet_1\"),\n");
    std::ofstream(level) << s;
    const char* binary = std::getenv("TOLVAR_BINARY_DIR");
    const fs::path tool = fs::absolute(binary ? binary : ".") / "tolvar-script";
    ASSERT_EQ(std::system(("'" + tool.string() + "' compile " + level.string() + " >>content.log 2>&1").c_str()), 0);
    WriteRecording(kRecording, kTicks, [](i32, InputFrame&) {});
  }
};

TEST_F(DemoSoldierTest, AHelmetShotOffFallsToTheGroundAndTheCorpseGoesOnceUnseen) {
  ASSERT_TRUE(g_pinned);
  i32 lastTick = -1;
  // The helmet on the head.
  i32 following = 0, followChecks = 0;
  f64 walked = 0;
  Vec3d bodyBefore{};
  bool bodyKnown = false;
  // The shot and the fall.
  bool helmetHit = false, helmetGoneNextTick = false;
  QTaskHandle fallen = nullptr;
  i32 fallenAt = -1, restingTicks = 0;
  Vec3d fallenLast{}, fallenStart{};
  f64 feet = 0;
  // The corpse.
  bool killed = false;
  i32 finishedAt = -1;
  bool keptWhileSeen = false, inWorldAtLookAway = false, removedAfter = false;
  i32 removedTick = -1;
  std::string err;
  const int code = PlayDemo(
      kRecording, kTicks, nullptr,
      [&](Human*, i32 tick) {
        QTask* task = Level_GetTaskByID(kSoldier);
        if (!task) return;
        Human* s = Human_Of(task);
        const Vec3d& p = Human_Position(s);
        // A camera three metres to the soldier's side sees it, until it looks away.
        const Vec3d camera{p.x + 3 * kMetre, p.y - 1 * kMetre, p.z + 0.5 * kMetre};
        if (tick >= kCloseFrom && tick < kLookAwayAt) LookFrom(camera, p);
        if (tick >= kLookAwayAt) LookFrom(camera, {camera.x + kMetre, camera.y - kMetre, camera.z});
        if (tick == lastTick) return;
        lastTick = tick;

        QTask* helmet = Level_GetTaskByID(kHelmet);
        if (helmet && tick > kCloseFrom + 5 && tick < kShootAt) {
          // The helmet sits 0.2 m above the head bone as the body was last posed.
          Vec3d head;
          Mat3 m;
          if (Human_GetBonePose(s->bone, kHeadBone, &head, &m)) {
            const Vec3d& h = QTask_As<QObj>(helmet)->position;
            ++followChecks;
            if (std::fabs(Vec3d_Distance(h, head) - 819.2) < 205.0 && h.z > head.z + 600) ++following;
          }
          if (bodyKnown) walked += Vec3d_Distance(bodyBefore, p);
          bodyBefore = p;
          bodyKnown = true;
        }
        if (tick == kShootAt && helmet) {
          const TraceResult r = TraceThrough(QTask_As<QObj>(helmet)->position, 2 * kMetre);
          helmetHit = r.hit && r.task == helmet;
          feet = p.z - Human_GetRootHeight(s);
          if (helmetHit) Hit(helmet, r, 0.1f);
          for (QTask* c = QTask_FirstChild(Level_GetDynamicRoot()); c; c = QTask_NextSibling(c))
            if (c->type == GenericPhysicsObj_GetTypeId() && !fallen) {
              fallen = QTaskHandle_New(c);
              fallenStart = fallenLast = QTask_As<QObj>(c)->position;
              fallenAt = tick;
            }
        }
        if (tick == kShootAt + 1) helmetGoneNextTick = helmet == nullptr;
        if (fallen) {
          if (QTask* f = QTaskHandle_Get(fallen)) {
            const Vec3d& at = QTask_As<QObj>(f)->position;
            restingTicks = Vec3d_Distance(at, fallenLast) < 1.0 ? restingTicks + 1 : 0;
            fallenLast = at;
          }
          if (tick >= kTicks - 3) {
            QTaskHandle_Release(fallen);
            fallen = nullptr;
          }
        }
        // Killed by a shot at its head: its death plays out, the brain's countdown runs (300
        // ticks) while the camera looks on, and the corpse stays.
        if (tick == kKillAt) {
          Vec3d head;
          Mat3 m;
          if (Human_GetBonePose(s->bone, kHeadBone, &head, &m)) {
            const TraceResult r = TraceThrough({head.x, head.y, head.z + 0.1 * kMetre}, 2 * kMetre);
            if (r.hit && r.task == task) Hit(task, r, 5.0f);
          }
          killed = s->dead != 0;
        }
        if (s->deathFinished && finishedAt < 0) finishedAt = tick;
        if (tick == kLookAwayAt - 1) {
          inWorldAtLookAway = Human_IsInWorld(s) != 0;
          keptWhileSeen = finishedAt >= 0 && tick - finishedAt > 320 && inWorldAtLookAway;
        }
        if (tick >= kLookAwayAt && !Human_IsInWorld(s) && removedTick < 0) {
          removedTick = tick;
          removedAfter = true;
        }
      },
      &err, "Level1");
  EXPECT_EQ(code, 0) << err;

  EXPECT_GT(followChecks, 10);
  EXPECT_EQ(following, followChecks) << "the helmet stays on the head";
  EXPECT_GT(walked, 0.3 * kMetre) << "the patrol walked while it was watched";

  ASSERT_TRUE(helmetHit) << "the trace meets the helmet first";
  EXPECT_TRUE(helmetGoneNextTick) << "the helmet on the head is gone the tick after the shot";
  ASSERT_GE(fallenAt, 0) << "no physics object fell";
  EXPECT_LT(fallenLast.z, fallenStart.z - 1.2 * kMetre) << "it fell";
  EXPECT_GT(restingTicks, 30) << "it came to rest";
  EXPECT_NEAR(fallenLast.z, feet, 0.25 * kMetre) << "on the ground the soldier stood on";

  EXPECT_TRUE(killed);
  ASSERT_GE(finishedAt, 0) << "the death never finished";
  EXPECT_TRUE(keptWhileSeen) << "the corpse in view went";
  EXPECT_TRUE(removedAfter) << "the corpse out of view stayed";
  EXPECT_LE(removedTick, kLookAwayAt + 3);
}

}  // namespace
