// The use protocol from the body's side: which of the usable objects becomes the candidate
// (range, in front, both angles below the best so far), none while airborne or busy, the
// action number, and the use tick sent to the used object while it lives.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/tasklist.h"
#include "game/game.h"
#include "humans/human.h"
#include "humans/humanuse.h"
#include "humans/humanview.h"
#include "tests/level_objects/usables_fixture.h"

namespace {

// A usable object that offers one fixed point, answers a set action and records its use ticks.
struct UseProbe {
  QTask task;
  f64 point[3];
  i32 action;
  i32 starts;
  // Keeps the tick numbers of the first eight use starts only. starts goes on counting past them,
  // so an entry has a meaning only when its index is below starts.
  i32 ticks[8];
  UseStart last;
};

void ProbeOffer(QTask* t, void* param) {
  Game_OfferUsePoint(&static_cast<UseOffer*>(param)->query, t, QTask_As<UseProbe>(t)->point);
}
void ProbeAction(QTask* t, void* param) { static_cast<UseActionQuery*>(param)->action = QTask_As<UseProbe>(t)->action; }
void ProbeStart(QTask* t, void* param) {
  UseProbe* p = QTask_As<UseProbe>(t);
  p->last = *static_cast<UseStart*>(param);
  if (p->starts < 8) p->ticks[p->starts] = p->last.useTicks;
  ++p->starts;
}

constexpr f64 kDeg = kMathPi / 180.0;

// Stands one body with its eye at the origin among probes placed by angle and distance from that
// eye, then asks the body which it would use.
class HumanUseTest : public UsablesTest {
 protected:
  void SetUp() override {
    UsablesTest::SetUp();
    probe_ = QTaskType_Define("UseProbe", sizeof(UseProbe), QTask_GetBaseType(), 0);
    QTaskType_SetHandler(probe_, GameEvent_UseOffer(), ProbeOffer);
    QTaskType_SetHandler(probe_, GameEvent_GetUseAction(), ProbeAction);
    QTaskType_SetHandler(probe_, GameEvent_UseStart(), ProbeStart);
    body_ = QTaskType_Define("UseTestBody", sizeof(Human), Human_GetTypeId(), 0);
    QTask* t = QTask_New(nullptr, body_, nullptr);
    QTask_Call(t, ParamEvent_LevelLoaded(), nullptr);
    h_ = Human_Of(t);
    ASSERT_NE(h_->view, nullptr);
    // The eye at the origin looking along +y.
    h_->view->eyePosition = Vec3d{0.0, 0.0, 0.0};
    Mat3_Identity(h_->view->eyeOrientation);
    // An airborne body gets no candidate, and no movement step runs here to set the flag.
    h_->bodyStates.word |= HumanCondition_OnGround;
  }
  // Probes leave the usable list before they are deleted, and objects go before their types are
  // undefined, so neither the list nor a live object refers to something gone.
  void TearDown() override {
    for (QTask* p : probes_) {
      QTaskList_Remove(Game_GetUsableList(), p);
      QTask_Delete(p);
    }
    probes_.clear();
    if (h_) QTask_Delete(Human_Task(h_));
    QTaskType_Undefine(body_);
    QTaskType_Undefine(probe_);
    UsablesTest::TearDown();
  }
  // A probe at a distance along the line of sight turned by pitch and heading (degrees); a
  // negative distance puts it behind.
  UseProbe* AddProbe(f64 pitch, f64 heading, f64 distance = 4096.0, i32 action = UseAction_Switch) {
    QTask* t = QTask_New(nullptr, probe_, nullptr);
    probes_.push_back(t);
    QTaskList_Add(Game_GetUsableList(), t);
    UseProbe* p = QTask_As<UseProbe>(t);
    // With y at 1 the tangents fix each angle in its own plane, and dividing by the length makes
    // the distance exact. For 40 and 40 degrees at 4096, x and z are 0.839 and the length is
    // 1.552, giving about (2215, 2639, 2215).
    const f64 x = std::tan(heading * kDeg), z = std::tan(pitch * kDeg);
    const f64 len = std::sqrt(x * x + 1.0 + z * z);
    p->point[0] = x / len * distance;
    p->point[1] = 1.0 / len * distance;
    p->point[2] = z / len * distance;
    p->action = action;
    p->starts = 0;
    return p;
  }
  // The probe is also dropped from probes_, or TearDown would delete it a second time.
  void Remove(UseProbe* p) {
    std::erase(probes_, &p->task);
    QTaskList_Remove(Game_GetUsableList(), &p->task);
    QTask_Delete(&p->task);
  }
  // Runs a full use update before reading the result, so the answer fits the flags and probes of
  // this moment.
  QTask* Candidate() {
    Human_UpdateUse(h_);
    return Human_GetUseCandidate(h_);
  }

