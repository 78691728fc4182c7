// Input ports and button states, fed by the real keyboard, mouse and joypad modules from
// injected SDL events, headless.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "core/memory.h"
#include "core/task.h"
#include "platform/host/input.h"
#include "platform/input/inputport.h"
#include "platform/input/joypad.h"
#include "platform/input/keyboard.h"
#include "platform/input/mouse.h"
#include "platform/settings.h"
#include "platform/winproc.h"
#include "tests/platform/input/input_fixture.h"
#include "tests/support/fatal.h"

namespace {

// Runs input ports end to end: SDL events go into the queue, a tick lets the device modules take
// them in, and the port's state is compared with worked-out values. A port turns its bindings into
// a bit mask, lets some of the bits drive axes that ramp and decay, and adds an analog source on
// top. Later tests drive the button-state bookkeeping alone and sample a port through the task
// system. The modules keep global state, so tests that use them start them afresh and shut them
// down in reverse. The dummy video driver is chosen in a static initialiser, before a test starts
// SDL.
const bool kHeadless = (setenv("SDL_VIDEODRIVER", "dummy", 1), true);

constexpr u32 kKeyboard = InputPortDevice_Keyboard, kJoypad = InputPortDevice_Joypad, kMouse = InputPortDevice_Mouse;

// Device modules start before the ports and stop after them, so a port never outlives the devices
// it reads.
class InputPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kHeadless);
    App_ResetSettings();
    App_ClearWinProcs();
    Keyboard_Init();
    Mouse_Init();
    Joypad_Init();
    InputPort_Init();
  }
  void TearDown() override {
    InputPort_Shutdown();
    Joypad_Shutdown();
    Mouse_Shutdown();
    Keyboard_Shutdown();
    // A key press left in the queue would reach the next test as fresh input.
    DropQueuedEvents();
    EXPECT_EQ(HostInput_GetLiveCount(), 0u);
  }
  // Port 0 with the bindings, the source and the same tuning on every axis.
  void Configure(u32 source, f32 limit, f32 accelerate, f32 decay) {
    // The twelve trailing numbers are limit, accelerate and decay for axes 0 to 3 in turn.
    InputPort_Configure(0, (u32)bindings.size(), bindings.data(), source, limit, accelerate, decay, limit,
                        accelerate, decay, limit, accelerate, decay, limit, accelerate, decay);
    // Configuring does not enable a port, and ports start disabled, so without this line a tick
    // would skip it.
    InputPort_GetPort(0)->enabled = 1;
  }
  void Tick() { InputPort_Tick(nullptr, nullptr); }
  const InputPortState& S() { return InputPort_GetPort(0)->state; }
  // The key-driven part alone; the state's x to w also hold what the analog source added.
  f32 Axis(int a) { return InputPort_GetPort(0)->axis[a]; }

  ErrorCatcher errors;
  // Each entry holds port bits, device and code. The codes are PC scan codes, not SDL's numbering:
  // A is 0x1E here but 4 in SDL. Tests that replace the list must do so before calling Configure.
  std::vector<InputBinding> bindings = {
      {0x10, kKeyboard, 0x1E},  // A: axis 0 towards its negative limit
      {0x20, kKeyboard, 0x20},  // D: axis 0 towards its positive limit
      {0x40, kKeyboard, 0x11},  // W
      {0x80, kKeyboard, 0x1F},  // S
  };
};

TEST_F(InputPortTest, KeyDrivenAxisAcceleratesToItsLimitAndDecaysToExactlyZero) {
  Configure(0, 0.1f, 0.036666665f, 0.036666665f);
  PushKey(SDL_SCANCODE_D, true);
  // The third step would reach 0.11 and is cut to the limit of 0.1.
  const f32 up[] = {0.036666665f, 0.07333333f, 0.1f, 0.1f};
  for (f32 want : up) {
    Tick();
    EXPECT_FLOAT_EQ(S().x, want);
  }
  EXPECT_EQ(Axis(0), 0.1f) << "stops at the limit";
  PushKey(SDL_SCANCODE_D, false);
  f32 last = S().x;
  // Decay runs 0.1, 0.0633, 0.0267. What is left is then smaller than one step, so the next tick
  // must land on 0 and not swing to -0.01.
  for (int i = 0; i < 2; ++i) {
    Tick();
    EXPECT_NEAR(last - S().x, 0.036666665f, 1e-6f);
    last = S().x;
  }
  Tick();
  EXPECT_EQ(S().x, 0.0f);
  EXPECT_EQ(Axis(0), 0.0f);
  Tick();
  EXPECT_EQ(Axis(0), 0.0f);
  // Axis 1 the same way with its own bits.
  PushKey(SDL_SCANCODE_W, true);
  Tick();
  EXPECT_FLOAT_EQ(S().y, -0.036666665f);
  EXPECT_EQ(S().x, 0.0f);
}

