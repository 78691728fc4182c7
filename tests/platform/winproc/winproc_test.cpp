// The window procedure and its callback chain.
#include "platform/winproc.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/host/system.h"
#include "platform/settings.h"
#include "tests/support/fatal.h"

namespace {

// Each callback appends its letter, so the string records both which callbacks ran and in what
// order.
std::string g_order;
HostResult CbA(HostWindow*, u32, HostWParam, HostLParam) { return g_order += 'A', 1; }
// The comma expression appends the letter and then returns the value on its right; this is the
// callback whose 0 ends the chain.
HostResult CbB(HostWindow*, u32, HostWParam, HostLParam) { return g_order += 'B', 0; }
HostResult CbC(HostWindow*, u32, HostWParam, HostLParam) { return g_order += 'C', 1; }
HostResult CbRemoveSelf(HostWindow*, u32, HostWParam, HostLParam);
HostResult CbRemoveSelf(HostWindow*, u32, HostWParam, HostLParam) {
  g_order += 'R';
  // The entry is removed while the window procedure is still walking the chain.
  App_RemoveWinProc(CbRemoveSelf);
  return 1;
}

class ChainTest : public ::testing::Test {
 protected:
  // The chain, the running flag and the message queue are shared by all tests. Running must be
  // true, or no callback would be called.
  void SetUp() override {
    App_ClearWinProcs();
    App_SetRunning(true);
    g_order.clear();
    HostWindow_ClearQueue();
  }
  void TearDown() override {
    App_ClearWinProcs();
    App_SetRunning(false);
    HostWindow_ClearQueue();
  }
  ErrorCatcher errors;
};

TEST_F(ChainTest, CallbacksRunInOrderAndAZeroResultStopsTheMessage) {
  App_AddWinProc(CbA);
  App_AddWinProc(CbB);
  App_AddWinProc(CbC);
  EXPECT_EQ(App_WndProc(nullptr, HostMsg_KeyDown, 'X', 0), 0);
  EXPECT_EQ(g_order, "AB");
  App_RemoveWinProc(CbB);
  g_order.clear();
  App_WndProc(nullptr, HostMsg_KeyDown, 'X', 0);
  EXPECT_EQ(g_order, "AC");
  // Not running: the chain is skipped.
  App_SetRunning(false);
  g_order.clear();
  App_WndProc(nullptr, HostMsg_KeyDown, 'X', 0);
  EXPECT_EQ(g_order, "");
}

TEST_F(ChainTest, ACallbackMayRemoveItself) {
  App_AddWinProc(CbRemoveSelf);
  App_AddWinProc(CbA);
  App_WndProc(nullptr, HostMsg_Char, 'x', 0);
  App_WndProc(nullptr, HostMsg_Char, 'x', 0);
  // The first message gives "RA" and the second only "A": removal during the walk must not skip
  // the callback that follows.
  EXPECT_EQ(g_order, "RAA");
}

TEST_F(ChainTest, FullChainAndUnknownCallbackAreFatal) {
  // The same callback may be registered repeatedly, so one function is enough to fill the chain.
  for (int i = 0; i < kAppWinProcSlots; ++i) App_AddWinProc(CbA);
  EXPECT_EQ(CatchFatal([] { App_AddWinProc(CbC); }), "Failed to register WinProc callback.");
  App_ClearWinProcs();
  App_AddWinProc(CbA);
  EXPECT_EQ(CatchFatal([] { App_RemoveWinProc(CbB); }), "Unable to remove WinProc callback");
  // A freed entry is taken again.
  App_RemoveWinProc(CbA);
  // Filling every slot works only if the removal gave its slot back; otherwise the last addition
  // would be fatal.
  for (int i = 0; i < kAppWinProcSlots; ++i) App_AddWinProc(CbC);
}

TEST_F(ChainTest, AltF4PostsDestroyAndSystemKeysAreEaten) {
  HostMessage m;
  // F4 alone does nothing.
  EXPECT_EQ(App_WndProc(nullptr, HostMsg_SysKeyDown, HostKey_F4, 0), 0);
  EXPECT_FALSE(HostWindow_PeekMessage(&m, true));
  // Alt alone opens nothing (handled, result 0).
  EXPECT_EQ(App_WndProc(nullptr, HostMsg_SysKeyDown, HostKey_Alt, 0), 0);
  EXPECT_FALSE(HostWindow_PeekMessage(&m, true));
  EXPECT_EQ(App_WndProc(nullptr, HostMsg_SysKeyDown, HostKey_F4, 0), 0);
  // Passing true takes the message off the queue, which the final check for an empty queue relies
  // on.
  ASSERT_TRUE(HostWindow_PeekMessage(&m, true));
  EXPECT_EQ(m.message, HostMsg_Destroy);
  // After Alt is released F4 does nothing again.
  App_WndProc(nullptr, HostMsg_SysKeyUp, HostKey_Alt, 0);
  App_WndProc(nullptr, HostMsg_SysKeyDown, HostKey_F4, 0);
  EXPECT_FALSE(HostWindow_PeekMessage(&m, true));
}

int g_shutdowns = 0;
void CountShutdown() { ++g_shutdowns; }

TEST_F(ChainTest, DestroyStopsRunningShutsDownAndPostsQuit) {
  g_shutdowns = 0;
  App_SetShutdownFunction(CountShutdown);
  EXPECT_EQ(App_WndProc(nullptr, HostMsg_Destroy, 0, 0), 0);
  // The hook is cleared before the checks, so a failed assertion that leaves the test early cannot
  // leave it installed.
  App_SetShutdownFunction(nullptr);
  EXPECT_EQ(g_shutdowns, 1);
  EXPECT_FALSE(App_IsRunning());
  HostMessage m;
  ASSERT_TRUE(HostWindow_PeekMessage(&m, true));
  EXPECT_EQ(m.message, HostMsg_Quit);
}

TEST(Fpu, ChopModeCheck) {
  App_SetFpuChop();
  EXPECT_TRUE(App_IsFpuChop());
  // Ending in nearest rounding also keeps the chop mode from carrying over into later tests in the
  // same process.
  HostSys_SetRounding(HostRounding::Nearest);
  EXPECT_FALSE(App_IsFpuChop());
}

}  // namespace
