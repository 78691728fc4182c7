// The player's harm: the difficulty factor, the red flash by the bullet's direction in the eye,
// the killer, punches from behind, the fence's shock delay, flash bangs, pushes and shakes.
#include "humans/playeroverlay.h"

#include <gtest/gtest.h>

#include <cstring>

#include "game/game.h"
#include "game/hitrecord.h"
#include "game/options/gameoptions.h"
#include "humans/humanweapon.h"
#include "tests/humans/eye_fixture.h"

namespace {

// The damage code is given this writable copy of the zone factors, so a test can change a row.
// SetUp fills it anew so that the change does not reach the next test.
HumanHitZoneRow g_rows[kHumanHitZones];

class PlayerHarmTest : public EyeTest {
 protected:
  void SetUp() override {
    EyeTest::SetUp();
    for (u32 z = 0; z < kHumanHitZones; ++z) g_rows[z] = {kHumanZoneFactors[z], {0, 0, 0}};
    type_ = QTaskType_Define("TestPlayer", sizeof(HumanPlayer), Human_GetTypeId(), 0);
    // Difficulty 1 leaves damage unscaled, so the other tests can compare plain numbers.
    Config_GetActiveProfile()->difficulty = 1;
  }
  void TearDown() override {
    // The players must be gone before their type is undefined.
    for (QTask* t : players_) QTask_Delete(t);
    players_.clear();
    QTaskType_Undefine(type_);
    EyeTest::TearDown();
  }
  HumanPlayer* Player() {
    QTask* t = QTask_New(nullptr, type_, nullptr);
    players_.push_back(t);
    HumanPlayer* p = HumanPlayer_Of(t);
    // Zeroes just the part that HumanPlayer adds behind Human. Clearing from the start would wipe
    // the task header and the view that creation has set up.
    std::memset(reinterpret_cast<u8*>(p) + sizeof(Human), 0, sizeof(HumanPlayer) - sizeof(Human));
    Human_InitDamage(&p->human, g_rows);
    HumanView_Update(p->human.view, t);
    return p;
  }
  // The hit record points to the caller's trace result, so that result must outlive the use of the
  // record.
  static HitRecord Bullet(TraceResult* r, i32 bone, Vec3f segment, f32 damage, QTask* shooter = nullptr) {
    *r = TraceResult{};
    r->hit = 1;
    r->bone = bone;
    r->hitPoint = {0, 0, -20000};
    return HitRecord{r, damage, segment, shooter, nullptr, nullptr};
  }
  u16 type_ = kQTaskTypeUndefined;
  std::vector<QTask*> players_;
};

// A hit of 0.1 becomes 0.075 at difficulty 0 (times 0.75) and 0.125 at 2 (times 1.25). The unknown
// difficulty 7 counts like 1.
TEST_F(PlayerHarmTest, TheDifficultyScalesTheDamage) {
  const struct {
    i32 difficulty;
    f32 taken;
  } cases[] = {{0, 0.075f}, {1, 0.1f}, {2, 0.125f}, {7, 0.1f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.difficulty);
    Config_GetActiveProfile()->difficulty = c.difficulty;
    HumanPlayer* p = Player();
    TraceResult r;
    HitRecord hit = Bullet(&r, 0, {0, 1, 0}, 0.1f);  // torso from behind: factor 1.0
    HumanPlayer_OnHit(Human_Task(&p->human), &hit);
    EXPECT_NEAR(p->human.damage.damageTaken, c.taken, 1e-6);
    EXPECT_EQ(p->human.damage.lastHitZone, 14);
  }
  catcher_.ClearWarnings();  // difficulty 7 is warned of
}

// Each of the four values is either the full strength or half of it. Several segments have a small
// second component, which must not disturb the pattern set by the large one. A zero segment has no
// direction and gives full strength throughout.
TEST_F(PlayerHarmTest, TheRedFlashFollowsTheBulletsDirectionInTheEye) {
  Mat3 eye;
  Mat3_Identity(eye);
  const struct {
    const char* name;
    Vec3f segment;
    f32 h[4];
  } cases[] = {
      {"along the eye's forward axis, from behind", {0, 1, 0}, {0.5f, 1, 1, 0.5f}},
      {"towards the eye from the front", {0, -1, 0}, {1, 1, 1, 1}},
      {"from the right", {-1, 0, 0.2f}, {0.5f, 0.5f, 1, 1}},
      {"from the left", {1, 0.2f, 0}, {1, 1, 0.5f, 0.5f}},
      {"from above", {0, 0.1f, -1}, {1, 0.5f, 0.5f, 1}},
      {"from below", {0, 0.1f, 1}, {0.5f, 1, 1, 0.5f}},
      {"no segment", {0, 0, 0}, {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f32 h[4];
    HumanPlayer_HitFlash(h, eye, c.segment, 1.0f);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(h[i], c.h[i]) << i;
  }
  Mat3 turned;  // an eye turned a quarter left sees a bullet along +y travel to its right
  Mat3_RotationZ(turned, f32(kMathHalfPi));
  f32 h[4];
  // For the turned eye this is the row "from the left" at strength 0.6, so the first value is 0.6
  // and the third is half of it, 0.3.
  HumanPlayer_HitFlash(h, turned, {0, 1, 0}, 0.6f);
  EXPECT_FLOAT_EQ(h[0], 0.6f);
  EXPECT_FLOAT_EQ(h[2], 0.3f);
}

TEST_F(PlayerHarmTest, ABulletShakesFlashesPushesAndRemembersTheKiller) {
  HumanPlayer* p = Player();
  Human* shooter = NewBody({0, -8192, 0}, 1);
  Human* later = NewBody({0, 8192, 0}, 1);
  TraceResult r;
  HitRecord hit = Bullet(&r, 5, {0, 4096, 0}, 0.02f, Human_Task(shooter));  // the head: factor 100
  HumanPlayer_OnHit(Human_Task(&p->human), &hit);
  EXPECT_EQ(QTaskHandle_Get(p->killer), Human_Task(shooter));
  EXPECT_GT(p->human.view->shakeIntensity, 0.0f);
  EXPECT_GE(p->human.view->shakePosition, 204.8f * 0.25f);
  EXPECT_GT(p->hitFlash[1], 0.39f);
  // The bullet flies along +y, from behind, so the first value is half the second, as in the
  // direction table above.
  EXPECT_FLOAT_EQ(p->hitFlash[0], p->hitFlash[1] / 2);
  EXPECT_NEAR(p->human.pushVelocity.y, 189.62962f, 1e-3);
  hit.shooter = Human_Task(later);
  HumanPlayer_OnHit(Human_Task(&p->human), &hit);
  EXPECT_EQ(QTaskHandle_Get(p->killer), Human_Task(shooter));  // later hits do not replace it
  p->human.rootMotionUnscaled = 1;
  HumanPlayer_OnHit(Human_Task(&p->human), &hit);
  // After three equal hits the push is twice that of the first, not three times, so the hits do
  // not simply add up.
  EXPECT_NEAR(p->human.pushVelocity.y, 2 * 189.62962f, 1e-3);
  // The hit took this handle, and TestPlayer sets no delete handler that would release it.
  QTaskHandle_Release(p->killer);
  p->killer = nullptr;
}

TEST_F(PlayerHarmTest, APunchFromBehindUsesTheBacksZone) {
  const struct {
    const char* name;
    Vec3d attacker;
    i32 zone;
  } cases[] = {{"from behind", {0, -4096, 0}, 14}, {"from the front", {0, 4096, 0}, 13}};
  // Halving the back's factor tells the two zones apart by damage as well: 0.2 from behind becomes
  // 0.1, while the front keeps 0.2. The attacker's position decides, since a punch has no segment.
  g_rows[14].factor = 0.5f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HumanPlayer* p = Player();
    Human* attacker = NewBody(c.attacker);
    HumanPunch punch{0.2f, Human_Task(attacker)};
    HumanPlayer_OnPunched(Human_Task(&p->human), &punch);
    EXPECT_EQ(p->human.damage.lastHitZone, c.zone);
    EXPECT_NEAR(p->human.damage.damageTaken, c.zone == 14 ? 0.1f : 0.2f, 1e-6);
    EXPECT_GT(p->hitFlash[3], 0.0f);
  }
}

TEST_F(PlayerHarmTest, AFenceShocksOnceInItsDelay) {
  HumanPlayer* p = Player();
  // The tables are shared by every player, so the test resets them at its end.
  HumanPlayer_GetTables()->fenceShockDamage = 0.1f;
  HumanPlayer_OnElectricFence(Human_Task(&p->human), nullptr);
  EXPECT_EQ(p->shockDelay, 45);
  EXPECT_NEAR(p->human.damage.zones[13].zoneDamage, 0.1f, 1e-6);
  HumanPlayer_OnElectricFence(Human_Task(&p->human), nullptr);  // inside the delay
  EXPECT_NEAR(p->human.damage.damageTaken, 0.1f, 1e-6);
  // Setting the delay to 0 stands for the wait of 45 having run out. The next contact then hurts
  // again, bringing the total to 0.2.
  p->shockDelay = 0;
  HumanPlayer_OnElectricFence(Human_Task(&p->human), nullptr);
  EXPECT_NEAR(p->human.damage.damageTaken, 0.2f, 1e-6);
  HumanPlayer_ResetTables();
}

// The flash's radius is 4096. At 2000 the player is deafened and blinded, at 50000 the ears still
// ring but the screen stays clear, and at 122880 neither happens.
TEST_F(PlayerHarmTest, AFlashBangRingsTheEarsAndBlindsInsideItsRadius) {
  const struct {
    f64 distance;
    f32 tinnitus, white;
  } cases[] = {{2000, 1.0f, 2.0f}, {50000, 1.0f, 0.0f}, {30 * 4096, 0.0f, 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance);
    HumanPlayer* p = Player();
    const Vec3d eye = p->human.view->eyePosition;
    // The place is measured from the eye, and the record keeps a pointer to this array, so the
    // array must live through the call.
    const f64 at[3] = {eye.x + c.distance, eye.y, eye.z};
    PlayerFlashRecord flash{at, 4096.0f};
    HumanPlayer_OnFlashBang(Human_Task(&p->human), &flash);
    EXPECT_FLOAT_EQ(p->tinnitusLevel, c.tinnitus);
    EXPECT_FLOAT_EQ(p->whiteFlash, c.white);
  }
}

TEST_F(PlayerHarmTest, ABlastFarAwayLeavesEarsAndScreenAlone) {
  HumanPlayer* p = Player();
  const Vec3d eye = p->human.view->eyePosition;
  const f64 centre[3] = {eye.x + 30 * 4096, eye.y, eye.z};
  BlastRecord blast{nullptr, centre, 0.0f, 50000.0f, 4096.0f, 90, nullptr};  // harmless here
  HumanPlayer_OnExplosionHit(Human_Task(&p->human), &blast);
  EXPECT_EQ(p->tinnitusLevel, 0.0f);
  EXPECT_EQ(p->hitFlash[0], 0.0f);
  // The front zone is recorded even though the blast carries no damage.
  EXPECT_EQ(p->human.damage.lastHitZone, 13);
  // 30 m within three inner radii: the full shake for the record's ticks.
  EXPECT_FLOAT_EQ(p->human.view->shakePosition, 204.8f);
  EXPECT_FLOAT_EQ(p->human.view->shakeDecay, 1.0f / 90.0f);
}

}  // namespace
