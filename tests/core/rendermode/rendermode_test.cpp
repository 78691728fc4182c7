/*
 * Tests the tables of render modes and methods and the dispatch record that calls go through.
 * Modes and methods are created by name and known by id, functions are bound to a pair of the two,
 * and switching to a mode makes its bindings the ones RenderMethod_Get and RenderMethod_Call use.
 * All of this state is global, so the fixture sets it up anew for each test, and the bound
 * functions leave a log that shows which of them ran.
 */
#include "core/rendermode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fatal.h"

namespace {

std::vector<std::string> g_calls;

// Each Tag makes a separate function, recognisable by its log entry and its result: Record<1>
// given a pointer to 7 logs "B:7" and returns 11. A null argument is logged as -1.
template <int Tag>
u32 Record(void* argument) {
  g_calls.push_back(std::string(1, char('A' + Tag)) + ":" +
                    std::to_string(argument ? *static_cast<int*>(argument) : -1));
  return 10 + Tag;
}

class RenderModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before any creation: the tests count on ids starting at 0, no active mode and an
    // empty stack.
    RenderMode_Init();
    g_calls.clear();
  }
  ErrorCatcher errors_;
};

TEST_F(RenderModeTest, ModesAndMethodsTakeTheLowestFreeIdAndSameNamesGetTwoIds) {
  EXPECT_EQ(RenderMode_GetActive(), kRenderModeNone);
  EXPECT_EQ(RenderMode_Create("A"), 0);
  EXPECT_EQ(RenderMode_Create("B"), 1);
  EXPECT_EQ(RenderMode_Create("C"), 2);
  RenderMode_Free(1);
  EXPECT_EQ(RenderMode_GetName(1), nullptr);
  EXPECT_EQ(RenderMode_Create("D"), 1);
  EXPECT_STREQ(RenderMode_GetName(1), "D");

  i32 a = Method_Create("DrawRigidMesh");
  i32 b = Method_Create("DrawRigidMesh");
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  Method_Free(a);
  EXPECT_EQ(Method_GetName(a), nullptr);
  // The freed id 0 is handed out again, while the other method of the same name keeps id 1 and its
  // name.
  EXPECT_EQ(Method_Create("X"), 0);
  EXPECT_STREQ(Method_GetName(1), "DrawRigidMesh");
}

TEST_F(RenderModeTest, FullTablesAreFatal) {
  for (int i = 0; i < kRenderModeMax; ++i) RenderMode_Create("m");
  // With 8 modes the ids run from 0 to 7, so the ninth creation has no free entry.
  EXPECT_EQ(CatchFatal([] { RenderMode_Create("Ninth"); }),
            "RenderMode: Failed to create new rendermode 'Ninth'");
  for (int i = 0; i < kRenderMethodMax; ++i) EXPECT_EQ(Method_Create("f"), i);
  EXPECT_EQ(CatchFatal([] { Method_Create("Extra"); }),
            "RenderMode: Failed to create new method 'Extra'");
}

TEST_F(RenderModeTest, ActivationCopiesTheRecordOnceAndLaterBindingsWaitForTheNextActivation) {
  i32 a = RenderMode_Create("A");
  i32 b = RenderMode_Create("B");
  i32 m = Method_Create("M");
  i32 late = Method_Create("Late");
  RenderMode_SetMethod(a, m, Record<0>);
  RenderMode_SetMethod(b, m, Record<1>);
  EXPECT_EQ(RenderMethod_Get(m), nullptr);

  RenderMode_Activate(a);
  EXPECT_EQ(RenderMode_GetActive(), a);
  EXPECT_STREQ(g_RenderDispatch.name, "A");
  int arg = 5;
  u32 result = 0;
  EXPECT_TRUE(RenderMethod_Call(m, &arg, &result));
  EXPECT_EQ(result, 10u);

  // Bound after activation: activating A again changes nothing; only a switch brings it in.
  RenderMode_SetMethod(a, late, Record<0>);
  RenderMode_Activate(a);
  EXPECT_FALSE(RenderMethod_Call(late, &arg));
  RenderMode_Activate(b);
  RenderMode_Activate(a);
  EXPECT_TRUE(RenderMethod_Call(late, &arg));

  // Deactivation keeps the table's contents; ids of -1 or beyond the table are never bound.
  RenderMode_Deactivate();
  EXPECT_EQ(RenderMode_GetActive(), kRenderModeNone);
  EXPECT_EQ(RenderMethod_Get(m), Record<0>);
  EXPECT_FALSE(RenderMethod_Call(kRenderMethodNone, &arg));
  EXPECT_FALSE(RenderMethod_Call(kRenderMethodMax, &arg));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"A:5", "A:5"}));
}

