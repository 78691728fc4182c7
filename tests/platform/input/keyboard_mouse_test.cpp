// Keyboard and mouse over the host input layer, headless: device reads from injected SDL
// events, and the WinInput path through a real window's messages and the callback chain.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <string>

#include "platform/host/input.h"
#include "platform/host/window.h"
#include "platform/input/keyboard.h"
#include "platform/input/mouse.h"
#include "platform/settings.h"
#include "platform/winproc.h"
#include "tests/platform/input/input_fixture.h"
#include "tests/support/fatal.h"

namespace {

// The comma expression runs setenv while the file's statics are initialised, before a test body
// runs, and then yields true. The last argument replaces a value already in the environment.
const bool kHeadless = (setenv("SDL_VIDEODRIVER", "dummy", 1), true);

// Fixture for the device path: it makes no window and leaves WinInput alone, so events are pushed
// without a window id and show up only when Keyboard_Update or Mouse_Update reads the host device.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kHeadless);
    App_ResetSettings();
    App_ClearWinProcs();
    Keyboard_Init();
    Mouse_Init();
  }
  // Both modules shut down before the count, which would otherwise include their devices. Faults
  // and queued events live outside the fixture object, so leftovers would reach the next test.
  void TearDown() override {
    Mouse_Shutdown();
    Keyboard_Shutdown();
    HostInput_ClearFaults();
    DropQueuedEvents();
    EXPECT_EQ(HostInput_GetLiveCount(), 0u) << "every device and input object released";
  }
  // A table byte is 0x80 for a key that is down and 0 for one that is up. The index is the device
  // key code, not the SDL scancode.
  u8 Now(u8 code) { return Keyboard_GetState().key[code]; }
  u8 Before(u8 code) { return Keyboard_GetPreviousState().key[code]; }

  ErrorCatcher errors;
};

TEST_F(DeviceTest, KeysReachBothTablesByKeyCode) {
  EXPECT_TRUE(Keyboard_IsPresent());
  PushKey(SDL_SCANCODE_A, true);
  // An update keeps the last table as the previous one before it reads the device. So 0x80 now
  // with 0 before is a fresh press, and the reverse is a fresh release.
  Keyboard_Update();
  EXPECT_EQ(Now(0x1E), 0x80);
  EXPECT_EQ(Before(0x1E), 0);
  // Held across two ticks: down in both tables.
  Keyboard_Update();
  EXPECT_EQ(Now(0x1E), 0x80);
  EXPECT_EQ(Before(0x1E), 0x80);
  PushKey(SDL_SCANCODE_A, false);
  Keyboard_Update();
  EXPECT_EQ(Now(0x1E), 0);
  EXPECT_EQ(Before(0x1E), 0x80);

  // The device reads extended keys with 0x80 added.
  const struct {
    SDL_Scancode sc;
    u8 code;
  } keys[] = {{SDL_SCANCODE_LCTRL, 0x1D}, {SDL_SCANCODE_RCTRL, 0x9D}, {SDL_SCANCODE_HOME, 0xC7},
              {SDL_SCANCODE_KP_7, 0x47},  {SDL_SCANCODE_UP, 0xC8},    {SDL_SCANCODE_RALT, 0xB8},
              {SDL_SCANCODE_F1, 0x3B},    {SDL_SCANCODE_PAUSE, 0xC5}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x45}};
  for (const auto& k : keys) {
    SCOPED_TRACE(int(k.sc));
    PushKey(k.sc, true);
    Keyboard_Update();
    int down = 0;
    // Counting over the whole table catches a key that also sets its twin, say 0x1D together with
    // 0x9D for right Ctrl, and one left down by the pass before.
    for (int c = 0; c < 256; ++c) down += Now(u8(c)) ? 1 : 0;
    EXPECT_EQ(Now(k.code), 0x80);
    EXPECT_EQ(down, 1) << "exactly one byte set";
    PushKey(k.sc, false);
    Keyboard_Update();
  }
  EXPECT_EQ(HostInput_KeyCodeFromScancode(SDL_SCANCODE_UNKNOWN), 0);
  EXPECT_EQ(HostInput_KeyCodeFromScancode(-5), 0);
  EXPECT_EQ(HostInput_KeyCodeFromScancode(SDL_NUM_SCANCODES), 0);
}