TEST_F(InputPortTest, ReversingGoesThroughZeroWithoutADecayStep) {
  // Acceleration and decay differ so that the two can be told apart: the first reversed step gives
  // 0.06, where an added decay step would give 0.05.
  Configure(0, 0.1f, 0.04f, 0.01f);
  PushKey(SDL_SCANCODE_D, true);
  for (int i = 0; i < 3; ++i) Tick();
  ASSERT_FLOAT_EQ(Axis(0), 0.1f);
  PushKey(SDL_SCANCODE_D, false);
  PushKey(SDL_SCANCODE_A, true);
  const f32 down[] = {0.06f, 0.02f, -0.02f, -0.06f, -0.1f, -0.1f};
  for (f32 want : down) {
    Tick();
    EXPECT_NEAR(Axis(0), want, 1e-6f);
  }
  // Both bits: the negative one wins.
  PushKey(SDL_SCANCODE_D, true);
  Tick();
  EXPECT_NEAR(Axis(0), -0.1f, 1e-6f);
}

TEST_F(InputPortTest, AnalogSourcesAddToTheAxesAndAreClamped) {
  // Acceleration equals the limit, so a held key adds its full 0.1 from the first tick.
  Configure(kMouse, 0.1f, 0.1f, 0.1f);
  Tick();  // the mouse is acquired by its first update
  PushKey(SDL_SCANCODE_D, true);
  PushMotion(510, -510);  // 2.0 and -2.0
  Tick();
  // 510 counts at 255 to the unit give 2.0, and 2.1 with the key, clamped to 1.0.
  EXPECT_EQ(S().x, 1.0f);
  EXPECT_EQ(S().y, -1.0f);
  EXPECT_EQ(S().z, 0.0f);
  PushMotion(-51, 0);  // -0.2 plus the key-driven 0.1
  // The result shows that motion lasts for one tick only and that the clamped sum is not fed back
  // into the key-driven axis.
  Tick();
  EXPECT_NEAR(S().x, -0.1f, 1e-6f);
  // No source: the device motion is not read into the port.
  Configure(0, 0.1f, 0.1f, 0.1f);
  PushMotion(255, 255);
  Tick();
  // Configure set the axis back to 0 and D is still held, so one tick gives 0.1. Had the motion
  // been added, x would be clamped at 1.0.
  EXPECT_FLOAT_EQ(S().x, 0.1f);
  EXPECT_EQ(S().y, 0.0f);
}

TEST_F(InputPortTest, JoypadSourceAndBindingsReadTheJoypadOfThePort) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
  {
    // The inner scope detaches the pad before the joystick subsystem is released below.
    VirtualJoystick pad(6, 8, 0);
    ASSERT_GE(pad.index, 0);
    // The fixture started the module before this pad existed, and joypads are enumerated in
    // Joypad_Init, so it has to start again.
    Joypad_Shutdown();
    Joypad_Init();
    ASSERT_EQ(Joypad_GetCount(), 1);
    // The low four joypad bits are stick directions, so button 0 is bit 4.
    bindings = {{0x100, kJoypad, 1u << 4}, {0x200, kJoypad, JoypadButton_Left}};
    Configure(kJoypad, 0.1f, 0.1f, 0.1f);
    pad.Axis(0, -32768);
    pad.Axis(1, 16384);
    pad.Axis(5, -32768);
    pad.Button(0, true);
    Tick();
    EXPECT_EQ(S().current, 0x300u);
    EXPECT_FLOAT_EQ(S().x, -1.0f);
    EXPECT_FLOAT_EQ(S().y, 0.5f);
    // The z-rotation is split by sign: its negative half arrives in z and its positive half in w,
    // both as values from 0 to 1.
    EXPECT_FLOAT_EQ(S().z, 1.0f);
    EXPECT_FLOAT_EQ(S().w, 0.0f);
    pad.Axis(5, 32767);
    Tick();
    EXPECT_EQ(S().z, 0.0f);
    EXPECT_FLOAT_EQ(S().w, 1.0f);
    // Port 1 reads joypad 1, which does not exist.
    InputPort_Configure(1, (u32)bindings.size(), bindings.data(), kJoypad, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    InputPort_GetPort(1)->enabled = 1;
    Tick();
    EXPECT_EQ(InputPort_GetPort(1)->state.current, 0u);
    EXPECT_EQ(InputPort_GetPort(1)->state.x, 0.0f);
    Joypad_Shutdown();
  }
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}