TEST_F(RenderModeTest, CallMethodUsesTheNamedModeWhateverIsActive) {
  i32 a = RenderMode_Create("A");
  i32 b = RenderMode_Create("B");
  i32 m = Method_Create("DeAllocTexture");
  RenderMode_SetMethod(a, m, Record<0>);
  RenderMode_SetMethod(b, m, Record<1>);
  RenderMode_Activate(a);
  int arg = 7;
  // Mode a is active, yet the function bound to b runs: 10 + 1 = 11.
  EXPECT_EQ(RenderMode_CallMethod(b, m, &arg), 11u);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"B:7"}));
  // A mode without the method, or an id outside the tables, has nothing to call.
  EXPECT_EQ(RenderMode_CallMethod(b, Method_Create("Unbound"), &arg), 0u);
  EXPECT_EQ(RenderMode_CallMethod(-1, m, &arg), 0u);
  EXPECT_EQ(RenderMode_CallMethod(kRenderModeMax, m, &arg), 0u);
  // The log still holds only the entry from b, so none of the three calls above reached a
  // function.
  EXPECT_EQ(g_calls.size(), 1u);
  // Binding is stricter than calling: an id outside the tables is fatal here, where the calls
  // above return 0.
  EXPECT_EQ(CatchFatal([&] { RenderMode_SetMethod(kRenderModeMax, m, Record<0>); }),
            "RenderMode: SetMethod: invalid render mode 8");
  EXPECT_EQ(CatchFatal([&] { RenderMode_SetMethod(a, -1, Record<0>); }),
            "RenderMode: SetMethod: invalid method -1");
}

TEST_F(RenderModeTest, PushAndPopRestoreTheModeAndItsFunctions) {
  i32 a = RenderMode_Create("A");
  i32 b = RenderMode_Create("B");
  i32 m = Method_Create("M");
  RenderMode_SetMethod(a, m, Record<0>);
  RenderMode_SetMethod(b, m, Record<1>);

  RenderMode_Activate(a);
  RenderMode_Push(b);
  EXPECT_EQ(RenderMode_GetActive(), b);
  EXPECT_EQ(RenderMethod_Get(m), Record<1>);
  EXPECT_EQ(RenderMode_GetStackDepth(), 1);
  // Pop returns the mode it goes back to, not the one it leaves.
  EXPECT_EQ(RenderMode_Pop(), a);
  EXPECT_EQ(RenderMode_GetActive(), a);
  EXPECT_EQ(RenderMethod_Get(m), Record<0>);
  EXPECT_EQ(RenderMode_GetStackDepth(), 0);

  // From no mode: the pop leaves no mode active without activating anything.
  RenderMode_Deactivate();
  RenderMode_Push(b);
  EXPECT_EQ(RenderMode_Pop(), kRenderModeNone);
  EXPECT_EQ(RenderMode_GetActive(), kRenderModeNone);
  EXPECT_EQ(RenderMode_GetStackDepth(), 0);

  // Nested pushes unwind in order.
  RenderMode_Activate(a);
  RenderMode_Push(b);
  RenderMode_Push(a);
  EXPECT_EQ(RenderMode_Pop(), b);
  EXPECT_EQ(RenderMode_Pop(), a);
}

TEST_F(RenderModeTest, StackOverflowAndUnderflowAreFatal) {
  i32 a = RenderMode_Create("A");
  EXPECT_EQ(CatchFatal([] { RenderMode_Pop(); }), "RenderMode: Mode stack underflow");
  for (int i = 0; i < kRenderModeStackSize; ++i) RenderMode_Push(a);
  EXPECT_EQ(CatchFatal([&] { RenderMode_Push(a); }), "RenderMode: Mode stack overflow");
  // The first push saved no mode and the later ones saved a. The refused push must leave the stack
  // as it was, or these pops would not end with no mode active.
  for (int i = 0; i < kRenderModeStackSize; ++i) RenderMode_Pop();
  EXPECT_EQ(RenderMode_GetActive(), kRenderModeNone);
}

TEST_F(RenderModeTest, ForEachVisitsModesInUseInIdOrder) {
  RenderMode_Create("Direct3D");
  RenderMode_Create("Gone");
  RenderMode_Create("OffscreenBuffer");
  // Freeing leaves a hole at id 1, which the walk must pass over without renumbering
  // OffscreenBuffer.
  RenderMode_Free(1);
  std::vector<std::string> seen;
  RenderMode_ForEach(
      [](const RenderModeInfo* info, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back(std::to_string(info->id) + " " +
                                                                info->name);
      },
      &seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"0 Direct3D", "2 OffscreenBuffer"}));
}

}  // namespace