TEST_F(DeviceTest, LostKeyboardReadsAllKeysUpUntilTheFocusComesBack) {
  PushKey(SDL_SCANCODE_W, true);
  Keyboard_Update();
  ASSERT_EQ(Now(0x11), 0x80);
  PushFocus(false);
  // Losing the focus clears the current table while the previous one still takes the last good
  // state, so W reads as released in this update instead of vanishing from both.
  Keyboard_Update();
  EXPECT_EQ(Now(0x11), 0);
  EXPECT_EQ(Before(0x11), 0x80);
  // Keys pressed elsewhere are not seen; the device is acquired again once the focus is back.
  PushKey(SDL_SCANCODE_W, true);
  Keyboard_Update();
  EXPECT_EQ(Now(0x11), 0);
  PushFocus(true);
  PushKey(SDL_SCANCODE_W, true);
  Keyboard_Update();
  EXPECT_EQ(Now(0x11), 0x80);
}

TEST_F(DeviceTest, KeyboardNotYetAcquiredKeepsBothTables) {
  Keyboard_Shutdown();
  // The count -1 keeps the acquire failing through Keyboard_Init and the first update, until
  // HostInput_ClearFaults; a positive count fails that many calls. S is still held when the fault
  // goes, so it then appears without a second push.
  HostInput_SetFault(HostInputOp::Acquire, HostInputDeviceKind::Keyboard, HostInputErr_OtherAppHasPrio, -1);
  Keyboard_Init();  // the acquire failing here is no error
  PushKey(SDL_SCANCODE_S, true);
  Keyboard_Update();
  EXPECT_EQ(Now(0x1F), 0);
  HostInput_ClearFaults();
  Keyboard_Update();
  EXPECT_EQ(Now(0x1F), 0x80);
  HostInput_SetFault(HostInputOp::GetState, HostInputDeviceKind::Keyboard, HostInputErr_InputLost, 1);
  Keyboard_Update();  // a second read after acquiring again succeeds
  EXPECT_EQ(Now(0x1F), 0x80);
}

TEST_F(DeviceTest, MouseMotionButtonsAndWheelFromTheDevice) {
  EXPECT_TRUE(Mouse_IsPresent());
  EXPECT_GT(Mouse_GetButtonCount(), 0u);
  Mouse_Update();  // acquires; motion starts from here
  // Motion adds up between updates and is divided by 255: x is (255 + 255) / 255 = 2 and y is -510
  // / 255 = -2. Left is bit 0x1, right 0x2, middle 0x4 and the second extra button 0x10.
  PushMotion(255, -510);
  PushMotion(255, 0);
  PushButton(SDL_BUTTON_LEFT, true);
  PushButton(SDL_BUTTON_MIDDLE, true);
  PushWheel(1);
  Mouse_Update();
  EXPECT_FLOAT_EQ(Mouse_GetState().x, 2.0f);
  EXPECT_FLOAT_EQ(Mouse_GetState().y, -2.0f);
  EXPECT_EQ(Mouse_GetState().buttons, 0x1u | 0x4u | MouseButton_WheelUp);
  // Motion is relative and the wheel bit lasts one update; held buttons stay.
  PushButton(SDL_BUTTON_RIGHT, true);
  // Two notches at once set just the direction bit, and the next update has it cleared. The
  // WinInput path instead spreads notches over successive updates.
  PushWheel(-2);
  Mouse_Update();
  EXPECT_EQ(Mouse_GetState().x, 0.0f);
  EXPECT_EQ(Mouse_GetState().buttons, 0x1u | 0x2u | 0x4u | MouseButton_WheelDown);
  PushButton(SDL_BUTTON_LEFT, false);
  PushButton(SDL_BUTTON_X2, true);
  Mouse_Update();
  EXPECT_EQ(Mouse_GetState().buttons, 0x2u | 0x4u | 0x10u);
}

