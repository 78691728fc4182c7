// Alarm lights loaded from level text: the lamp's models and sound by its expression, the
// reflectors' turn, and destruction by a bullet or a blast.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/script/symbols.h"
#include "level_objects/alarmlight.h"
#include "tests/level_objects/security_fixture.h"
#include "world/geometry.h"
#include "world/models/virmodel.h"

namespace {

// Loads an alarm lamp from level text and drives it through whole ticks to check its model, sound,
// reflector, destruction and glow. The script symbol alarm_on is bound to the fixture's own on_,
// so a test switches the lamp by assigning on_ and then ticking; nothing changes before a tick has
// read the expression. Tests reach the turning part through the lamp's attachments, and send
// shots, blasts and draw calls straight to the tasks.
class AlarmLightTest : public SecurityTest {
 protected:
  void SetUp() override {
    SecurityTest::SetUp();
    Script_BindInt("alarm_on", &on_);
  }
  // The symbol was bound to the address of a member of this fixture, so it is unbound before the
  // fixture object goes away.
  void TearDown() override {
    Script_Unbind("alarm_on");
    SecurityTest::TearDown();
  }
  // The default id 20 is also part of the names the tests read, such as AlarmLight_20.isOn, so
  // both must change together.
  AlarmLight* LoadLamp(const char* expression = "alarm_on", i32 id = 20) {
    LoadObjects("  Task_New(" + std::to_string(id) + ", \"AlarmLight\", \"lamp\", 0, 0, 0,  0, 0, 0, \"" + expression +
                "\", \"lamp_off\", \"lamp_on\", \"lamp_dead\", \"alarm\", \"\")");
    return Get<AlarmLight>(id);
  }
  static QTask* T(AlarmLight* a) { return &a->object.rigid.dyn.qobj.task; }
  static bool Shows(AlarmLight* a, const char* model) { return a->object.rigid.model == VirModel_Find(model); }
  // Looks only at the first child of the attachments and returns null when that is of another
  // type, so a part placed before the reflector would hide it.
  static AlarmLightReflector* Reflector(AlarmLight* a) {
    if (!a->object.rigid.attachments) return nullptr;
    QTask* part = QTask_FirstChild(&a->object.rigid.attachments->task);
    return part && part->type == AlarmLightReflector_GetTypeId() ? QTask_As<AlarmLightReflector>(part) : nullptr;
  }
  i32 on_ = 0;
};

TEST_F(AlarmLightTest, AnOffLampShowsItsOnModelUntilSwitchedOnAndOffOnce) {
  AlarmLight* a = LoadLamp();
  ASSERT_NE(a, nullptr);
  // Three ticks with on_ at 0 still leave the on model: the off model appears only after a switch
  // from on to off, further down.
  Tick(3);
  EXPECT_TRUE(Shows(a, "lamp_on"));
  EXPECT_EQ(Playing(T(a)), Names({}));
  on_ = 1;
  Tick();
  EXPECT_TRUE(Shows(a, "lamp_on"));
  EXPECT_EQ(Read("AlarmLight_20.isOn"), 1);
  Tick();
  EXPECT_EQ(Playing(T(a)), Names({"alarm"})) << "the sound follows one tick later";
  on_ = 0;
  Tick();
  EXPECT_TRUE(Shows(a, "lamp_off"));
  Tick();
  EXPECT_EQ(Playing(T(a)), Names({}));
}

TEST_F(AlarmLightTest, TheReflectorTurnsSixDegreesATickWhileOnAndKeepsItsAngleWhileOff) {
  AlarmLight* a = LoadLamp();
  AlarmLightReflector* r = Reflector(a);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->lamp, T(a));
  // The lamp stands at z 0, so the 2048 units, half a metre at 4096 to the metre, come from the
  // part's own offset.
  EXPECT_DOUBLE_EQ(r->part.rigid.dyn.qobj.position.z, 2048.0) << "at the part's place";
  on_ = 1;
  Tick(2);  // the reflector ticks after the lamp has read its expression
  EXPECT_FLOAT_EQ(r->spin, 2 * kAlarmLightSpinStep);
  // About its own first axis: its second axis turns towards its third.
  const Mat3& m = r->part.rigid.orientation;
  EXPECT_NEAR(m.m[0][0], 1.0f, 1e-6f);
  // The sine has a sign, so this checks the direction of the turn as well as its size.
  EXPECT_NEAR(m.m[2][1], std::sin(2 * kAlarmLightSpinStep), 1e-5f);
  on_ = 0;
  // A reflector that kept turning would stand at twelve steps here, and one that was reset at
  // zero. The single tick after switching on again must then give three steps, not one.
  Tick(10);
  EXPECT_FLOAT_EQ(r->spin, 2 * kAlarmLightSpinStep);
  on_ = 1;
  Tick();
  EXPECT_FLOAT_EQ(r->spin, 3 * kAlarmLightSpinStep) << "continues from there";
}

