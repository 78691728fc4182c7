// The game's collision filter, which the program hands to the floor probe: it passes the
// prober itself through even though the probe's record starts as a hit.
#include <gtest/gtest.h>

#include <memory>

#include "core/file.h"
#include "core/memory.h"
#include "core/resource.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "game/game.h"
#include "platform/localfile.h"
#include "world/trace.h"
#include "tests/support/fatal.h"
#include "tests/support/workdir.h"

namespace {

TEST(ProbeFilterTest, TheGamesCollisionFilterReachesTheProbeAndLeavesTheProberOut) {
  auto work = std::make_unique<WorkDir>("tolvar-probefilter");
  ErrorCatcher catcher;
  Mem_Init();
  FS_Init();
  LocalDevice_Register();
  Resource_Init();
  Script_Init();
  QTask_Init();
  Game_DefineType();
  QTask* self = reinterpret_cast<QTask*>(0x10);
  QTask* other = reinterpret_cast<QTask*>(0x20);
  // The probe's own record: a hit unless the handler says otherwise.
  const struct {
    QTask* asked;
    u8 answer;
  } cases[] = {{self, 0}, {other, 1}};
  for (const auto& c : cases) {
    TraceFilterRecord probe{1, self};
    Game_CollisionFilterHitUnlessSelf(c.asked, &probe);
    EXPECT_EQ(probe.answer, c.answer);
  }
  Game_UndefineType();
  QTask_Shutdown();
  Script_Shutdown();
  Resource_Shutdown();
  LocalDevice_Unregister();
  FS_Shutdown();
  Mem_Shutdown();
}

}  // namespace