TEST_F(DeviceTest, LostMouseKeepsItsLastStateAndAFailedReadAfterAcquiringIsFatal) {
  Mouse_Update();
  PushButton(SDL_BUTTON_LEFT, true);
  PushMotion(51, 0);
  Mouse_Update();
  ASSERT_EQ(Mouse_GetState().buttons, 0x1u);
  PushFocus(false);
  PushMotion(500, 500);
  // Without the focus the mouse keeps what the last good update left, here 51 / 255 = 0.2, unlike
  // the keyboard, which goes to all keys up. The 500 counts pushed while away do not show.
  Mouse_Update();
  EXPECT_EQ(Mouse_GetState().buttons, 0x1u);
  EXPECT_FLOAT_EQ(Mouse_GetState().x, 0.2f);
  PushFocus(true);
  Mouse_Update();
  EXPECT_EQ(Mouse_GetState().buttons, 0u) << "buttons held while away read up";
  // The count 2 fails the update's first read and the repeat after acquiring again; that second
  // failure is the fatal one.
  HostInput_SetFault(HostInputOp::GetState, HostInputDeviceKind::Mouse, HostInputErr_InputLost, 2);
  EXPECT_EQ(CatchFatal([] { Mouse_Update(); }), "Failed get mouse state: DIERR_INPUTLOST");
}

// A key or button pressed and released between two reads (a fast click at a low frame rate)
// reads down in the next read and up in the one after; a held one is read as before.
TEST_F(DeviceTest, AQuickTapBetweenTwoReadsIsSeenOnce) {
  Mouse_Update();
  const auto update = [] {
    Keyboard_Update();
    Mouse_Update();
  };
  PushKey(SDL_SCANCODE_SPACE, true);
  PushKey(SDL_SCANCODE_SPACE, false);
  PushButton(SDL_BUTTON_LEFT, true);
  // Press and release are both queued before a read, so the key is already up by then. The device
  // has to remember the press itself, or the tap would be lost.
  PushButton(SDL_BUTTON_LEFT, false);
  update();
  EXPECT_EQ(Now(0x39), 0x80);
  EXPECT_EQ(Mouse_GetState().buttons, 0x1u);
  update();
  EXPECT_EQ(Now(0x39), 0);
  EXPECT_EQ(Before(0x39), 0x80);
  EXPECT_EQ(Mouse_GetState().buttons, 0u);

  // Held: down in every read; released: up in the very next one.
  PushKey(SDL_SCANCODE_SPACE, true);
  PushButton(SDL_BUTTON_RIGHT, true);
  update();
  update();
  EXPECT_EQ(Now(0x39), 0x80);
  EXPECT_EQ(Mouse_GetState().buttons, 0x2u);
  PushKey(SDL_SCANCODE_SPACE, false);
  PushButton(SDL_BUTTON_RIGHT, false);
  update();
  EXPECT_EQ(Now(0x39), 0);
  EXPECT_EQ(Mouse_GetState().buttons, 0u);

  // A press made while the program is away is not kept for the return.
  PushFocus(false);
  update();
  PushKey(SDL_SCANCODE_SPACE, true);
  PushKey(SDL_SCANCODE_SPACE, false);
  PushFocus(true);
  update();
  EXPECT_EQ(Now(0x39), 0);
}

// Each device keeps its own presses: one reader's read does not use up another's.
TEST(HostInputDevices, EachKeyboardSeesATapOnce) {
  ASSERT_TRUE(kHeadless);
  HostInput* input = nullptr;
  ASSERT_EQ(HostInput_Create(&input), HostInput_Ok);
  HostInputDevice* d[2] = {};
  for (HostInputDevice*& k : d) {
    // As in DirectInput, a device gets its data format and cooperative level before it is
    // acquired. Both devices must be acquired before the tap is pushed, since acquiring drops
    // earlier presses.
    ASSERT_EQ(HostInput_CreateDevice(input, HostInputDeviceKind::Keyboard, 0, &k), HostInput_Ok);
    ASSERT_EQ(HostInputDevice_SetDataFormat(k, HostInputFormat::Keyboard), HostInput_Ok);
    ASSERT_EQ(HostInputDevice_SetCooperativeLevel(k, nullptr, HostInputCoop_NonExclusive | HostInputCoop_Foreground),
              HostInput_Ok);
    ASSERT_EQ(HostInputDevice_Acquire(k), HostInput_Ok);
  }
  PushKey(SDL_SCANCODE_E, true);
  PushKey(SDL_SCANCODE_E, false);
  u8 keys[256];
  for (HostInputDevice* k : d) {
    // The first read reports the tap and uses it up for this device alone, so its second read
    // gives 0 while the other device still has its own 0x80 to report.
    ASSERT_EQ(HostInputDevice_GetState(k, keys, sizeof keys), HostInput_Ok);
    EXPECT_EQ(keys[0x12], 0x80);
    ASSERT_EQ(HostInputDevice_GetState(k, keys, sizeof keys), HostInput_Ok);
    EXPECT_EQ(keys[0x12], 0);
  }
  // Acquiring again starts without old presses.
  PushKey(SDL_SCANCODE_E, true);
  PushKey(SDL_SCANCODE_E, false);
  // The tap was queued while d[0] was still acquired, so the 0 read below shows that acquiring
  // again discards it.
  HostInputDevice_Unacquire(d[0]);
  ASSERT_EQ(HostInputDevice_Acquire(d[0]), HostInput_Ok);
  ASSERT_EQ(HostInputDevice_GetState(d[0], keys, sizeof keys), HostInput_Ok);
  EXPECT_EQ(keys[0x12], 0);
  for (HostInputDevice* k : d) HostInputDevice_Release(k);
  HostInput_Release(input);
  DropQueuedEvents();
  EXPECT_EQ(HostInput_GetLiveCount(), 0u);
}

