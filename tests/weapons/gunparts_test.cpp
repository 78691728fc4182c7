// Gun parts: the flame that shows only in the frames of a shot and turns each time it is drawn,
// parts whose model is missing, the parts drawn only through the holder's eyes, the revolver's
// cylinder ejecting its six cases and the cases' short fall.
#include <gtest/gtest.h>

#include <cmath>

#include "render/screen/screen.h"
#include "tests/weapons/gun_fixture.h"
#include "weapons/gunparts.h"

namespace {

// Parts made through NewPart have no parent task, so parts_ holds them until TearDown deletes
// them, ahead of the base fixture's own teardown.
class GunPartsTest : public GunTest {
 protected:
  void SetUp() override {
    GunTest::SetUp();
    Start("GunFlame", GunParts_Init, GunParts_Shutdown);
    Start("GunCABarrel", GunCAParts_Init, GunCAParts_Shutdown);
    Start("Gunx2", Gunx2_Init, Gunx2_Shutdown);
  }
  // A part without a creation record (no model), owned by the gun.
  MagicObj* NewPart(u16 type, Gun* owner, Vec3d offset = {}) {
    // With a null creation record the owner, offset and local orientation must be set by hand. The
    // identity matters because the drawing tests read angles from that matrix.
    QTask* t = QTask_New(nullptr, type, nullptr);
    parts_.push_back(t);
    MagicObj* p = QTask_As<MagicObj>(t);
    p->owner = Gun_Task(owner);
    p->localOffset = offset;
    Mat3_Identity(p->localOrientation);
    return p;
  }
  void TearDown() override {
    for (QTask* t : parts_) QTask_Delete(t);
    parts_.clear();
    GunTest::TearDown();
  }
  static void DrawPart(MagicObj* p, Vec3d& at, Mat3& m) {
    RigidParentMovedParam pose{&at, &m};
    QTask_Call(&p->rigid.dyn.qobj.task, RigidDynCubeObjEvent_DrawPart(), &pose);
  }
  std::vector<QTask*> parts_;
};

TEST_F(GunPartsTest, TheFlameShowsInTheFrameOfAShotAndTurnsALittleEachTime) {
  Gun* g = Arm(NewShooter());
  // The offset of 100 units along the parent's x makes the parent's turn visible in the flame's
  // final position.
  auto* flame = QTask_As<GunFlame>(&NewPart(GunFlame_GetTypeId(), g, {100, 0, 0})->rigid.dyn.qobj.task);
  EXPECT_EQ(GunPart_GetGun(&flame->part.rigid.dyn.qobj.task), Gun_Task(g));
  Vec3d at{1000, 2000, 3000};
  Mat3 m;
  // A quarter turn about z, pi / 2, which carries the offset (100, 0, 0) to (0, 100, 0).
  Mat3_RotationZ(m, 1.5707964f);
  DrawPart(&flame->part, at, m);
  // A firstFrame of -1 means that no flame is showing; the position still at zero shows that the
  // draw ended before placing the part.
  EXPECT_EQ(flame->firstFrame, -1) << "no shot yet";
  EXPECT_EQ(flame->part.rigid.dyn.qobj.position.x, 0.0);

  Aim aim;
  Pull(g, aim, 1);
  // The flame compares this stamp with the screen's frame count. Nothing in the loop below
  // advances that count, so all five draws belong to the frame of the shot.
  ASSERT_EQ(g->lastShotFrame, i32(Screen_GetFrameCount()));
  f32 last = 0.0f;
  for (int i = 0; i < 5; ++i) {
    DrawPart(&flame->part, at, m);
    EXPECT_EQ(flame->firstFrame, g->lastShotFrame);
    // Placed at the parent's point plus its turn of the offset: (100, 0, 0) turned a quarter.
    EXPECT_NEAR(flame->part.rigid.dyn.qobj.position.x, 1000.0, 1e-3);
    EXPECT_NEAR(flame->part.rigid.dyn.qobj.position.y, 2100.0, 1e-3);
    // The turn about y is read from the first row of the matrix. It starts at 0 and grows by at
    // most 5 * 7 = 35 degrees, so atan2 can't wrap between two draws.
    const f32 angle = std::atan2(flame->part.localOrientation.m[0][2], flame->part.localOrientation.m[0][0]);
    const f32 step = std::fabs(angle - last) / 0.017453292f;
    // A draw may turn the flame by 0, 4 or 7 degrees, and each is accepted within a hundredth of a
    // degree.
    EXPECT_TRUE(std::fabs(step) < 1e-2f || std::fabs(step - 4) < 1e-2f || std::fabs(step - 7) < 1e-2f) << step;
    last = angle;
  }
  // Moving the shot's stamp back two frames has the effect of two frames passing without touching
  // the screen's counter.
  g->lastShotFrame = i32(Screen_GetFrameCount()) - 2;
  DrawPart(&flame->part, at, m);
  EXPECT_EQ(flame->firstFrame, -1) << "two frames after the shot the flame is out";
}

TEST_F(GunPartsTest, APartWithoutItsModelIsFatalButTheSecondGunGoesOnWithout) {
  MagicObjCreateRecord rec{};
  rec.modelName = "nomodel";
  Mat3_Identity(rec.orientation);
  Mat3_Identity(rec.localOrientation);
  for (u16 type : {GunFlame_GetTypeId(), GunClip_GetTypeId(), GunMovingPart_GetTypeId(), GunCABarrel_GetTypeId(),
                   GunCAClip_GetTypeId()}) {
    // For these types the missing model ends the creation itself, so no task comes back and there
    // is nothing to delete.
    EXPECT_EQ(CatchFatalAbandoning([&] { QTask_New(level_, type, &rec); }), "VirModel \"nomodel\" not available")
        << QTaskType_GetName(type);
  }
  // This type only warns and still yields a usable task, which the test has to delete.
  QTask* pair = QTask_New(level_, Gunx2_GetTypeId(), &rec);
  EXPECT_EQ(catcher_->Warnings(), std::vector<std::string>{"Warning:\n\nVirModel \"nomodel\" not available"});
  catcher_->ClearWarnings();
  ASSERT_NE(QTask_As<MagicObj>(pair)->rigid.attachments, nullptr) << "its own part container";
  // The handle answers null once its task is gone, which proves that the container was deleted
  // along with the pair.
  QTaskHandle parts = QTaskHandle_New(&QTask_As<MagicObj>(pair)->rigid.attachments->task);
  QTask_Delete(pair);
  EXPECT_EQ(QTaskHandle_Get(parts), nullptr);
  QTaskHandle_Release(parts);
}

TEST_F(GunPartsTest, PartsHeldByTheHandsAreNotDrawnOutsideTheHoldersEyes) {
  Gun* g = Arm(NewShooter());
  for (u16 type : {GunClip_GetTypeId(), GunMovingPart_GetTypeId(), GunCABarrel_GetTypeId(), Gunx2_GetTypeId()}) {
    MagicObj* p = NewPart(type, g);
    // A marker position: a part that took the pose would land at x = 1000, so an x of 5 shows that
    // it was left alone.
    p->rigid.dyn.qobj.position = {5, 6, 7};
    Vec3d at{1000, 0, 0};
    Mat3 m;
    Mat3_Identity(m);
    DrawPart(p, at, m);
    EXPECT_EQ(p->rigid.dyn.qobj.position.x, 5.0) << "a body without its hands in the world answers no pose";
  }
}

TEST_F(GunPartsTest, TheCylinderEjectsSixCasesThatFallForNineteenTicks) {
  Gun* g = Arm(NewShooter());
  MagicObj* cylinder = NewPart(GunCABarrel_GetTypeId(), g);
  // With the identity the cylinder's forward axis is +y, so the whole ejection speed appears as a
  // negative velocity.y.
  Mat3_Identity(cylinder->rigid.orientation);
  cylinder->rigid.dyn.qobj.position = {0, 0, 40960};
  WeaponReloadRequest r{nullptr, 0, 0, kGunCylinderEjectCode};
  QTask_Call(&cylinder->rigid.dyn.qobj.task, HumanEvent_Reload(), &r);
  std::vector<QTask*> cases;
  // The cases hang under the level's dynamic root, not under the cylinder, and are picked out by
  // their type.
  for (QTask* t = QTask_FirstChild(Level_GetDynamicRoot()); t; t = QTask_NextSibling(t))
    if (t->type == GunCasing_GetTypeId()) cases.push_back(t);
  ASSERT_EQ(cases.size(), 6u);
  GunCasing* c = QTask_As<GunCasing>(cases[0]);
  EXPECT_FLOAT_EQ(c->velocity.y, -kGunCylinderEjectSpeed) << "back along the cylinder's forward axis";
  EXPECT_EQ(c->ticksLeft, kGunCasingTicks);
  // The last tick deletes the case and leaves c dangling, so c is read only before that tick and
  // the handle alone is asked afterwards.
  QTaskHandle h = QTaskHandle_New(cases[0]);
  for (int i = 0; i < kGunCasingTicks; ++i) QTask_Call(cases[0], QTaskEvent_Run, nullptr);
  ASSERT_NE(QTaskHandle_Get(h), nullptr);
  EXPECT_LT(c->rigid.dyn.qobj.position.z, 40960.0) << "it falls";
  EXPECT_LT(c->velocity.z, 0.0f);
  QTask_Call(cases[0], QTaskEvent_Run, nullptr);
  EXPECT_EQ(QTaskHandle_Get(h), nullptr) << "gone at its twentieth tick";
  QTaskHandle_Release(h);

  r.animEvent = kGunCylinderLoadCode;
  // Ejecting worked without a model, but loading needs one and NewPart gave the cylinder none, so
  // the same request with the load code is fatal.
  EXPECT_EQ(CatchFatalAbandoning([&] { QTask_Call(&cylinder->rigid.dyn.qobj.task, HumanEvent_Reload(), &r); }),
            "VirModel is null");
}

}  // namespace
