// A radar dish part: its turn per tick about the vertical, running down after a bullet and the
// motor sound's parameter following the speed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "level_objects/radardish.h"
#include "tests/level_objects/levelobjects_fixture.h"
#include "world/magicobj_record.h"

namespace {

// Builds a radar dish part straight from a creation record, without level text, and sends it Run
// events one at a time, so each call is one tick of a thirtieth of a second. The dish hangs under
// the fixture's level and is deleted with it. Its speed is checked both in its own fields and in
// the ratio it gives a sound that asks for its owner.
class RadarDishTest : public LevelObjectsTest {
 protected:
  RadarDish* NewDish(f32 speed, f32 acceleration) {
    std::strcpy(define_.soundName, "");
    define_.speed = speed;
    define_.acceleration = acceleration;
    MagicObjCreateRecord rec{};
    rec.modelName = "dish";
    rec.world = world_;
    rec.position = {4096, 0, 0};
    Mat3_Identity(rec.orientation);
    Mat3_Identity(rec.localOrientation);
    rec.typeData = &define_;
    RadarDish* d = QTask_As<RadarDish>(QTask_New(level_, RadarDish_GetTypeId(), &rec));
    // No pack holds the dish's model: the part stands without one.
    EXPECT_EQ(catcher_->Warnings(), std::vector<std::string>{"Warning:\n\nVirModel \"dish\" not available"});
    // The fixture's tear-down fails on any warning left over, so the expected one is dropped here.
    catcher_->ClearWarnings();
    return d;
  }
  static f32 Ratio(RadarDish* d) {
    SoundOwnerQuery q{};
    QTask_Call(&d->part.rigid.dyn.qobj.task, SoundEvent_OwnerPosition(), &q);
    // Without an answer this gives -1, which no expected ratio equals.
    return q.values ? q.values->slots[0].value : -1.0f;
  }
  RadarDishDefine define_{};
};

TEST_F(RadarDishTest, AtNinetyDegreesASecondItTurnsOnceInFourSecondsAndAfterABulletStopsInTwo) {
  RadarDish* d = NewDish(90, 45);
  QTask* t = &d->part.rigid.dyn.qobj.task;
  QTask_Call(t, QTaskEvent_Run, nullptr);
  EXPECT_FLOAT_EQ(d->angle, 3.0f);
  EXPECT_NEAR(d->part.rigid.orientation.m[1][0], std::sin(3 * 0.017453292f), 1e-6f) << "about the vertical";
  EXPECT_EQ(Ratio(d), 1.0f);
  for (int i = 1; i < 120; ++i) QTask_Call(t, QTaskEvent_Run, nullptr);
  // 120 ticks of 3 degrees make 360, which must wrap to 0; a sum left just short of 360 would
  // fail.
  EXPECT_NEAR(d->angle, 0.0f, 1e-3f) << "a full circle in 120 ticks";
  QTask_Call(t, GameEvent_BulletHit(), nullptr);
  QTask_Call(t, QTaskEvent_Run, nullptr);
  // 45 degrees a second lost each second is 1.5 a tick: 90 becomes 88.5, and 60 ticks use up all
  // 90.
  EXPECT_FLOAT_EQ(d->currentSpeed, 88.5f);
  EXPECT_FLOAT_EQ(Ratio(d), 88.5f / 90.0f);
  for (int i = 1; i < 60; ++i) QTask_Call(t, QTaskEvent_Run, nullptr);
  EXPECT_NEAR(d->currentSpeed, 0.0f, 1e-3f) << "two seconds";
  // One tick more takes away any rounding remainder, so the speed can be compared with 0 exactly.
  QTask_Call(t, QTaskEvent_Run, nullptr);
  EXPECT_EQ(d->currentSpeed, 0.0f);
  EXPECT_EQ(Ratio(d), 0.0f);
}

TEST_F(RadarDishTest, ADishWithoutSpeedStandsStillAndItsRatioStaysZero) {
  RadarDish* d = NewDish(0, 10);
  QTask_Call(&d->part.rigid.dyn.qobj.task, QTaskEvent_Run, nullptr);
  EXPECT_EQ(d->angle, 0.0f);
  // Current speed over full speed would be 0 / 0 here; the answer must still be a plain 0.
  EXPECT_EQ(Ratio(d), 0.0f);
}

}  // namespace
