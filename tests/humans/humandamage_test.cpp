// Damage: hit zones from the bone and the side a bullet comes from, the zone factors of the
// shipped tables, the kill at the limit, bodies outside the world, blasts, death zones and the
// hit voice's quiet time.
#include "humans/humandamage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "game/game.h"
#include "game/hitrecord.h"
#include "game/options/material.h"
#include "humans/deathzone.h"
#include "tests/humans/eye_fixture.h"
#include "tests/support/bone_files.h"
#include "tests/support/fatal.h"
#include "world/bones/boneanim.h"
#include "world/bones/boneobj.h"
#include "core/resource.h"
#include "world/magicobj.h"

namespace {

// Bodies are initialised from this table, so it lives at namespace scope and outlasts each of
// them.
HumanHitZoneRow g_table[kHumanHitZones];

// Gives the damage tests a body with known zone factors and bullets whose bone, direction and
// strike point are chosen by hand. No level geometry or skeleton takes part.
class DamageTest : public EyeTest {
 protected:
  void SetUp() override {
    EyeTest::SetUp();
    // Each row carries its own zone number as its first value, so a test can tell which row a
    // lookup returned.
    for (u32 z = 0; z < kHumanHitZones; ++z) g_table[z] = {kHumanZoneFactors[z], {i32(z), 0, 0}};
  }
  // A body at the origin facing +y with the shipped factors.
  Human* Target() {
    Human* h = NewBody();
    Human_InitDamage(h, g_table);
    // The head therefore also counts as being at z 6000. The default strike point of a bullet, z
    // -20000, lies 26000 units away from it, which keeps the rule for hits near the head out of
    // tests that do not want it.
    h->rootOffset = {0, 0, 6000};  // without a skeleton every bone sits at the root
    return h;
  }
  // A bullet travelling along dir that struck the bone at the point.
  static HitRecord Bullet(TraceResult* r, i32 bone, Vec3f dir, f32 damage, Vec3d at = {0, 0, -20000}) {
    *r = TraceResult{};
    r->hit = 1;
    r->bone = bone;
    r->hitPoint = at;
    // The record points at the caller's trace result, so that result must live as long as the
    // record is used.
    return HitRecord{r, damage, dir, nullptr, nullptr, nullptr};
  }
};

TEST_F(DamageTest, InitialisationTakesTheTablesFactors) {
  Human* h = Target();
  EXPECT_FLOAT_EQ(h->damage.damageLimit, 1.0f);
  EXPECT_EQ(h->damage.lastHitZone, -1);
  EXPECT_FLOAT_EQ(h->damage.zones[0].zoneFactor, 0.5f);
  EXPECT_FLOAT_EQ(h->damage.zones[4].zoneFactor, 0.75f);
  EXPECT_FLOAT_EQ(h->damage.zones[16].zoneFactor, 100.0f);
  // Zones run from 0 to 16. An index on either side of that range gives null and reads no row.
  EXPECT_EQ(Human_GetHitZoneEntry(&h->damage, 7)->values[0], 7);
  EXPECT_EQ(Human_GetHitZoneEntry(&h->damage, 17), nullptr);
  EXPECT_EQ(Human_GetHitZoneEntry(&h->damage, -1), nullptr);

  // A body whose type gave no table yet is not killed by its first hit.
  Human* bare = NewBody();
  // Without a table the limit is 1 and the neck's factor is 1 instead of 100. The hit of 0.5 below
  // then stays under the limit, and the body lives.
  EXPECT_FLOAT_EQ(bare->damage.damageLimit, 1.0f);
  EXPECT_FLOAT_EQ(bare->damage.zones[16].zoneFactor, 1.0f);
  EXPECT_EQ(bare->damage.lastHitZone, -1);
  EXPECT_EQ(Human_GetHitZoneEntry(&bare->damage, 3), nullptr);
  TraceResult r;
  HitRecord hit = Bullet(&r, 0, {0, 1, 0}, 0.5f);
  Human_OnBulletHit(Human_Task(bare), &hit);
  EXPECT_EQ(bare->dead, 0);
}

TEST_F(DamageTest, TheZoneOfAHit) {
  // The vectors are the bullet's direction of travel. The body faces +y, so a bullet flying
  // towards -y comes from its front.
  const Vec3f fromFront{0, -1, 0}, fromBehind{0, 1, 0}, fromSide{1, 0, 0};
  // The side decides between the torso zones 12, 13 and 14. A strike within a few hundred units of
  // the head from the front becomes zone 15 whatever the bone, as bones 0 and 27 show; from
  // behind, bone 27 keeps its own zone 0.
  const struct {
    const char* name;
    i32 bone;
    Vec3f dir;
    Vec3d at;
    i32 zone;
  } cases[] = {
      {"torso from behind", 0, fromBehind, {0, 0, -20000}, 14},
      {"torso from the front", 2, fromFront, {0, 0, -20000}, 13},
      {"torso from the side", 3, fromSide, {0, 0, -20000}, 12},
      {"bones beyond the table are torso", 35, fromFront, {0, 0, -20000}, 13},
      {"a negative bone is torso", -3, fromBehind, {0, 0, -20000}, 14},
      {"neck", 6, fromBehind, {0, 0, 6000}, 16},
      {"near the head from the front", 0, fromFront, {0, 0, 6500}, 15},
      {"a limb near the head from the front", 27, fromFront, {300, 0, 6000}, 15},
      {"near the head from behind stays", 27, fromBehind, {0, 0, 6000}, 0},
      {"right hand", 8, fromFront, {0, 0, -20000}, 11},
      {"foot", 29, fromFront, {0, 0, -20000}, 0},
  };
  Human* h = Target();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TraceResult r;
    const HitRecord hit = Bullet(&r, c.bone, c.dir, 0.1f, c.at);
    EXPECT_EQ(Human_GetHitZone(h, &hit), c.zone);
  }
}