TEST_F(AlarmLightTest, OneBulletDestroysItOnceAndTheWreckStaysDarkAndDeaf) {
  AlarmLight* a = LoadLamp();
  on_ = 1;
  Tick(3);
  Shoot(T(a), 0.01f);
  EXPECT_EQ(Explosions(), 1u);
  EXPECT_TRUE(Shows(a, "lamp_dead"));
  EXPECT_EQ(Read("AlarmLight_20.isDestroyed"), 1);
  Shoot(T(a), 1.0f);
  // The blast is centred on the lamp itself, the same record that destroys an intact lamp in the
  // next test, so the unchanged count is due to the wreck.
  const f64 at[3] = {0, 0, 0};
  BlastRecord b{nullptr, at, 1.0f, 4096, 0, kBlastShakeTicks, nullptr};
  QTask_Call(T(a), GameEvent_Explosion(), &b);
  EXPECT_EQ(Explosions(), 1u) << "no second explosion";
  // Taken while on_ is still 1, so a spin that stays equal shows that destruction stopped the
  // reflector, not the switch.
  const f32 spin = Reflector(a)->spin;
  Tick();
  EXPECT_EQ(Playing(T(a)), Names({}));
  on_ = 0;
  Tick(3);
  EXPECT_TRUE(Shows(a, "lamp_dead")) << "no more expression";
  // on_ is 0 by now, yet isOn keeps its last value because a wreck no longer reads its expression.
  EXPECT_EQ(a->isOn, 1);
  EXPECT_EQ(Reflector(a)->spin, spin);
}

TEST_F(AlarmLightTest, ABlastDestroysItOnlyWhenItDoesDamageThere) {
  AlarmLight* a = LoadLamp();
  struct Case {
    const char* what;
    f64 x;
    bool destroys;
  };
  // The order matters: both cases use the same lamp, and the near blast destroys it, so the far
  // one has to come first.
  const Case cases[] = {{"far away", 4096.0 * 100, false}, {"at the lamp", 0.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const f64 at[3] = {c.x, 0, 0};
    BlastRecord b{nullptr, at, 1.0f, 4096, 0, kBlastShakeTicks, nullptr};
    QTask_Call(T(a), GameEvent_Explosion(), &b);
    EXPECT_EQ(a->isDestroyed, c.destroys ? 1 : 0);
  }
}

TEST_F(AlarmLightTest, WithoutAnExpressionItStaysOff) {
  AlarmLight* a = LoadLamp("");
  Tick(5);
  EXPECT_EQ(a->isOn, 0);
  EXPECT_EQ(Reflector(a)->spin, 0.0f);
}

TEST_F(AlarmLightTest, ItGlowsOnlyWhileOnAndTowardsAViewerInFrontOfTheLamp) {
  AlarmLight* a = LoadLamp();
  AlarmLightReflector* r = Reflector(a);
  on_ = 1;
  Tick(2);
  struct Case {
    const char* what;
    f64 y;      // the viewer 20 m before (+) or behind (-) the lamp, looking at it
    bool glows;
  };
  const Case cases[] = {{"in front", 20 * 4096.0, true}, {"behind", -20 * 4096.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordDrawing(Vec3d{0, c.y, 2048.0}, c.y > 0);
    QTask_Call(&r->part.rigid.dyn.qobj.task, RigidDynCubeObjEvent_DrawPart(), nullptr);
    ASSERT_EQ(g_securityVertices.size(), c.glows ? 1u : 0u);
    if (!c.glows) continue;
    const std::vector<QVertex>& quad = g_securityVertices[0];
    ASSERT_EQ(quad.size(), 4u);
    EXPECT_FLOAT_EQ(quad[0].alpha, 0.5f);
    // The reflector's point 0 lies at its place turned by its spin; the quad is centred on its
    // projection and 6144 units wide each way at its depth.
    f32 x = 0, y = 0, depth = 0;
    Vec3d attach{0, 0, 0};
    Object_GetAttachPointOffset(&attach, &r->part.rigid.dyn.qobj.task, 0);
    const Vec3d& p = r->part.rigid.dyn.qobj.position;
    const f64 point[3] = {p.x + attach.x, p.y + attach.y, p.z + attach.z};
    TransContext_ProjectPoint(&x, &y, &depth, point);
    // The viewer stands at y = 81920 and looks along -y, so the depth is that distance less the
    // point's own y.
    EXPECT_NEAR(depth, 20 * 4096.0f - f32(point[1]), 1.0f) << "seen from 20 m";
    EXPECT_NEAR((quad[0].x + quad[3].x) * 0.5f, x, 1e-3f);
    EXPECT_NEAR((quad[0].y + quad[3].y) * 0.5f, y, 1e-3f);
    f32 w = 0, h = 0;
    TransContext_ProjectVector(&w, &h, kAlarmLightGlowSize, kAlarmLightGlowSize, depth);
    // w is the projected half width, so the left and right corners lie 2 * w apart.
    EXPECT_NEAR(quad[3].x - quad[0].x, 2 * w, 1e-3f);
    EXPECT_FLOAT_EQ(quad[0].z, depth);
  }
  on_ = 0;
  Tick();
  // The viewer is in front again, where the lit lamp did glow, so only the switch can explain the
  // missing quad.
  RecordDrawing(Vec3d{0, 20 * 4096.0, 2048.0}, true);
  QTask_Call(&r->part.rigid.dyn.qobj.task, RigidDynCubeObjEvent_DrawPart(), nullptr);
  EXPECT_EQ(g_securityVertices.size(), 0u) << "off: no glow";
}

}  // namespace
