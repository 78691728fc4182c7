// Joypads over SDL's virtual joysticks, headless.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "platform/host/input.h"
#include "platform/input/joypad.h"
#include "platform/settings.h"
#include "tests/platform/input/input_fixture.h"
#include "tests/support/fatal.h"

namespace {

// Checks how joypad records are built from raw stick and button values, using virtual joysticks
// that SDL treats as attached devices. A test attaches its pads, starts the module so that it
// enumerates them, sets raw values, and polls before it reads a record. Injected host faults show
// which set-up failures skip a device and which stop the program. The last test goes below the
// module and works on the host input device directly. The joystick subsystem, the armed faults and
// the module's records are shared by the whole process, so the fixture restores them after each
// test.
const bool kHeadless = (setenv("SDL_VIDEODRIVER", "dummy", 1), true);

class JoypadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kHeadless);
    // Held across the test so that the virtual devices outlive the module's own start and stop.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
    // A real device would change the counts and indices. TearDown runs after a skip too, so
    // Joypad_Shutdown must cope with a module that was never started.
    if (SDL_NumJoysticks() != 0) GTEST_SKIP() << "a real joystick is attached";
  }
  void TearDown() override {
    // The module lets go of its devices before the pads are detached, and the pads need SDL's
    // joystick subsystem until they are gone. Faults not yet used up would otherwise hit the next
    // test.
    Joypad_Shutdown();
    pads.clear();
    HostInput_ClearFaults();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    EXPECT_EQ(HostInput_GetLiveCount(), 0u);
  }
  // Call this before Joypad_Init, which does the enumeration. The pads are held by pointer so that
  // a returned reference stays valid when the vector grows, and so that no copy detaches a device
  // twice.
  VirtualJoystick& Attach(int axes = 6, int buttons = 30, int hats = 1) {
    pads.push_back(std::make_unique<VirtualJoystick>(axes, buttons, hats));
    EXPECT_GE(pads.back()->index, 0) << SDL_GetError();
    return *pads.back();
  }
  const JoypadInfo& Info(int i) { return *Joypad_GetInfo(i); }

  ErrorCatcher errors;
  std::vector<std::unique_ptr<VirtualJoystick>> pads;
};

TEST_F(JoypadTest, NoJoypadGivesNeutralRecords) {
  Joypad_Init();
  EXPECT_EQ(Joypad_GetCount(), 0);
  Joypad_Poll();
  for (int i = 0; i < kJoypadMax; ++i) {
    EXPECT_EQ(Info(i).buttons, 0u);
    EXPECT_EQ(Info(i).stickX, 0.0f);
  }
  EXPECT_FALSE(Joypad_Acquire(0));
  // An index beyond the joypads that can be kept still yields a readable, neutral record and not
  // null.
  EXPECT_EQ(Joypad_GetInfo(7)->buttons, 0u);
}