TEST_F(InputPortTest, BindingsWithoutBitsDoNothingAndBindingsWithTheSameBitsAreAlternatives) {
  bindings = {{0, kKeyboard, 0x2E},  // C
              {0x100, kKeyboard, 0x39},  // space
              {0x100, kMouse, 0x1},      // first button
              {0x400, kKeyboard, 300},   // no key code: never down
              {0x800, 7, 0x1}};          // no device
  Configure(0, 0, 0, 0);
  PushKey(SDL_SCANCODE_C, true);
  Tick();
  EXPECT_EQ(S().current, 0u);
  PushKey(SDL_SCANCODE_SPACE, true);
  Tick();
  EXPECT_EQ(S().current, 0x100u);
  // The key goes up and the mouse button goes down within one tick, so the shared bit stays set
  // without a gap.
  PushKey(SDL_SCANCODE_SPACE, false);
  PushButton(SDL_BUTTON_LEFT, true);
  Tick();
  EXPECT_EQ(S().current, 0x100u);
  PushButton(SDL_BUTTON_LEFT, false);
  Tick();
  EXPECT_EQ(S().current, 0u);
}

TEST_F(InputPortTest, NewlyPressedBitsAndHoldCounters) {
  bindings = {{0x100, kKeyboard, 0x39}, {0x1, kKeyboard, 0x1C}};
  Configure(0, 0, 0, 0);
  PushKey(SDL_SCANCODE_SPACE, true);
  Tick();
  EXPECT_EQ(S().pressed, 0x100u);
  // The index into held is the bit number: 0x100 is bit 8, and Return's 0x1 is bit 0.
  EXPECT_EQ(S().held[8], 1);
  PushKey(SDL_SCANCODE_RETURN, true);
  Tick();
  // Only bits that were clear on the tick before count as pressed, so the held space key drops
  // out.
  EXPECT_EQ(S().pressed, 0x1u);
  EXPECT_EQ(S().previous, 0x100u);
  EXPECT_EQ(S().current, 0x101u);
  EXPECT_EQ(S().held[8], 2);
  EXPECT_EQ(S().held[0], 1);
  Tick();
  EXPECT_EQ(S().pressed, 0u);
  EXPECT_EQ(S().held[8], 3);
  // The counter is 16 bits wide.
  InputPort_GetPort(0)->state.held[8] = 65535;
  Tick();
  EXPECT_EQ(S().held[8], 0);
  Tick();
  EXPECT_EQ(S().held[8], 1);
  PushKey(SDL_SCANCODE_SPACE, false);
  Tick();
  EXPECT_EQ(S().held[8], 0);
  // Return has been down for five ticks, counted from the second one.
  EXPECT_EQ(S().held[0], 5);
}