TEST(InputDevices, SetUpFailuresAreFatal) {
  App_ClearWinProcs();
  // A row gives the host call that fails, the device kind of the fault, which module to start and
  // the exact fatal text. HostInput_Create takes no device kind, so the mouse row for Create
  // carries Keyboard too.
  const struct {
    HostInputOp op;
    HostInputDeviceKind kind;
    bool mouse;
    const char* text;
  } cases[] = {
      {HostInputOp::Create, HostInputDeviceKind::Keyboard, false, "Could not create DirectInput keyboard object!"},
      {HostInputOp::CreateDevice, HostInputDeviceKind::Keyboard, false, "Could not create DirectInput device keyboard!"},
      {HostInputOp::SetDataFormat, HostInputDeviceKind::Keyboard, false, "Could not set data format for keyboard!"},
      {HostInputOp::SetCooperativeLevel, HostInputDeviceKind::Keyboard, false,
       "Could not set cooperative level for keyboard!"},
      {HostInputOp::Create, HostInputDeviceKind::Keyboard, true, "Could not create DirectInput mouse object!"},
      {HostInputOp::CreateDevice, HostInputDeviceKind::Mouse, true, "Could not create DirectInput device mouse!"},
      {HostInputOp::SetDataFormat, HostInputDeviceKind::Mouse, true, "Could not set data format for mouse!"},
      {HostInputOp::SetCooperativeLevel, HostInputDeviceKind::Mouse, true,
       "Could not set cooperative level for mouse!"},
      {HostInputOp::GetCaps, HostInputDeviceKind::Mouse, true, "Could not get mouse caps!"},
  };
  ErrorCatcher errors;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    HostInput_SetFault(c.op, c.kind, HostInputErr_Generic, 1);
    EXPECT_EQ(CatchFatal([&] { c.mouse ? Mouse_Init() : Keyboard_Init(); }), c.text);
    // The failed start may already have made an input object or a device. Shutdown has to release
    // whatever exists, or the live count after the loop would not be zero.
    c.mouse ? Mouse_Shutdown() : Keyboard_Shutdown();
    EXPECT_FALSE(c.mouse ? Mouse_IsPresent() : Keyboard_IsPresent());
    HostInput_ClearFaults();
  }
  EXPECT_EQ(HostInput_GetLiveCount(), 0u);
}

TEST(InputDevices, ResultNames) {
  std::set<std::string> names;
  for (i32 r = HostInputErr_AlreadyInitialized; r <= HostInputErr_Generic; ++r) {
    const std::string n = DIErr_GetName(r);
    // With position 0, rfind tests only the start of the string, so 0 means the name begins with
    // the prefix. The set drops repeats, so codes sharing a name would count once.
    EXPECT_EQ(n.rfind("DIERR_", 0), 0u) << r;
    names.insert(n);
  }
  EXPECT_EQ(names.size(), 28u);
  EXPECT_STREQ(DIErr_GetName(HostInputErr_InputLost), "DIERR_INPUTLOST");
  EXPECT_STREQ(DIErr_GetName(HostInputErr_OldVersion), "DIERR_OLDDIRECTINPUTVERSION");
  EXPECT_STREQ(DIErr_GetName(HostInput_Ok), "Unknown error");
  EXPECT_STREQ(DIErr_GetName(-1000), "Unknown error");
}

