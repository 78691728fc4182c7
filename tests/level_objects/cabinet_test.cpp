// Cabinet loaded from level text: its drawers slide out and back by the user's animation
// triggers, snap shut when the search breaks off, the in-use and searched bytes, the use offer
// and the use transform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/game.h"
#include "game/options/gameoptions.h"
#include "game/shell/levelflow.h"
#include "level_objects/cabinet.h"
#include "tests/level_objects/usables_fixture.h"

namespace {

// Uses a cabinet loaded from level text the way a searching human would and checks its two
// drawers, its state bytes and its use offer. Use sends one use event with an animation trigger,
// and Step then raises the tick count of the fixture's own level flow task before each tick, so
// the level's clock runs along. The drawers are found among the cabinet's attachments, and their
// offsets show the motion.
class CabinetTest : public UsablesTest {
 protected:
  void SetUp() override {
    UsablesTest::SetUp();
    Config_MakeDefaultProfile();
    flow_ = QTask_New(nullptr, LevelFlow_GetTypeId(), nullptr);
    // Must come before Load: the drawers are made as the cabinet loads, and the tests expect them
    // without a tick.
    RunScript("DefineMagicObj(\"Drawer\", \"door\", TASKTYPE_DRAWER);\n");
    Load("Task_New(2, \"Dynamic\", \"d\",\n  Task_New(40, \"Cabinet\", \"cab\", 8192, 0, 0, 0, \"cabinet\", 3.5));\n");
    c_ = Get<Cabinet>(40);
    ASSERT_NE(c_, nullptr);
  }
  void TearDown() override {
    if (flow_) QTask_Delete(flow_);
    Config_SetProfileCount(0);
    UsablesTest::TearDown();
  }
  std::vector<Drawer*> Drawers() {
    std::vector<Drawer*> out;
    if (!c_->object.rigid.attachments) return out;
    for (QTask* t = QTask_FirstChild(&c_->object.rigid.attachments->task); t; t = QTask_NextSibling(t))
      if (t->type == Drawer_GetTypeId()) out.push_back(QTask_As<Drawer>(t));
    return out;
  }
  // One use tick with the user's trigger of this tick, then the level's tick.
  void Use(i32 trigger) {
    UseStart s{};
    // Trigger 0 slides the drawers out and 1 slides them in. -1 turns into 0xFFFFFFFF here and
    // stands for a tick without a trigger.
    s.trigger.id = u32(trigger);
    QTask_Call(T(), GameEvent_UseStart(), &s);
  }
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      ++QTask_As<LevelFlowTask>(flow_)->tickCount;
      Tick();
    }
  }
  QTask* T() { return &c_->object.rigid.dyn.qobj.task; }

  QTask* flow_ = nullptr;
  Cabinet* c_ = nullptr;
};

TEST_F(CabinetTest, TheDrawersSlideOutAndBackByTheUsersTriggers) {
  const std::vector<Drawer*> drawers = Drawers();
  ASSERT_EQ(drawers.size(), 2u);
  const f64 restY = drawers[0]->restPosition.y;
  Use(0);
  Step(11);
  EXPECT_FLOAT_EQ(drawers[0]->offset[1], 11 * kDrawerOpenStep);
  Step();
  EXPECT_NEAR(drawers[0]->offset[1], kDrawerOut, 1e-3) << "out 0.45 m after 12 ticks";
  // A thirteenth tick must not add a thirteenth step: the offset stays at its limit and the moving
  // flag clears.
  Step();
  EXPECT_FLOAT_EQ(drawers[0]->offset[1], kDrawerOut);
  EXPECT_EQ(c_->drawersMoving, 0) << "stopped at its end";
  EXPECT_NEAR(drawers[1]->magic.rigid.dyn.qobj.position.y, restY + kDrawerOut, 1e-3) << "both move together";
  Use(-1);
  Step();
  EXPECT_FLOAT_EQ(drawers[0]->offset[1], kDrawerOut) << "no trigger changes no motion";
  Use(1);
  // Closing is slower than opening: the way that took 12 ticks out takes 18 back, so after 17 a
  // rest must remain.
  Step(17);
  EXPECT_GT(drawers[0]->offset[1], 0.0f);
  Step();
  EXPECT_FLOAT_EQ(drawers[0]->offset[1], 0.0f) << "back in after 18 ticks";
  EXPECT_NEAR(drawers[0]->magic.rigid.dyn.qobj.position.y, restY, 1e-3);
}

TEST_F(CabinetTest, ClosingHalfOutComesBackAndABrokenOffSearchSnapsShut) {
  const std::vector<Drawer*> drawers = Drawers();
  ASSERT_FALSE(drawers.empty());
  Use(0);
  Step(6);
  Use(1);
  Step();
  // Six steps out and one back: closing starts from where the drawer is, not from its outer end.
  EXPECT_FLOAT_EQ(drawers[0]->offset[1], 6 * kDrawerOpenStep - kDrawerCloseStep);
  Use(0);
  Step(2);
  // The drawers are now eight opening steps less one closing step out, far more than one closing
  // step, so reaching exactly 0 in a single tick can only be a snap.
  Cabinet_CloseDrawer(T());
  Step();
  for (Drawer* d : drawers) EXPECT_EQ(d->offset[1], 0.0f);
  EXPECT_EQ(c_->drawersMoving, 0);
}

TEST_F(CabinetTest, ItIsInUseForThreeTicksAfterAUseAndStaysOfferedWhenSearched) {
  Step();
  Use(-1);
  EXPECT_EQ(Read("Cabinet_40.isInUse"), 1);
  // Two ticks after the use the byte still reads 1; the third tick clears it.
  Step(2);
  EXPECT_EQ(Read("Cabinet_40.isInUse"), 1);
  EXPECT_EQ(Read("Cabinet_40.isLastInUse"), 1);
  Step();
  EXPECT_EQ(Read("Cabinet_40.isInUse"), 0);
  EXPECT_EQ(Cabinet_GetSearchTime(T()), 3.5f);
  Cabinet_SetSearched(T());
  EXPECT_EQ(Read("Cabinet_40.isSearched"), 1);
  // The use point: the model's point 0 at (3686.4, 0, 4096) from the cabinet's place.
  Mat3 m;
  Vec3d u;
  Cabinet_GetUseTransform(T(), &m, &u);
  EXPECT_NEAR(u.x, 8192.0 + 3686.4, 1e-2);
  EXPECT_NEAR(u.z, 4096.0, 1e-3);
  UseOffer o = OfferFrom(Vec3d{u.x, u.y + 4096.0, u.z});
  // Entries 0 and 4 are the first two diagonal elements of the 3 by 3 matrix; negating both is a
  // half turn about z, which makes the user face the cabinet.
  o.query.orientation[0] = o.query.orientation[4] = -1.0f;  // looking back along -y
  QTask_Call(T(), GameEvent_UseOffer(), &o);
  EXPECT_EQ(o.query.candidate, T()) << "a searched cabinet is still offered";
  EXPECT_EQ(Human_GetUseAction(T()), UseAction_Cabinet);
}

}  // namespace