TEST_F(InputPortTest, ConfigureResetsTheKeyDrivenAxesAndLeavesThePortAsEnabledAsItWas) {
  PushKey(SDL_SCANCODE_D, true);
  PushKey(SDL_SCANCODE_S, true);
  Configure(0, 0.5f, 0.1f, 0.1f);
  Tick();
  Tick();
  ASSERT_FLOAT_EQ(Axis(0), 0.2f);
  InputPort_GetPort(0)->axis[3] = 0.25f;
  InputPort_GetPort(0)->enabled = 0;
  // Called directly because the fixture's Configure would enable the port again.
  InputPort_Configure(0, (u32)bindings.size(), bindings.data(), 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
  EXPECT_EQ(InputPort_GetPort(0)->enabled, 0u);
  EXPECT_EQ(Axis(0), 0.0f);
  EXPECT_EQ(Axis(1), 0.0f);
  EXPECT_EQ(Axis(3), 0.25f) << "axis 3 is not reset";
  EXPECT_EQ(S().function, InputPort_ComputeState);
  // A disabled port is not updated.
  Tick();
  // The earlier ticks had set 0xA0, so configuring cleared the old bits as well.
  EXPECT_EQ(S().current, 0u);
  InputPort_GetPort(0)->enabled = 1;
  Tick();
  EXPECT_EQ(S().current, 0xA0u);
  // Axis 3 feeds w, and its decay of 1 per tick has not touched the 0.25: no key bits work on this
  // axis.
  EXPECT_EQ(S().w, 0.25f);
  EXPECT_EQ(CatchFatal([] { InputPort_Configure(4, 0, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }),
            "InputPort_Configure: port 4 out of range");
}

// An update keeps the old bits as previous, calls the function to fill in the new ones, then
// derives pressed and held from the two. Bit 31 is used to cover the top of the mask.
TEST(ButtonState, UpdateCallsTheInputFunctionWithItsParameter) {
  InputPortState s;
  ButtonState_Init(&s, [](InputPortState* st, void* param) {
    st->current = *static_cast<u32*>(param);
    st->x = 0.5f;
  });
  u32 bits = 0x80000001u;
  ButtonState_Update(&s, &bits);
  EXPECT_EQ(s.current, 0x80000001u);
  EXPECT_EQ(s.pressed, 0x80000001u);
  EXPECT_EQ(s.held[31], 1);
  EXPECT_EQ(s.x, 0.5f);
  bits = 0x2;
  ButtonState_Update(&s, &bits);
  EXPECT_EQ(s.previous, 0x80000001u);
  EXPECT_EQ(s.pressed, 0x2u);
  EXPECT_EQ(s.held[31], 0);
  // Without a function the bits stay as they are.
  ButtonState_Init(&s, nullptr);
  s.current = 0x4;
  ButtonState_Update(&s, nullptr);
  // The kept bits become previous as well, so nothing is newly pressed, yet the hold counter still
  // advances.
  EXPECT_EQ(s.previous, 0x4u);
  EXPECT_EQ(s.pressed, 0u);
  EXPECT_EQ(s.held[2], 1);
}

// Does by hand what the fixture does, plus memory, tasks and the button-state event, and reaches
// the port through a task event instead of a direct tick.
TEST(InputPortTask, SamplesTheDevicesOnItsTick) {
  ASSERT_TRUE(kHeadless);
  ErrorCatcher errors;
  App_ResetSettings();
  App_ClearWinProcs();
  Mem_Init();
  Keyboard_Init();
  Mouse_Init();
  Joypad_Init();
  QTask_Init();
  ButtonState_InitEvent();
  const int event = ButtonState_GetEvent();
  EXPECT_GE(event, 32);
  EXPECT_TRUE(QTaskEvent_IsInUse(event));
  InputPort_Init();
  EXPECT_EQ(InputPort_GetPort(0)->enabled, 0u);

  QTask* root = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  QTask* port = InputPort_Create(root);
  EXPECT_EQ(port->type, InputPort_GetTypeId());
  InputBinding fire[] = {{0x100, kKeyboard, 0x1D}};
  InputPort_Configure(0, 1, fire, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  InputPort_GetPort(0)->enabled = 1;
  PushKey(SDL_SCANCODE_LCTRL, true);
  // The port task is a child of root, so the run event reaches it, and its handler refreshes the
  // devices before reading the bindings: the keyboard state below changes too.
  QTask_SendEventToChildren(root, QTaskEvent_Run, nullptr);
  EXPECT_EQ(InputPort_GetPort(0)->state.current, 0x100u);
  EXPECT_EQ(Keyboard_GetState().key[0x1D], 0x80);

  // The task tree goes first, while the port, task and memory modules it depends on are still
  // running.
  QTask_Delete(root);
  InputPort_Shutdown();
  ButtonState_FreeEvent();
  EXPECT_FALSE(QTaskEvent_IsInUse(event));
  QTask_Shutdown();
  Joypad_Shutdown();
  Mouse_Shutdown();
  Keyboard_Shutdown();
  Mem_Shutdown();
  DropQueuedEvents();
  EXPECT_TRUE(errors.Warnings().empty());
}

}  // namespace
