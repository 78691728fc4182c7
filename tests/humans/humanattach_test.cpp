// Attachments: a bullet knocks one off its bone as a falling object that the bullet throws, and
// the attachment is gone at its next tick.
#include "humans/humanattach.h"

#include <gtest/gtest.h>

#include <string>

#include "game/hitrecord.h"
#include "tests/humans/eye_fixture.h"

namespace {

struct Spawned {
  std::string model;
  Vec3d position;
};
Spawned g_spawned;
QTask* g_falling = nullptr;
u16 g_fallingType = kQTaskTypeUndefined;

class AttachTest : public EyeTest {
 protected:
  void SetUp() override {
    EyeTest::SetUp();
    HumanAttach_Init();
    g_spawned = Spawned{};
    g_fallingType = QTaskType_Define("Falling", sizeof(QTask), QTask_GetBaseType(), 0);
    HumanAttach_SetSpawnFunction([](const char* model, const Vec3d* position, const Mat3*) {
      g_spawned.model = model;
      g_spawned.position = *position;
      g_falling = QTask_New(nullptr, g_fallingType, nullptr);
      return g_falling;
    });
  }
  void TearDown() override {
    if (g_falling) QTask_Delete(g_falling);
    g_falling = nullptr;
    HumanAttach_Shutdown();
    QTaskType_Undefine(g_fallingType);
    EyeTest::TearDown();
  }
};

TEST_F(AttachTest, AShotCapFallsAndIsGoneAtItsNextTick) {
  QTask* cap = QTask_New(nullptr, HumanAttach_GetTypeId(), nullptr);
  auto* a = reinterpret_cast<HumanAttach*>(cap);
  EXPECT_EQ(a->shotOff, 0);
  std::snprintf(a->attached.model, sizeof a->attached.model, "cap_1");
  a->attached.rigid.dyn.qobj.position = {1, 2, 3};
  QTaskHandle alive = QTaskHandle_New(cap);
  QTask_Call(cap, QTaskEvent_Run, nullptr);
  EXPECT_NE(QTaskHandle_Get(alive), nullptr);  // not shot: it stays

  TraceResult r{};
  HitRecord hit{&r, 0.5f, {0, 4096, 0}, nullptr, nullptr, nullptr};
  HumanAttach_OnBulletHit(cap, &hit);
  HumanAttach_OnBulletHit(cap, &hit);  // a second bullet of the tick makes no second cap
  EXPECT_EQ(g_spawned.model, "cap_1");
  EXPECT_DOUBLE_EQ(g_spawned.position.z, 3);
  EXPECT_EQ(a->shotOff, 1);
  QTask_Call(cap, QTaskEvent_Run, nullptr);
  EXPECT_EQ(QTaskHandle_Get(alive), nullptr);
  QTaskHandle_Release(alive);
}

}  // namespace