TEST_F(JoypadTest, StickDirectionsZRotationAndButtons) {
  VirtualJoystick& pad = Attach();
  Joypad_Init();
  ASSERT_EQ(Joypad_GetCount(), 1);
  EXPECT_EQ(Info(0).directionFlag, 1);
  EXPECT_EQ(Info(0).releaseFlag, 0);

  // One step of 128 to the right sets the direction bit: the dead zone is 0.
  pad.Axis(0, 256);
  Joypad_Poll();
  EXPECT_EQ(Info(0).buttons, JoypadButton_Right);
  EXPECT_FLOAT_EQ(Info(0).stickX, 1.0f / 128.0f);

  // Raw values map to -128 to 128 and are then divided by 128, so -16384 becomes -64 and reads 0.5
  // on the negative side. Both raw ends reach exactly 1.0 in size, although 32767 is one short of
  // 32768. Negative y is up.
  const struct {
    i16 x, y, rz;
    u32 bits;
    f32 stickX, stickY, negative, positive;
  } cases[] = {
      {-32768, 0, -32768, JoypadButton_Left, -1.0f, 0.0f, 1.0f, 0.0f},
      {32767, -32768, 32767, JoypadButton_Right | JoypadButton_Up, 1.0f, -1.0f, 0.0f, 1.0f},
      {0, 32767, 0, JoypadButton_Down, 0.0f, 1.0f, 0.0f, 0.0f},
      {0, 0, -16384, 0, 0.0f, 0.0f, 0.5f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    pad.Axis(0, c.x);
    pad.Axis(1, c.y);
    pad.Axis(5, c.rz);
    Joypad_Poll();
    EXPECT_EQ(Info(0).buttons, c.bits);
    EXPECT_FLOAT_EQ(Info(0).stickX, c.stickX);
    EXPECT_FLOAT_EQ(Info(0).stickY, c.stickY);
    EXPECT_FLOAT_EQ(Info(0).zRotationNegative, c.negative);
    EXPECT_FLOAT_EQ(Info(0).zRotationPositive, c.positive);
  }

  // Buttons 0 to 27 follow the four direction bits; later buttons are not reported.
  pad.Button(0, true);
  pad.Button(27, true);
  pad.Button(28, true);
  Joypad_Poll();
  EXPECT_EQ(Info(0).buttons, (1u << 4) | (1u << 31));
  // Without the direction flag the stick sets no bits.
  pad.Axis(0, 32767);
  // The flag is set in the module's own record and takes effect at the next poll.
  Joypad_GetInfo(0)->directionFlag = 0;
  Joypad_Poll();
  EXPECT_EQ(Info(0).buttons, (1u << 4) | (1u << 31));
}

TEST_F(JoypadTest, ReleaseFlagHidesButtonsUntilAllAreReleased) {
  VirtualJoystick& pad = Attach();
  Joypad_Init();
  pad.Button(3, true);
  // Set while button 3 is already down: polls report no buttons until one finds none held. That
  // poll clears the flag, and the next press shows up as bit 7.
  Joypad_GetInfo(0)->releaseFlag = 1;
  Joypad_Poll();
  EXPECT_EQ(Info(0).buttons, 0u);
  EXPECT_EQ(Info(0).releaseFlag, 1);
  pad.Button(3, false);
  Joypad_Poll();
  EXPECT_EQ(Info(0).releaseFlag, 0);
  EXPECT_EQ(Info(0).buttons, 0u);
  pad.Button(3, true);
  Joypad_Poll();
  EXPECT_EQ(Info(0).buttons, 1u << 7);
}

TEST_F(JoypadTest, UnpluggedJoypadReportsNeutral) {
  VirtualJoystick& pad = Attach();
  Joypad_Init();
  pad.Axis(0, -32768);
  pad.Button(1, true);
  Joypad_Poll();
  ASSERT_NE(Info(0).buttons, 0u);
  // Destroying the pad detaches it from SDL while the module still has it open. The pad reference
  // must not be used from here on.
  pads.clear();  // unplugged
  Joypad_Poll();
  EXPECT_EQ(Info(0).buttons, 0u);
  EXPECT_EQ(Info(0).stickX, 0.0f);
  // The second poll covers a device already known to be gone, where the first one discovers the
  // loss.
  Joypad_Poll();
  EXPECT_EQ(Info(0).buttons, 0u);
}

TEST_F(JoypadTest, AtMostFourAreKeptAndDevicesThatFailSetUpAreSkipped) {
  // One more than can be kept, with 2 to 6 axes, so that pads lacking some of the axes are
  // accepted too.
  for (int i = 0; i < 5; ++i) Attach(2 + i, 4, 0);
  Joypad_Init();
  EXPECT_EQ(Joypad_GetCount(), 4);
  Joypad_Shutdown();

  // A failed data format or axis range skips the device; enumeration goes on.
  HostInput_SetFault(HostInputOp::SetDataFormat, HostInputDeviceKind::Joystick, HostInputErr_Generic, 1);
  Joypad_Init();
  EXPECT_EQ(Joypad_GetCount(), 4);
  Joypad_Shutdown();
  HostInput_SetFault(HostInputOp::SetDataFormat, HostInputDeviceKind::Joystick, HostInputErr_Generic, 2);
  HostInput_SetFault(HostInputOp::SetDeadZone, HostInputDeviceKind::Joystick, HostInputErr_Generic, 1);
  Joypad_Init();
  // Two devices fail on the data format and a third on the dead zone, which leaves 2 of 5.
  EXPECT_EQ(Joypad_GetCount(), 2);
  Joypad_Shutdown();
  HostInput_SetFault(HostInputOp::SetAxisRange, HostInputDeviceKind::Joystick, HostInputErr_Generic, 1);
  HostInput_SetFault(HostInputOp::SetCooperativeLevel, HostInputDeviceKind::Joystick, HostInputErr_Generic, 1);
  HostInput_SetFault(HostInputOp::SetAutoCenter, HostInputDeviceKind::Joystick, HostInputErr_Generic, -1);
  Joypad_Init();
  // Axis range and cooperative level cost one device each, leaving 3 of 5.
  EXPECT_EQ(Joypad_GetCount(), 3) << "auto-centring failures are ignored";
}

TEST_F(JoypadTest, SetUpFailuresAreFatal) {
  // Without a device, the steps that run per joystick would not be reached and their faults would
  // not fire.
  Attach();
  const struct {
    HostInputOp op;
    HostInputDeviceKind kind;
    const char* text;
  } cases[] = {
      {HostInputOp::Create, HostInputDeviceKind::Keyboard, "Could not create DirectInput joypad object."},
      {HostInputOp::CreateDevice, HostInputDeviceKind::Joystick, "Failed to create device."},
      {HostInputOp::QueryPolling, HostInputDeviceKind::Joystick, "Failed to obtain interface."},
      {HostInputOp::Acquire, HostInputDeviceKind::Joystick, "Could not acquire one or more joystick devices."},
      {HostInputOp::GetCaps, HostInputDeviceKind::Joystick, "Could not get capabilities for one or more joysticks ."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    HostInput_SetFault(c.op, c.kind, HostInputErr_Generic, 1);
    EXPECT_EQ(CatchFatal([] { Joypad_Init(); }), c.text);
    // The fatal error leaves Joypad_Init half done. Shutdown has to release what was created up to
    // then, which the live count in TearDown checks.
    Joypad_Shutdown();
    HostInput_ClearFaults();
  }
}

TEST_F(JoypadTest, HostAxisRangeDeadZoneAndSaturation) {
  // Three axes are x, y and z, so z-rotation is absent and setting its range below must fail.
  VirtualJoystick& pad = Attach(3, 2, 1);
  HostInput* input = nullptr;
  ASSERT_EQ(HostInput_Create(&input), HostInput_Ok);
  HostInputDevice* d = nullptr;
  ASSERT_EQ(HostInput_CreateDevice(input, HostInputDeviceKind::Joystick, pad.index, &d), HostInput_Ok);
  ASSERT_EQ(HostInputDevice_SetDataFormat(d, HostInputFormat::Joystick), HostInput_Ok);
  EXPECT_EQ(HostInputDevice_SetAxisRange(d, HostJoystickAxis::RZ, -128, 128), HostInputErr_NotFound);
  EXPECT_EQ(HostInputDevice_SetAxisRange(d, HostJoystickAxis::X, -128, 128), HostInput_Ok);
  EXPECT_EQ(HostInputDevice_SetAxisRange(d, HostJoystickAxis::Y, -100, 100), HostInput_Ok);
  // The dead zone is in ten-thousandths of the travel from the centre: 5000 ignores the inner
  // half.
  EXPECT_EQ(HostInputDevice_SetDeadZone(d, HostJoystickAxis::Y, 5000), HostInput_Ok);
  HostInputCaps caps{};
  EXPECT_EQ(HostInputDevice_GetCaps(d, &caps), HostInput_Ok);
  EXPECT_EQ(caps.axes, 3u);
  EXPECT_EQ(caps.buttons, 2u);
  EXPECT_EQ(caps.povs, 1u);

  HostJoystickState s{};
  EXPECT_EQ(HostInputDevice_GetState(d, &s, sizeof s), HostInputErr_NotAcquired);
  ASSERT_EQ(HostInputDevice_Acquire(d), HostInput_Ok);
  // Properties are locked while the device is acquired.
  EXPECT_EQ(HostInputDevice_SetAxisRange(d, HostJoystickAxis::X, -1, 1), HostInputErr_Acquired);
  // A size that does not match the state structure is refused.
  EXPECT_EQ(HostInputDevice_GetState(d, &s, 12), HostInputErr_InvalidParam);

  // Outside the dead zone the remaining travel is stretched over the full range: -24576 is 75% of
  // the way out, halfway between 50% and 100%, so y is -50. Without a dead zone -16384 is simply
  // half, so x is -64.
  const struct {
    i16 rawX, rawY, rawZ;
    i32 x, y, z;
  } cases[] = {
      {0, 0, 0, 0, 0, 32768},
      {32767, 16000, -32768, 128, 0, 0},  // y inside the dead zone
      {-32768, 32767, 32767, -128, 100, 65535},
      {-16384, -24576, 0, -64, -50, 32768},  // halfway out of the dead zone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rawX);
    pad.Axis(0, c.rawX);
    pad.Axis(1, c.rawY);
    pad.Axis(2, c.rawZ);
    // Virtual axis values only show up once SDL updates its joysticks, so the poll must precede
    // the read.
    ASSERT_EQ(HostInputDevice_Poll(d), HostInput_Ok);
    ASSERT_EQ(HostInputDevice_GetState(d, &s, sizeof s), HostInput_Ok);
    EXPECT_EQ(s.x, c.x);
    EXPECT_EQ(s.y, c.y);
    EXPECT_EQ(s.z, c.z) << "default range 0 to 65535";
    EXPECT_EQ(s.rz, 0) << "absent axis";
    // All bits set means a centred hat, and the same value stands for a hat the device lacks.
    EXPECT_EQ(s.pov[0], 0xFFFFFFFFu);
    EXPECT_EQ(s.pov[1], 0xFFFFFFFFu);
  }
  // Saturation: beyond it the axis reads its extreme.
  ASSERT_EQ(HostInputDevice_Unacquire(d), HostInput_Ok);
  ASSERT_EQ(HostInputDevice_SetSaturation(d, 5000), HostInput_Ok);
  ASSERT_EQ(HostInputDevice_Acquire(d), HostInput_Ok);
  pad.Axis(0, 20000);
  SDL_JoystickSetVirtualHat(pad.joystick, 0, SDL_HAT_RIGHTDOWN);
  HostInputDevice_Poll(d);
  ASSERT_EQ(HostInputDevice_GetState(d, &s, sizeof s), HostInput_Ok);
  // 20000 lies beyond half of 32768, the saturation point, so x reads its full 128.
  EXPECT_EQ(s.x, 128);
  // Hat angles are hundredths of a degree clockwise from up: right and down is 135 degrees.
  EXPECT_EQ(s.pov[0], 13500u);
  // The device is released before the input object that created it, and both must go for the live
  // count to return to 0.
  HostInputDevice_Release(d);
  HostInput_Release(input);
}

}  // namespace