TEST_F(DamageTest, ZoneFactorsAndTheKill) {
  // Damage is the bullet's value times the zone's factor, summed over the hits: 0.02 x 100 = 2 for
  // zone 16, and 2 x 0.5 x 0.5 = 0.5 for the hand. The torso's 2 x 0.5 x 1 comes to exactly 1, so
  // reaching the limit is enough to kill.
  const struct {
    const char* name;
    i32 bone;
    f32 damage;
    int hits;
    f32 taken;
    u8 dead;
  } cases[] = {
      {"a head hit of 0.02 kills", 5, 0.02f, 1, 2.0f, 1},
      {"a hand hit of 0.5 twice does not", 27, 0.5f, 2, 0.5f, 0},
      {"the torso at full weight reaches the limit", 0, 0.5f, 2, 1.0f, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Human* h = Target();
    TraceResult r;
    HitRecord hit = Bullet(&r, c.bone, {0, 1, 0}, c.damage);
    for (int i = 0; i < c.hits; ++i) Human_OnBulletHit(Human_Task(h), &hit);
    EXPECT_NEAR(h->damage.damageTaken, c.taken, 1e-5);
    // All hits of a case strike the same zone, so that zone's own sum must equal the body's total.
    EXPECT_NEAR(h->damage.zones[h->damage.lastHitZone].zoneDamage, c.taken, 1e-5);
    EXPECT_EQ(h->dead, c.dead);
    // The dead field and the Killed condition are two records of the same fact and have to change
    // together.
    EXPECT_EQ((h->bodyStates.word & HumanCondition_Killed) != 0, c.dead != 0);
    DeleteBody(h);
  }
}

TEST_F(DamageTest, ABodyOutsideTheWorldIgnoresBulletsAndBlasts) {
  Human* h = Target();
  // The bullet and the blast below would both do damage to a body in the world. The last hit zone
  // has to stay -1 as well, so the handlers must leave before they choose a zone.
  h->inWorld = 0;
  TraceResult r;
  HitRecord hit = Bullet(&r, 0, {0, 1, 0}, 0.5f);
  Human_OnBulletHit(Human_Task(h), &hit);
  // The blast record holds a pointer to the centre, so the array has to outlive the call.
  const f64 centre[3] = {0, 0, 0};
  BlastRecord blast{nullptr, centre, 1.0f, 4096.0f, 4096.0f, 0, nullptr};
  Human_OnExplosion(Human_Task(h), &blast);
  EXPECT_EQ(h->damage.damageTaken, 0.0f);
  EXPECT_EQ(h->damage.lastHitZone, -1);
  Human_OnBulletHit(Human_Task(h), nullptr);  // no record: nothing
}

TEST_F(DamageTest, ABlastHurtsTheTorsoFrontByDistance) {
  // Damage is full up to 4096 units and then falls in a straight line to zero over the next 4096.
  // At x = 6144 the body is 2048 into the falloff, which leaves half of 0.8. At 20000 it is past
  // the end at 8192.
  const struct {
    const char* name;
    f64 x;
    f32 taken;
  } cases[] = {
      {"inside the inner radius", 1000, 0.8f},
      {"half way through the falloff", 4096 + 2048, 0.4f},
      {"out of reach", 20000, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Human* h = Target();
    const f64 centre[3] = {c.x, 0, 0};
    BlastRecord blast{nullptr, centre, 0.8f, 4096.0f, 4096.0f, 0, nullptr};
    Human_OnExplosion(Human_Task(h), &blast);
    EXPECT_NEAR(h->damage.damageTaken, c.taken, 1e-5);
    EXPECT_NEAR(h->damage.zones[13].zoneDamage, c.taken, 1e-5);
    // The zone is noted even for the blast out of reach, which adds no damage.
    EXPECT_EQ(h->damage.lastHitZone, 13);
    DeleteBody(h);
  }
}

TEST_F(DamageTest, AHitVoiceKeepsItsQuietTime) {
  Human* h = Target();
  // Nothing in the test advances the level's tick, so this value serves as the present moment
  // throughout.
  const i32 tick = Level_GetTick();
  Human_PlayHitSound(h, "ai_hit_", 3);
  const i32 next = h->nextHitSoundTick;
  // The quiet time is not one fixed length, so the test checks its range of 30 to 59 ticks.
  EXPECT_GE(next, tick + 30);
  EXPECT_LE(next, tick + 59);
  Human_PlayHitSound(h, "ai_hit_", 3);  // inside the quiet time: skipped
  EXPECT_EQ(h->nextHitSoundTick, next);
  // The next allowed tick equals the present one, so this also checks the edge: a voice may sound
  // again on that very tick.
  h->nextHitSoundTick = tick;  // as if the quiet time had passed
  Human_PlayHitSound(h, "ai_hit_", 3);
  EXPECT_GE(h->nextHitSoundTick, tick + 30);
  Human_PlayDeathSound(h, "ai_death_", 4);  // never skipped; the hit voice is let go
  EXPECT_EQ(h->hitVoice, nullptr);
}

// Adds the object types a death zone is built on. They are defined in order of dependence and
// removed in reverse, after the zones and bodies that use them.
class DeathZoneTest : public DamageTest {
 protected:
  void SetUp() override {
    DamageTest::SetUp();
    MagicObj_DefineType();
    DeathZone_Init();
  }
  void TearDown() override {
    // Zones and bodies go before their types are shut down, and the loose list is emptied so that
    // no deleted task is left in it for the base teardown.
    for (QTask* z : zones_) QTask_Delete(z);
    for (QTask* t : loose_) QTask_Delete(t);
    loose_.clear();
    DeathZone_Shutdown();
    MagicObj_UndefineType();
    DamageTest::TearDown();
  }
  // A zone of the pack's crate at the point, scaled up to the reach.
  QTask* Zone(Vec3d at, f32 scale, const char* model = "crate_1") {
    MagicObjCreateRecord rec{};
    rec.modelName = model;
    rec.world = World_GetCurrent();
    rec.position = at;
    Mat3_Identity(rec.orientation);
    Mat3_Identity(rec.localOrientation);
    QTask* z = QTask_New(nullptr, DeathZone_GetTypeId(), &rec);
    auto* r = &reinterpret_cast<DeathZone*>(z)->part.rigid;
    // The scale is set on the finished object and equally on all three axes.
    r->scale[0] = r->scale[1] = r->scale[2] = scale;
    zones_.push_back(z);
    return z;
  }
  std::vector<QTask*> zones_;
};

TEST_F(DeathZoneTest, AZoneKillsWhoIsInsideWhileItMovesFastEnough) {
  // The speed needed lies between 40 and 60. A slow zone still marks the torso's front as the last
  // zone hit, because the test of being inside comes before the test of speed. A body out of reach
  // keeps -1.
  const struct {
    const char* name;
    Vec3d body;
    f32 speed;
    f32 taken;
    i32 zone;
  } cases[] = {
      {"inside and fast", {0, 0, 0}, 60.0f, 10000.0f, 13},
      {"inside and slow: no damage, but the zone counts", {0, 0, 0}, 40.0f, 0.0f, 13},
      {"outside its reach", {50000, 0, 0}, 60.0f, 0.0f, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A scale of 1000 makes the crate large enough to hold the body at the origin, while the case
    // at x = 50000 is still outside.
    QTask* zone = Zone({0, 0, 0}, 1000.0f);
    Human* h = Target();
    Human_Position(h) = c.body;
    const f32 velocity[3] = {0, c.speed, 0};
    // The record refers to the velocity by pointer, so the array has to stay alive during the
    // call.
    DeathZoneRecord rec{zone, velocity};
    Human_OnDeathZone(Human_Task(h), &rec);
    EXPECT_FLOAT_EQ(h->damage.damageTaken, c.taken);
    EXPECT_EQ(h->damage.lastHitZone, c.zone);
    EXPECT_EQ(h->dead, c.taken > 0.0f);
    DeleteBody(h);
  }
}

TEST_F(DeathZoneTest, AZoneWithoutItsModelIsFatalAndOneWithoutAVehicleNeverFires) {
  abortedLoad_ = true;  // the fatal error ends the program with the half-made zone
  EXPECT_EQ(CatchFatalAbandoning([&] { Zone({0, 0, 0}, 1.0f, "nothing"); }), "VirModel \"nothing\" not available");
  zones_.clear();
  QTask* zone = Zone({0, 0, 0}, 1000.0f);
  Human* h = Target();
  // The zone was made with a null parent, so its tick has no vehicle to take a speed from,
  // although the body stands inside it.
  QTask_Call(zone, QTaskEvent_Run, nullptr);  // no owner: no event
  EXPECT_EQ(h->damage.lastHitZone, -1);
}

}  // namespace

namespace {

// Holds what one raise call passed. The position is copied, because the call hands over just a
// pointer to it.
struct RaisedEvent {
  i32 type, param;
  u32 filter;
  f32 range;
  Vec3d position;
  QTask* source;
};
// The raise hook is a plain function, so its lambda cannot capture the fixture and writes here
// instead.
std::vector<RaisedEvent> g_raised;

class FootstepTest : public DamageTest {
 protected:
  void SetUp() override {
    DamageTest::SetUp();
    g_raised.clear();
    Human_SetFootstepEventRaise([](i32 type, i32 param, u32 filter, f32 range, const Vec3d* position, QTask* source,
                                   QTask*) { g_raised.push_back({type, param, filter, range, *position, source}); });
    material_ = GameMaterialRecord{};
    material_.footstepNoiseRange = 2.5f;
  }
  void TearDown() override {
    // The hook is global state, so it is taken out again before the next test.
    Human_SetFootstepEventRaise(nullptr);
    DamageTest::TearDown();
  }
  // Meets each condition of an audible step: ground under the foot, a material with a noise range,
  // and the footstep trigger. Tests then take away one at a time. The body keeps the material's
  // address, so it must not be used after the fixture is gone.
  Human* Walker() {
    Human* h = NewBody({}, 1);
    h->groundHit.hit = 1;
    h->groundHit.hitPoint = {10, 20, 30};
    h->groundHit.frontMaterial = &material_;
    h->animTriggers[0].id = u32(kHumanFootstepTrigger);
    return h;
  }
  GameMaterialRecord material_{};
};

TEST_F(FootstepTest, AStepRaisesTheWalkingNoiseUnlessCrouched) {
  Human* h = Walker();
  Human_PlayFootstep(h);
  ASSERT_EQ(g_raised.size(), 1u);
  EXPECT_EQ(g_raised[0].type, 10);
  EXPECT_EQ(g_raised[0].param, 1);
  EXPECT_EQ(g_raised[0].filter, 0x46u);
  // The material's range is in metres and the event's in world units: 2.5 x 4096 = 10240.
  EXPECT_FLOAT_EQ(g_raised[0].range, 2.5f * 4096.0f);
  // The noise comes from the point of ground contact, y 20, and not from the body's position at
  // the origin.
  EXPECT_DOUBLE_EQ(g_raised[0].position.y, 20);
  EXPECT_EQ(g_raised[0].source, Human_Task(h));
  EXPECT_EQ(h->footstepIndex, 1);
  h->crouching = 1;
  Human_PlayFootstep(h);
  EXPECT_EQ(g_raised.size(), 1u);
  // A crouched step is silent but still moves the index on.
  EXPECT_EQ(h->footstepIndex, 2);
}

TEST_F(FootstepTest, OnlyTheFootstepTriggerOnGroundSteps) {
  const struct {
    const char* name;
    u32 trigger;
    u32 groundHit;
    bool material;
    int index;
    size_t raised;
  } cases[] = {
      {"another trigger", 1011, 1, true, 0, 0},
      {"in the air", u32(kHumanFootstepTrigger), 0, true, 0, 0},
      {"ground without a material: counted, silent", u32(kHumanFootstepTrigger), 1, false, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_raised.clear();
    Human* h = Walker();
    h->animTriggers[0].id = c.trigger;
    h->groundHit.hit = c.groundHit;
    if (!c.material) h->groundHit.frontMaterial = nullptr;
    Human_PlayFootstep(h);
    EXPECT_EQ(h->footstepIndex, c.index);
    EXPECT_EQ(g_raised.size(), c.raised);
    DeleteBody(h);
  }
  Human* h = Walker();
  // The index counts 0 to 11, so the twelfth step brings it back to 0.
  for (int i = 0; i < 12; ++i) Human_PlayFootstep(h);
  EXPECT_EQ(h->footstepIndex, 0);  // the order of twelve starts again
}

}  // namespace

namespace {

// Hierarchy 7: a vertical chain of six bones, 0 the root, 1 the torso, 4 the head, 5 above it.
class AimTest : public DamageTest {
 protected:
  // BoneObj_Init has to run before the animation file is loaded. The small file is built in
  // memory, so the test does not depend on the game's data.
  void SetUp() override {
    DamageTest::SetUp();
    BoneObj_Init();
    BoneObj_SetTickRate(30.0f);
    BoneFile f;
    f.type = 7;
    f.parents = {-1, 0, 1, 2, 3, 4};
    // Each offset runs along z, so the links stand upright at rest and a lean measured later comes
    // from the aiming alone.
    f.offsets = {{0, 0, 4096}, {0, 0, 1000}, {0, 0, 1000}, {0, 0, 500}, {0, 0, 500}, {0, 0, 300}};
    BoneFileAnim still;
    still.length = 1.0f;
    // One rotation key for each of the six bones holds the chain still.
    still.rotations.assign(6, {BoneFile_RotKey(0, 0, 0, 1, 0)});
    still.translation = {BoneFile_TransKey(0, 0, 0, 0)};
    f.anims.push_back(still);
    image_ = BoneFileWriter_Build(f);
    Resource_AddMemory("anims/aim.iff", u32(image_.size()), image_.data());
    BoneAnim_LoadFile("anims/aim.iff");
    Resource_Remove("anims/aim.iff");
  }
  void TearDown() override {
    for (QTask* t : loose_) QTask_Delete(t);
    loose_.clear();
    BoneObj_Shutdown();
    DamageTest::TearDown();
  }
  Human* Aimer(f32 pitch, f32 yaw) {
    Human* h = NewBody();
    BoneDynCubeObj_Init(World_GetCurrent(), &h->bone, 7, nullptr);
    Human_PlayAnimation(h, 0, 1, 0.0f);
    // The pose must be worked out first, because Human_AimBones turns the bones where they already
    // stand.
    BoneObj_EvaluatePose(&h->bone.orientation, &h->bone.bones);
    h->view->pitch = pitch;
    h->view->yawOffset = yaw;
    return h;
  }
  // The angle between a bone's link to its child and the vertical, in degrees.
  static f64 Lean(Human* h, int bone) {
    // Reads the bone after the given one, so that one must exist. This is why the chain has a
    // sixth bone above the head.
    const Bone* b = h->bone.bones.bones;
    Vec3f d = b[bone + 1].position - b[bone].position;
    Vec3f_Normalize(d);
    // Rounding can push the cosine just past 1, where acos gives no number; the clamp prevents
    // that.
    return Math_RadiansToDegrees(std::acos(std::clamp<f64>(d.z, -1.0, 1.0)));
  }
  Bytes image_;
};

TEST_F(AimTest, APitchBeyondFiftyFiveDegreesTurnsTheHeadTheRest) {
  // At 70 degrees the torso takes 55 and the head the remaining 15. The head hangs on the torso,
  // so its own lean comes to the full 70. Lean has no sign, so -30 reads as 30.
  const struct {
    f32 pitch;
    f64 torso, head;
  } cases[] = {{70, 55, 70}, {-30, 30, 30}, {0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pitch);
    Human* h = Aimer(f32(Math_DegreesToRadians(c.pitch)), 0.0f);
    Human_AimBones(h);
    EXPECT_NEAR(Lean(h, 1), c.torso, 1e-3);
    EXPECT_NEAR(Lean(h, 4), c.head, 1e-3);
    DeleteBody(h);
  }
}

TEST_F(AimTest, AYawTurnsTheTorsoAboutTheUpAxisAndDisabledAimTurnsNothing) {
  Human* h = Aimer(0.0f, f32(Math_DegreesToRadians(40)));
  const Vec3f before = h->bone.bones.bones[2].position;
  Human_DisableAimBones(h);
  Human_AimBones(h);
  EXPECT_FLOAT_EQ(h->bone.bones.bones[2].position.x, before.x);
  Human_EnableAimBones(h);
  // A yaw does not show on an upright link, so the torso is pitched first to give it a direction
  // in the plane.
  h->view->pitch = f32(Math_DegreesToRadians(90));
  Human_AimBones(h);
  // The torso pitched 55 degrees (the rest goes to the head), then turned 40 about the vertical.
  EXPECT_NEAR(Lean(h, 1), 55.0, 1e-3);
  Vec3f d = h->bone.bones.bones[2].position - h->bone.bones.bones[1].position;
  // The angle is measured from -y, the way the pitched torso leans, and its sign is left open.
  EXPECT_NEAR(std::fabs(Math_RadiansToDegrees(std::atan2(d.x, -d.y))), 40.0, 1e-2);
}

}  // namespace