TEST(InputDevices, MapKeyFromMessageKeyData) {
  // Builds a key message's lParam: repeat count 1 in the low bits, the scan code from bit 16 and
  // the extended flag in bit 24. For right Ctrl, data(0x1D, true) is 0x011D0001.
  auto data = [](u32 scan, bool extended) { return (scan << 16) | (extended ? 1u << 24 : 0u) | 1u; };
  // The code is not simply the scan code plus 0x80 for extended keys: Page Down gives 0x51 + 0x80
  // = 0xD1 even without the flag, while Home and End stay 0x47 and 0x4F with it.
  const struct {
    u32 vk;
    u32 lParam;
    u8 code;
  } cases[] = {
      {HostKey_Control, data(0x1D, false), 0x1D}, {HostKey_Control, data(0x1D, true), 0x9D},
      {HostKey_Alt, data(0x38, true), 0xB8},      {HostKey_PageUp, data(0x49, true), 0xC9},
      {HostKey_PageDown, data(0x51, false), 0xD1}, {HostKey_Left, data(0x4B, true), 0xCB},
      {HostKey_Up, data(0x48, true), 0xC8},        {HostKey_Right, data(0x4D, true), 0xCD},
      {HostKey_Down, data(0x50, true), 0xD0},      {HostKey_Home, data(0x47, true), 0x47},
      {HostKey_End, data(0x4F, true), 0x4F},       {'A', data(0x1E, false), 0x1E},
      // Only seven bits of the scan code count.
      {'A', data(0x9E, false), 0x1E},
  };
  for (const auto& c : cases) EXPECT_EQ(Keyboard_MapKey(c.vk, c.lParam), c.code) << c.vk;
}

// ---------------------------------------------------------------------------------------
// WinInput: keys, buttons and the wheel from the window's messages.

class WinInputTest : public ::testing::Test {
 protected:
  // Switches WinInput on and gives the app its window before the two modules start. Events pushed
  // with this window's id become messages, which App_WndProc passes to the module callbacks.
  void SetUp() override {
    App_ResetSettings();
    App_ClearWinProcs();
    App_SetWinInput(true);
    App_SetRunning(true);
    HostWindow_ClearQueue();
    HostWindow_RegisterClass("InputTest", App_WndProc);
    window = HostWindow_Create("InputTest", "InputTest", HostStyle_Caption, 0, 0, 64, 48);
    ASSERT_NE(window, nullptr);
    App_SetWindow(window);
    id = SDL_GetWindowID(HostWindow_GetSDLWindow(window));
    Keyboard_Init();
    Mouse_Init();
  }
  // The modules stop while the window still exists, and the app lets go of the pointer before the
  // window is destroyed. The class goes last, after the window that uses it.
  void TearDown() override {
    Mouse_Shutdown();
    Keyboard_Shutdown();
    App_SetRunning(false);
    App_SetWindow(nullptr);
    HostWindow_Destroy(window);
    HostWindow_UnregisterClass("InputTest");
    HostWindow_ClearQueue();
    App_ResetSettings();
    EXPECT_EQ(HostInput_GetLiveCount(), 0u);
  }
  // The main cycle's pump.
  void Pump() {
    HostMessage m;
    // Peeking with true takes the message off the queue, which is what lets the loop end. After
    // Pump the callbacks have seen the messages, but the tables still wait for an update.
    while (HostWindow_PeekMessage(&m, true)) {
      HostWindow_TranslateMessage(&m);
      HostWindow_DispatchMessage(&m);
    }
  }
  u8 Now(u8 code) { return Keyboard_GetState().key[code]; }

  ErrorCatcher errors;
  HostWindow* window = nullptr;
  u32 id = 0;
};

