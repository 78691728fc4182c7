// The bullet impact effect: a material's six arguments read into its block, the decal texture
// chosen by the hole flag, bodies that get only a decal, the ground that gets no decal, debris
// thrown without sound or AI event, and dust at about one impact in two.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/random.h"
#include "engine_objects/physics/simpointobj.h"
#include "game/game.h"
#include "game/options/material.h"
#include "level_objects/bulletimpact.h"
#include "platform/assets2d/texture.h"
#include "render/effects/particles.h"
#include "tests/weapons/weapons_fixture.h"
#include "world/bones/bonedyncubeobj.h"
#include "world/trace.h"

namespace {

// Sends impacts straight into the gunshot effect and checks what each leaves behind: a decal
// request, an explosion task that throws debris, or a particle task for dust. Two task types
// defined here, a wall and a body, take the decal event and record it in a DecalSurface. Block
// fills the effect's arguments by hand and Impact passes them on with a trace result, while the
// last test lets a script fill them through a material. Explosions and particles are found
// afterwards by their task type.
class BulletImpactTest : public WeaponsTest {
 protected:
  void SetUp() override {
    WeaponsTest::SetUp();
    Start("GunShotEffect", GunShotEffect_Init, GunShotEffect_Shutdown);
    wall_ = QTaskType_Define("ImpactWall", sizeof(DecalSurface), QTask_GetBaseType(), 0);
    QTaskType_SetHandler(wall_, BulletHole_GetEventId(), DecalSurface_OnHole);
    // A body: no debris and no dust, but its decal (blood) still asked for.
    body_ = QTaskType_Define("ImpactBody", sizeof(BoneDynCubeObj) + sizeof(DecalSurface), BoneDynCubeObj_GetTypeId(), 0);
    // The test uses this block as a DecalSurface and never sets up a real bone object in it, so
    // creation and deletion get a null handler.
    QTaskType_SetHandler(body_, QTaskEvent_Create, QTask_NullHandler);
    QTaskType_SetHandler(body_, QTaskEvent_Delete, QTask_NullHandler);
    QTaskType_SetHandler(body_, BulletHole_GetEventId(), DecalSurface_OnHole);
  }
  void TearDown() override {
    // The tasks go first, while their types are still defined; the types are undefined only after
    // the last task of each is gone.
    for (QTask* t : tasks_) QTask_Delete(t);
    tasks_.clear();
    QTaskType_Undefine(body_);
    QTaskType_Undefine(wall_);
    WeaponsTest::TearDown();
  }
  DecalSurface* New(u16 type) {
    QTask* t = QTask_New(nullptr, type, nullptr);
    tasks_.push_back(t);
    DecalSurface* s = QTask_As<DecalSurface>(t);
    // Only the counter is reset, so last may be read only once a request has been counted.
    s->requests = 0;
    return s;
  }
  static GunShotEffectBlock Block(u8 dust, u8 debris, TextureRecord* t1, TextureRecord* t2) {
    GunShotEffectBlock b{};
    b.dust = dust;
    b.debris = debris;
    std::strcpy(b.debrisModel, "debris_1");
    // 204.8 units are 0.05 m at 4096 units to the metre.
    b.holeHalfSize = 204.8f;
    // The entry holds a texture pointer as raw bytes. What is copied is the pointer itself, not
    // the record it points to, and a null pointer means that there is no such texture.
    std::memcpy(b.holeTexture1Entry, &t1, sizeof t1);
    std::memcpy(b.holeTexture2Entry, &t2, sizeof t2);
    return b;
  }
  void Impact(GunShotEffectBlock& b, QTask* hit, u32 flag) {
    // The trace is a member, not a local, because a decal request keeps its address and a test
    // compares it after this call has returned.
    trace_ = TraceResult{};
    trace_.task = hit;
    trace_.hitPoint = {1000, 2000, 3000};
    // The normal is 2 long and the vector 500 long on purpose of the checks: results that match
    // unit directions show that the effect normalises both. Dust 0.12 m out lies 491.52 units
    // above the hit point, where the raw normal would give 983.04.
    trace_.worldNormal = {0, 0, 2};
    const f32 vector[3] = {0, 0, 500};
    GameMaterial_CreateImpactEffect(GunShotEffect_GetTypeId(), &b, &trace_, flag, vector);
  }
  // Draws from a copy, so looking does not advance the shared generator. Two equal looks mean that
  // nothing was drawn in between.
  static u32 NextDraw() {
    RandState copy = Explosion_GetRandom();
    return Rand_Next(copy);
  }
  u16 wall_ = kQTaskTypeUndefined;
  u16 body_ = kQTaskTypeUndefined;
  std::vector<QTask*> tasks_;
  TraceResult trace_{};
  TextureRecord one_{}, two_{};
};

// A set flag takes the first texture and falls back to the second; a clear flag takes the second
// and has no fallback. With only the first present, a clear flag therefore asks for no decal at
// all.
TEST_F(BulletImpactTest, TheHoleFlagChoosesTheFirstTextureOnlyWhenThereIsOne) {
  const struct {
    const char* what;
    bool first, second;
    u32 flag;
    const TextureRecord* expected;
  } cases[] = {
      {"no textures", false, false, 1, nullptr},
      {"only the second, flag set", false, true, 1, &two_},
      {"only the second, flag clear", false, true, 0, &two_},
      {"both, flag set", true, true, 1, &one_},
      {"both, flag clear", true, true, 0, &two_},
      {"only the first, flag clear", true, false, 0, nullptr},
      {"only the first, flag set", true, false, 1, &one_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new wall, so its counter can only be 0 or 1.
    DecalSurface* wall = New(wall_);
    GunShotEffectBlock b = Block(0, 0, c.first ? &one_ : nullptr, c.second ? &two_ : nullptr);
    Impact(b, &wall->task, c.flag);
    EXPECT_EQ(wall->requests, c.expected ? 1 : 0);
    if (c.expected) {
      EXPECT_EQ(wall->last.texture, c.expected);
      EXPECT_EQ(wall->last.trace, &trace_);
      EXPECT_EQ(wall->last.halfSize, 204.8f);
    }
  }
}

TEST_F(BulletImpactTest, ABodyGetsItsDecalOnlyAndDrawsNoNumber) {
  DecalSurface* body = New(body_);
  // Dust and debris are both asked for, so their absence below comes from the kind of task that
  // was hit.
  GunShotEffectBlock b = Block(1, 1, &one_, &two_);
  const u32 next = NextDraw();
  Impact(b, &body->task, 1);
  EXPECT_EQ(body->requests, 1);
  // Not even the random choice for dust was made, so the body is told apart before any number is
  // drawn.
  EXPECT_EQ(NextDraw(), next);
  EXPECT_TRUE(Dynamic(Explosion0_GetTypeId()).empty());
  EXPECT_TRUE(Dynamic(Particle2D_GetTypeId()).empty());
}

TEST_F(BulletImpactTest, TheGroundThrowsSilentDebrisAlongTheVectorButGetsNoDecal) {
  GunShotEffectBlock b = Block(0, 1, &one_, &two_);
  for (int i = 0; i < 20; ++i) Impact(b, nullptr, 1);
  const std::vector<QTask*> explosions = Dynamic(Explosion0_GetTypeId());
  ASSERT_EQ(explosions.size(), 20u);
  for (QTask* t : explosions) {
    const Explosion0* e = QTask_As<Explosion0>(t);
    // The count is random, so the test checks its range over twenty impacts and not one value.
    EXPECT_GE(e->fragmentCount, 2);
    EXPECT_LE(e->fragmentCount, 4);
    EXPECT_EQ(e->fireballCount, 0);
    EXPECT_EQ(e->damage, 0);
    EXPECT_EQ(e->innerRadius, 2048);
    EXPECT_STREQ(e->soundName, "");
    // The vector passed in is (0, 0, 500), so a direction of 1 shows that it was brought to unit
    // length.
    EXPECT_FLOAT_EQ(e->direction[2], 1.0f);
    EXPECT_FLOAT_EQ(e->fragmentSpeedMin, 340);
    EXPECT_FLOAT_EQ(e->fragmentSpeedMax, 680);
    EXPECT_EQ(e->centre[0], 1000);
  }
  // One tick uses up all twenty explosions. Each leaves one container of fragments, and none
  // leaves a fireball, as their fireball count is 0.
  Tick();
  EXPECT_TRUE(Dynamic(Explosion0_GetTypeId()).empty());
  EXPECT_TRUE(Dynamic(FireBall_GetTypeId()).empty());
  EXPECT_EQ(Dynamic(SimpointObjContainer_GetTypeId()).size(), 20u);
}

TEST_F(BulletImpactTest, AboutHalfTheImpactsOnADustyMaterialRaiseTwoRisingPuffs) {
  GunShotEffectBlock b = Block(1, 0, nullptr, nullptr);
  const int impacts = 400;
  for (int i = 0; i < impacts; ++i) Impact(b, nullptr, 0);
  const std::vector<QTask*> dust = Dynamic(Particle2D_GetTypeId());
  // The bounds are 160 and 240 of 400 impacts. For an even chance the mean is 200 and the standard
  // deviation 10, so they lie four deviations out and a sound generator hardly ever misses them.
  EXPECT_GT(dust.size(), size_t(impacts * 0.4));
  EXPECT_LT(dust.size(), size_t(impacts * 0.6));
  for (QTask* t : dust) {
    const Particle2DDynCubeObjTask* p = QTask_As<Particle2DDynCubeObjTask>(t);
    ASSERT_EQ(p->count, 2);
    ASSERT_EQ(p->capacity, 2);
    const Particle* a = p->particles[0];
    const Particle* c = p->particles[1];
    // Both puffs share one random speed and the second rises a quarter faster, so the range below
    // is checked on the first alone.
    EXPECT_FLOAT_EQ(c->velocity.z, 1.25f * a->velocity.z);
    EXPECT_GE(a->velocity.z, 0.15f * 37.925926f - 1e-3f);
    EXPECT_LE(a->velocity.z, 0.9f * 37.925926f + 1e-3f);
    // Twelve centimetres out along the unit normal, the second a quarter size higher.
    EXPECT_NEAR(a->position.z, 3000 + 491.52, 1e-3);
    EXPECT_NEAR(c->position.z - a->position.z, 40.96, 1e-3);
  }
}

// Both effect slots hold the same effect type but differ in flags, texture, size and model, so
// arguments read into the wrong slot or in the wrong order show up.
TEST_F(BulletImpactTest, AMaterialReadsItsSixArgumentsIntoItsBlock) {
  RunScript(
      "SetActiveMaterial(9);\n"
      "DefineQMaterial(0.5, 0.2, 0.1, 1048576, 0, 0);\n"
      "DefineGameMaterial(\"rubble\", 1.0, 1.0, 0.0, 0, 10.0,\n"
      "  \"s1\", \"s2\", \"s3\", \"s4\", \"s5\", \"s6\", \"\", \"\",\n"
      "  \"r1\", \"r2\", \"r3\", \"r4\", \"r5\", \"r6\", \"\", \"\",\n"
      "  TASKTYPE_GUNSHOTEFFECT, 1, 0, \"hole_a.tex\", \"\", 0.05, \"chunk_1\",\n"
      "  TASKTYPE_GUNSHOTEFFECT, 0, 1, \"\", \"hole_b.tex\", 0.1, \"chunk_2\");\n");
  const GameMaterialRecord* m = GameMaterial_Get(9);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->effect1Type, GunShotEffect_GetTypeId());
  ASSERT_EQ(m->effect2Type, GunShotEffect_GetTypeId());
  const GunShotEffectBlock* first = static_cast<const GunShotEffectBlock*>(m->effect1Args);
  const GunShotEffectBlock* second = static_cast<const GunShotEffectBlock*>(m->effect2Args);
  EXPECT_EQ(first->dust, 1);
  EXPECT_EQ(first->debris, 0);
  EXPECT_STREQ(first->holeTexture1, "hole_a.tex");
  EXPECT_STREQ(first->holeTexture2, "");
  // The script gives metres and the block keeps world units: 0.05 becomes 204.8.
  EXPECT_FLOAT_EQ(first->holeHalfSize, 0.05f * 4096);
  EXPECT_STREQ(first->debrisModel, "chunk_1");
  // Registering the same name again is expected to give the same record, so the pointers can be
  // compared directly.
  EXPECT_EQ(GunShotEffect_GetHoleTexture(first, 1), Game_RegisterTexture("hole_a.tex"));
  EXPECT_EQ(GunShotEffect_GetHoleTexture(first, 2), nullptr);
  EXPECT_EQ(second->debris, 1);
  EXPECT_STREQ(second->debrisModel, "chunk_2");
  EXPECT_EQ(GunShotEffect_GetHoleTexture(second, 1), nullptr);
  EXPECT_EQ(GunShotEffect_GetHoleTexture(second, 2), Game_RegisterTexture("hole_b.tex"));
}

}  // namespace
