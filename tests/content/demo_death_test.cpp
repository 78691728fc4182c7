// The player's death in the compound mission, in the whole program: killed by the minefield or
// by a bullet in the back, in the face or in the back of the head, the body plays the death its
// hit zone's row names and comes to lie on the ground, and every death the player's hit-zone
// rows name lies the body down. The mine's fireballs glow (drawn adding their light) rather
// than stand as lit boxes, and the minefield leaves the dead body alone.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "game/hitrecord.h"
#include "humans/humandamage.h"
#include "humans/humanmove.h"
#include "humans/humanplayer.h"
#include "level/level.h"
#include "level_objects/minefield.h"
#include "weapons/explosion.h"
#include "world/models/mesh.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "tests/content/demo_play.h"
#include "tests/support/gl_pin.h"
#include "world/bones/boneobj.h"
#include "world/bones/boneplay.h"
#include "world/trace.h"

namespace {

using namespace demo_play;

const bool g_pinned = GL_PinDrivers();

constexpr i32 kHeadBone = 4, kSpineBone = 2;
constexpr i32 kKillAt = 20, kTicks = 520, kMinefield = 81;
// Standing, the head is some 1.7 m above the feet; lying, well under half a metre.
constexpr f64 kLyingHead = 0.5 * kMetre, kStandingHead = 1.4 * kMetre;
// The minefield's area, east of the fence's end.
constexpr f64 kMinefieldX = 16 * kMetre, kMinefieldY = -24 * kMetre;

enum class Way { Mine, BulletInTheBack, BulletInTheFace, BulletInTheBackOfTheHead };

struct Case {
  Way way;
  i32 zone;  // the last hit zone the death is played for
  const char* name;
};

class DemoDeathTest : public DrivenProgramTest, public ::testing::WithParamInterface<Case> {
 protected:
  DemoDeathTest() : DrivenProgramTest("tolvar-demo-death") {}
};

f64 HeadHeight(Human* h) {
  f32 p[3];
  Human_GetBonePosition(p, h, kHeadBone);
  return p[2];
}

// A bullet from the shooter's side hitting the bone at its posed point.
void Shoot(Human* h, i32 bone, bool fromBehind, TraceResult* trace) {
  Vec3d at;
  Mat3 m;
  ASSERT_TRUE(Human_GetBonePose(h->bone, bone, &at, &m));
  const Mat3& o = h->bone.orientation;
  const Vec3f forward{o.m[0][1], o.m[1][1], o.m[2][1]};
  *trace = TraceResult{};
  trace->task = Human_Task(h);
  trace->hit = 1;
  trace->bone = bone;
  trace->hitPoint = at;
  HitRecord hit{};
  hit.trace = trace;
  hit.damage = 5.0f;
  hit.segment = forward * f32(fromBehind ? 2 * kMetre : -2 * kMetre);
  QTask_Call(Human_Task(h), GameEvent_BulletHit(), &hit);
}

TEST_P(DemoDeathTest, TheKilledPlayerPlaysItsZonesDeathAndLiesDown) {
  const Case c = GetParam();
  WriteRecording("idle.rec", kTicks, [](i32, InputFrame&) {});
  std::string err;
  TraceResult trace{};
  i32 last = -1, killedAt = -1, finishedAt = -1, zone = -1;
  u32 played = 0;
  bool hasAnimation = false;
  f64 standing = 0, lying = 1e9;
  // Every death the rows name, played on the body once its own has finished: the head's height
  // at each one's end.
  std::set<u32> deaths, missing, standingDeaths;
  i32 fireballs = 0, glowing = 0, blastsOnBody = 0, cooldown = 0;
  auto next = deaths.end();
  i32 nextAt = -1;
  const int code = PlayDemo(
      "idle.rec", kTicks, nullptr,
      [&](Human* h, i32 tick) {
        if (tick == last) return;
        last = tick;
        if (tick == 1) {
          standing = HeadHeight(h);
          // The tables are the game's once it runs.
          for (u32 z = 0; z < kHumanHitZones; ++z)
            for (u32 v : {kPlayerZoneDeathAnimationA, kPlayerZoneDeathAnimationB})
              deaths.insert(u32(HumanPlayer_GetHitZoneTable()[z].values[v]));
          next = deaths.begin();
        }
        if (tick == 2 && c.way == Way::Mine) {
          Human_Position(h).x = kMinefieldX;
          Human_Position(h).y = kMinefieldY;
        }
        if (tick == kKillAt) {
          if (c.way == Way::BulletInTheBack) Shoot(h, kSpineBone, true, &trace);
          if (c.way == Way::BulletInTheFace) Shoot(h, kHeadBone, false, &trace);
          if (c.way == Way::BulletInTheBackOfTheHead) Shoot(h, kHeadBone, true, &trace);
        }
        if (h->dead && killedAt < 0) {
          killedAt = tick;
          zone = h->damage.lastHitZone;
        }
        if (c.way == Way::Mine)
          if (QTask* t = Level_GetTaskByID(kMinefield); t && t->type == MineField_GetTypeId()) {
            const i32 now = QTask_As<MineField>(t)->cooldown;
            if (killedAt >= 0 && tick > killedAt && now > cooldown) ++blastsOnBody;
            cooldown = now;
          }
        if (c.way == Way::Mine && fireballs == 0)
          if (QTask* t = FindTask(Level_GetDynamicRoot(), FireBall_GetTypeId())) {
            const VirModel* model = QTask_As<FireBall>(t)->rigid.model;
            const Mesh* mesh = model && model->levelCount > 0 && model->lod[0] ? model->lod[0]->mesh : nullptr;
            for (u32 i = 0; mesh && mesh->render.parts && i < mesh->render.partCount; ++i, ++fireballs)
              if (mesh->render.parts[i].flags & kMeshPartFlagAdditive) ++glowing;
          }
        if (killedAt >= 0 && tick == killedAt + 2) {
          played = BoneObj_GetAnimIndex(&h->bone.bones, 0);
          hasAnimation = BoneObj_HasAnim(&h->bone.bones, 0, i32(played));
        }
        if (h->deathFinished && finishedAt < 0) {
          finishedAt = tick;
          lying = HeadHeight(h);
          nextAt = tick;
        }
        // The rows' deaths one after another, each given two seconds.
        if (nextAt >= 0 && tick == nextAt && c.way == Way::Mine) {
          if (next != deaths.begin() && HeadHeight(h) > kLyingHead) standingDeaths.insert(*std::prev(next));
          if (next != deaths.end()) {
            if (!BoneObj_HasAnim(&h->bone.bones, 0, i32(*next))) missing.insert(*next);
            Human_PlayAnimation(h, i32(*next), 0, 0.0f);
            ++next;
            nextAt = tick + 60;
          }
        }
      },
      &err, "Level1");
  EXPECT_EQ(code, 0) << err;

  ASSERT_GE(killedAt, 0) << c.name << ": the player did not die";
  EXPECT_EQ(zone, c.zone) << c.name;
  const HumanHitZoneRow& row = HumanPlayer_GetHitZoneTable()[c.zone];
  EXPECT_TRUE(played == u32(row.values[kPlayerZoneDeathAnimationA]) ||
              played == u32(row.values[kPlayerZoneDeathAnimationB]))
      << c.name << ": played " << played;
  EXPECT_TRUE(hasAnimation) << c.name << ": the skeleton has no animation " << played;
  EXPECT_GT(standing, kStandingHead) << c.name;
  ASSERT_GE(finishedAt, 0) << c.name << ": the death never finished";
  EXPECT_LT(lying, kLyingHead) << c.name << ": the dead body does not lie on the ground";
  if (c.way == Way::Mine) {
    EXPECT_GT(fireballs, 0) << "the mine showed no fireball";
    EXPECT_EQ(blastsOnBody, 0) << "the minefield went on blasting the dead body";
    EXPECT_EQ(glowing, fireballs) << "a fireball's part is drawn lit and opaque";
    EXPECT_GE(deaths.size(), 2u);
    EXPECT_FALSE(deaths.count(0)) << "a row names no death";
    EXPECT_EQ(next, deaths.end()) << "not every death was played";
    EXPECT_TRUE(missing.empty()) << "deaths the skeleton lacks, first " << *missing.begin();
    EXPECT_TRUE(standingDeaths.empty()) << "deaths that leave the body upright, first " << *standingDeaths.begin();
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, DemoDeathTest,
                         ::testing::Values(Case{Way::Mine, kHumanZoneTorsoFront, "mine"},
                                           Case{Way::BulletInTheBack, kHumanZoneTorsoBack, "bullet in the back"},
                                           Case{Way::BulletInTheFace, kHumanZoneHeadFront, "bullet in the face"},
                                           Case{Way::BulletInTheBackOfTheHead, kHumanZoneHead,
                                                "bullet in the back of the head"}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string s = i.param.name;
                           std::string out;
                           bool up = true;
                           for (char ch : s) {
                             if (ch == ' ') {
                               up = true;
                               continue;
                             }
                             out += up ? char(std::toupper(ch)) : ch;
                             up = false;
                           }
                           return out;
                         });

}  // namespace