  u16 probe_ = kQTaskTypeUndefined;
  u16 body_ = kQTaskTypeUndefined;
  Human* h_ = nullptr;
  std::vector<QTask*> probes_;
};

TEST_F(HumanUseTest, AnObjectIsOfferedOnlyInRangeInFrontAndWithinBothAngles) {
  struct Case {
    const char* what;
    f64 pitch, heading, distance;
    bool offered;
  };
  // 4096 units are one metre. The range limit is exclusive, as 8192 is refused and 8191 accepted,
  // and the limit for both angles lies between 40 and 50 degrees.
  const Case cases[] = {
      {"ahead", 0, 0, 4096, true},
      {"40 degrees up and aside", 40, 40, 4096, true},
      {"50 degrees aside", 0, 50, 4096, false},
      {"50 degrees up", 50, 0, 4096, false},
      {"2 m away", 0, 0, 8192, false},
      {"just under 2 m", 0, 0, 8191, true},
      {"behind", 0, 0, -4096, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseProbe* p = AddProbe(c.pitch, c.heading, c.distance);
    EXPECT_EQ(Candidate(), c.offered ? &p->task : nullptr);
    Remove(p);
  }
}

TEST_F(HumanUseTest, ALaterObjectWinsOnlyWhenBetterInBothAngles) {
  struct Case {
    const char* what;
    f64 first[2], second[2];  // pitch, heading
    int winner;               // 0 or 1
  };
  // A tie, or a gain in one angle alone, keeps the earlier object, so order matters: with 5, 10
  // before 3, 20 the first stays, and with the two swapped 3, 20 would stay, since 5 is not below
  // 3.
  const Case cases[] = {
      {"same pitch, the second nearer in heading", {5, 20}, {5, 10}, 0},
      {"same pitch, the second farther in heading", {5, 10}, {5, 20}, 0},
      {"the second better in both", {5, 20}, {3, 10}, 1},
      {"the first better in both", {3, 10}, {5, 20}, 0},
      {"the second better in pitch only", {5, 10}, {3, 20}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseProbe* a = AddProbe(c.first[0], c.first[1]);
    UseProbe* b = AddProbe(c.second[0], c.second[1]);
    EXPECT_EQ(Candidate(), c.winner == 0 ? &a->task : &b->task);
    Remove(a);
    Remove(b);
  }
}

TEST_F(HumanUseTest, NoCandidateWhileAirborneOrBusyAndTheOldOneIsForgotten) {
  UseProbe* p = AddProbe(0, 0);
  ASSERT_EQ(Candidate(), &p->task);
  // The probe has not moved, so a null result shows that the update drops the earlier candidate
  // instead of keeping it.
  h_->bodyStates.word &= ~u32(HumanCondition_OnGround);
  EXPECT_EQ(Candidate(), nullptr) << "airborne";
  h_->bodyStates.word |= HumanCondition_OnGround;
  EXPECT_EQ(Candidate(), &p->task);
  Human_SetBusy(h_);
  EXPECT_EQ(Candidate(), nullptr) << "busy";
  Human_ClearBusy(h_);
  EXPECT_EQ(Candidate(), &p->task);
}

TEST_F(HumanUseTest, TheActionNumberComesFromTheObjectAndIsNoneWithoutAnAnswer) {
  UseProbe* p = AddProbe(0, 0, 4096, UseAction_Cabinet);
  EXPECT_EQ(Human_GetUseAction(&p->task), UseAction_Cabinet);
  EXPECT_EQ(Human_GetUseAction(Human_Task(h_)), UseAction_None) << "a body answers no action";
  EXPECT_EQ(Human_GetUseAction(nullptr), UseAction_None);
}

TEST_F(HumanUseTest, TheUsedObjectGetsAUseTickEachTickUntilItIsDeleted) {
  UseProbe* p = AddProbe(0, 0);
  Human_Position(h_) = Vec3d{1.0, 2.0, 3.0};
  h_->animTriggers[0].id = -1;
  Human_SetUsedObject(h_, &p->task);
  h_->useTicks = 0;
  Human_SetBusy(h_);
  // The count is sent before it is raised: three updates deliver 0, 1 and 2 and leave useTicks at
  // 3. Being busy stops the search for a candidate but not these ticks.
  for (int i = 0; i < 3; ++i) Human_UpdateUse(h_);
  ASSERT_EQ(p->starts, 3) << "also while busy";
  EXPECT_EQ(p->ticks[0], 0);
  EXPECT_EQ(p->ticks[1], 1);
  EXPECT_EQ(p->ticks[2], 2);
  EXPECT_EQ(p->last.user, h_);
  EXPECT_EQ(p->last.position.z, 3.0);
  EXPECT_EQ(p->last.currentFrame, &h_->currentFrame);
  EXPECT_EQ(p->last.previousFrame, &h_->previousFrame);
  EXPECT_EQ(p->last.trigger.id, -1);
  EXPECT_EQ(h_->useTicks, 3);
  // Nothing here tells the body to let go. Its reference has to read as null once the object is
  // deleted, and the next update then leaves the count alone.
  Remove(p);
  EXPECT_EQ(Human_GetUsedObject(h_), nullptr);
  Human_UpdateUse(h_);
  EXPECT_EQ(h_->useTicks, 3) << "the tick stops with the object";
}

TEST_F(HumanUseTest, ADoorInFrontBecomesTheCandidate) {
  // The door's own position is 0.9 m left of the eye (3686.4 / 4096), 1 m ahead and 1 m below, so
  // the handle is offset from it by 0.9 m to the right and 1 m up.
  Load("Task_New(2, \"Dynamic\", \"d\",\n  Task_New(10, \"Door\", \"door\", -3686.4, 4096, -4096, 0, 0, 0, 0, 0, 0, "
       "\"door\", 90, 0.5, 0, 4, \"\", \"\", \"\", \"\", \"\", \"\"));\n");
  // The handle sits at the eye's height one metre ahead.
  EXPECT_EQ(Candidate(), &Get<Door>(10)->rigid.dyn.qobj.task);
  EXPECT_EQ(Human_GetUseAction(Candidate()), UseAction_Door);
}

}  // namespace