TEST_F(WinInputTest, KeysComeFromMessages) {
  const struct {
    SDL_Scancode sc;
    u16 mod;
    u8 code;
  } keys[] = {{SDL_SCANCODE_LCTRL, 0, 0x1D}, {SDL_SCANCODE_RCTRL, 0, 0x9D},     {SDL_SCANCODE_HOME, 0, 0x47},
              {SDL_SCANCODE_UP, 0, 0xC8},    {SDL_SCANCODE_A, 0, 0x1E},         {SDL_SCANCODE_PAGEDOWN, 0, 0xD1},
              // System keys: Alt itself and keys while it is held.
              {SDL_SCANCODE_RALT, KMOD_RALT, 0xB8}, {SDL_SCANCODE_F10, 0, 0x44}};
  for (const auto& k : keys) {
    SCOPED_TRACE(int(k.sc));
    PushKey(k.sc, true, k.mod, id);
    Pump();
    Keyboard_Update();
    EXPECT_EQ(Now(k.code), 0x80);
    // No message comes in between, yet the key must stay down. Messages report only changes, so
    // the module itself has to carry the held state.
    Keyboard_Update();
    EXPECT_EQ(Keyboard_GetPreviousState().key[k.code], 0x80);
    PushKey(k.sc, false, k.mod, id);
    Pump();
    Keyboard_Update();
    EXPECT_EQ(Now(k.code), 0);
  }
  // A message between two updates changes nothing until the next one.
  PushKey(SDL_SCANCODE_B, true, 0, id);
  Pump();
  EXPECT_EQ(Now(0x30), 0);
  Keyboard_Update();
  EXPECT_EQ(Now(0x30), 0x80);
}

TEST_F(WinInputTest, ButtonsAndWheelNotchesComeFromMessagesAndMotionFromTheDevice) {
  Mouse_Update();
  PushButton(SDL_BUTTON_LEFT, true, id);
  PushButton(SDL_BUTTON_MIDDLE, true, id);
  PushWheel(2, id);
  // Motion is pushed without the window id because it is read from the device: 255 / 255 gives
  // 1.0.
  PushMotion(255, 0);
  Pump();
  Mouse_Update();
  EXPECT_EQ(Mouse_GetState().buttons, 0x1u | 0x4u | MouseButton_WheelUp);
  EXPECT_FLOAT_EQ(Mouse_GetState().x, 1.0f);
  // Two notches: the up bit in two successive updates.
  Mouse_Update();
  EXPECT_EQ(Mouse_GetState().buttons, 0x1u | 0x4u | MouseButton_WheelUp);
  Mouse_Update();
  EXPECT_EQ(Mouse_GetState().buttons, 0x1u | 0x4u);
  PushButton(SDL_BUTTON_LEFT, false, id);
  PushButton(SDL_BUTTON_MIDDLE, false, id);
  PushButton(SDL_BUTTON_RIGHT, true, id);
  PushWheel(-1, id);
  Pump();
  Mouse_Update();
  EXPECT_EQ(Mouse_GetState().buttons, 0x2u | MouseButton_WheelDown);
  // A part notch (smooth wheels) counts as none.
  Mouse_WinProc(window, HostMsg_MouseWheel, (HostWParam)(u16)60 << 16, 0);
  Mouse_Update();
  EXPECT_EQ(Mouse_GetState().buttons, 0x2u);
}

TEST_F(WinInputTest, AQuickTapBetweenTwoUpdatesIsSeenOnce) {
  Mouse_Update();
  PushKey(SDL_SCANCODE_SPACE, true, 0, id);
  PushKey(SDL_SCANCODE_SPACE, false, 0, id);
  PushButton(SDL_BUTTON_LEFT, true, id);
  PushButton(SDL_BUTTON_LEFT, false, id);
  PushButton(SDL_BUTTON_RIGHT, true, id);
  Pump();
  Keyboard_Update();
  Mouse_Update();
  EXPECT_EQ(Now(0x39), 0x80);
  EXPECT_EQ(Mouse_GetState().buttons, 0x1u | 0x2u);
  Keyboard_Update();
  Mouse_Update();
  EXPECT_EQ(Now(0x39), 0);
  EXPECT_EQ(Mouse_GetState().buttons, 0x2u) << "the held button stays, the click is over";
}

// Over a window the motion is the pointer's own way, not what the window's events make of it
// (a window moved or resized under a still pointer reports a jump).
TEST_F(WinInputTest, MotionOverAWindowIsThePointersWay) {
  SDL_Window* w = HostWindow_GetSDLWindow(window);
  SDL_WarpMouseInWindow(w, 10, 10);
  Pump();
  Mouse_Update();  // acquires: the pointer's place so far is no motion
  EXPECT_EQ(Mouse_GetState().x, 0.0f);
  // From (10, 10) to (61, 40) the pointer goes 51 right and 30 down, scaled by the same 255 as
  // device motion.
  SDL_WarpMouseInWindow(w, 61, 40);
  Pump();
  Mouse_Update();
  EXPECT_FLOAT_EQ(Mouse_GetState().x, 51.0f / 255.0f);
  EXPECT_FLOAT_EQ(Mouse_GetState().y, 30.0f / 255.0f);
  // The event claims 300 and -200, but the pointer's position is unchanged, so the motion is 0.
  PushMotion(300, -200, id);
  Pump();
  Mouse_Update();
  EXPECT_EQ(Mouse_GetState().x, 0.0f) << "the pointer stayed";
  EXPECT_EQ(Mouse_GetState().y, 0.0f);
}

TEST_F(WinInputTest, RestartBeginsLikeAFirstStart) {
  const u32 buttons = Mouse_GetButtonCount();
  PushKey(SDL_SCANCODE_A, true, 0, id);
  PushButton(SDL_BUTTON_LEFT, true, id);
  // One update hands out one of the three notches, leaving two pending at shutdown. If they
  // survived, the first update after the restart would show the wheel bit.
  PushWheel(3, id);
  PushMotion(255, 0);
  Pump();
  Mouse_Update();
  Keyboard_Update();
  // The second update puts A into the previous table too, so the checks after shutdown show that
  // both are cleared.
  Keyboard_Update();
  ASSERT_EQ(Now(0x1E), 0x80);
  ASSERT_EQ(Mouse_GetState().buttons, 0x1u | MouseButton_WheelUp);
  Mouse_Shutdown();
  Keyboard_Shutdown();
  // Stopped, neither keeps anything of the run.
  EXPECT_FALSE(Keyboard_IsPresent());
  EXPECT_EQ(Now(0x1E), 0);
  EXPECT_EQ(Keyboard_GetPreviousState().key[0x1E], 0);
  EXPECT_FALSE(Mouse_IsPresent());
  EXPECT_EQ(Mouse_GetButtonCount(), 0u);
  EXPECT_EQ(Mouse_GetState().buttons, 0u);
  EXPECT_EQ(Mouse_GetState().x, 0.0f);

  Keyboard_Init();
  Mouse_Init();
  EXPECT_EQ(Mouse_GetButtonCount(), buttons);
  Keyboard_Update();
  Mouse_Update();
  EXPECT_EQ(Now(0x1E), 0);
  EXPECT_EQ(Mouse_GetState().buttons, 0u) << "no button or wheel notch left from the last run";
}

TEST_F(WinInputTest, CallbacksPassEveryMessageOn) {
  // The result 1 lets the message go on down the chain, even one the callback has used. The lParam
  // is scan code 0x1E with repeat count 1.
  EXPECT_EQ(Keyboard_WinProc(window, HostMsg_KeyDown, 'A', 0x1E0001), 1);
  EXPECT_EQ(Keyboard_WinProc(window, HostMsg_Char, 'a', 0), 1);
  EXPECT_EQ(Mouse_WinProc(window, HostMsg_LButtonDown, 0, 0), 1);
  EXPECT_EQ(Mouse_WinProc(window, HostMsg_MouseMove, 0, 0), 1);
  // Alt+F4 still reaches the window procedure's own handling behind the chain.
  App_WndProc(window, HostMsg_SysKeyDown, HostKey_Alt, 0x20380001);
  App_WndProc(window, HostMsg_SysKeyDown, HostKey_F4, 0x203E0001);
  HostMessage m;
  // F4 only leaves a Destroy message in the queue, so the window is still there for TearDown to
  // destroy.
  ASSERT_TRUE(HostWindow_PeekMessage(&m, true));
  EXPECT_EQ(m.message, HostMsg_Destroy);
  App_WndProc(window, HostMsg_SysKeyUp, HostKey_Alt, 0xC0380001);
}

}  // namespace
