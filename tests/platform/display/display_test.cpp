/*
 * Checks the display layer by what it makes happen: callbacks, message boxes and a recording
 * render mode add lines to the shared g_log, and a test compares that log with the exact sequence
 * it expects. Most tests start from an open display with no mode set, ask for a mode, clear the
 * log and then make the call under test, so setup noise stays out of the comparison. The later
 * tests shut the display down and start it again to show that ids, modes, callbacks and profile
 * names do not outlive a run. The window rectangle is plain arithmetic and is tested without any
 * display.
 */
#include "platform/display/display.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/display/d3d.h"
#include "platform/display/offscreen.h"
#include "platform/host/window.h"
#include "platform/settings.h"
#include "tests/platform/display/display_fixture.h"

namespace {

using Log = std::vector<std::string>;

// Method ids are handed out in registration order from 0, so this list fixes both the names and
// the numbers the getters must return. Registering a method in the middle would shift the ids
// after it.
TEST_F(DisplayTest, InitCreatesMethodsModesAndHooksOnce) {
  const char* names[] = {"DisplayOpen",  "DisplayClose",       "DisplaySetMode", "DisplayUnsetMode",
                         "DisplayRestore", "DisplayVSync", "DisplaySwapBuffers", "DisplayClear",
                         "Enum",         "GetGFXCaps", "ClipWindowPrimitive", "BlitPrimitive",
                         "SnapshotPrimitive"};
  for (int i = 0; i < 13; ++i) EXPECT_STREQ(Method_GetName(i), names[i]) << i;
  EXPECT_EQ(Display_GetOpenMethod(), 0);
  EXPECT_EQ(Display_GetVSyncMethod(), 5);  // "DisplayRestore" sits at 4 with no getter
  EXPECT_EQ(Display_GetGFXCapsMethod(), 9);
  EXPECT_EQ(Display_GetSnapshotPrimitive(), 12);
  EXPECT_EQ(D3D_GetRenderMode(), 0);
  EXPECT_EQ(OffscreenBuffer_GetRenderMode(), 1);
  EXPECT_STREQ(RenderMode_GetName(0), "Direct3D");
  EXPECT_STREQ(RenderMode_GetName(1), "OffscreenBuffer");
  EXPECT_EQ(RenderMode_GetActive(), kRenderModeNone);
  EXPECT_TRUE(Display_IsOpen());
  EXPECT_FALSE(Display_IsModeSet());

  // The fixture's catcher puts its own error hooks in place. It has to go first, or the getters
  // would not show the hooks that Display_Init installed; emplace then brings it back for the
  // fatal check below.
  catcher.reset();
  EXPECT_EQ(Sys_GetFatalHook(), Display_FatalHook);
  EXPECT_EQ(Sys_GetWarningHook(), Display_WarningHook);
  EXPECT_EQ(Sys_GetMessageHook(), Display_WarningHook);
  catcher.emplace();
  EXPECT_EQ(CatchFatal([] { Display_Init(); }), "Display can only be opened once!");
}

// Shared by several tests, so each one that reads it sets it to 0 first.
int g_modeChanges = 0;
void CountModeChange() {
  ++g_modeChanges;
  g_log.push_back("change");
}

TEST_F(DisplayTest, SetModeSkipsAnEqualRequestAndSwitchesThroughUnset) {
  g_modeChanges = 0;
  Display_AddModeCallback(CountModeChange);
  DisplayMode first = Request(640, 480, 32, "{dev-a}");
  Display_SetMode(&first);
  // The mode callback runs before the render mode is asked to set anything, so a callback must not
  // expect the new mode to be in effect.
  EXPECT_EQ(g_log, (Log{"change", "set 640x480"}));
  EXPECT_TRUE(Display_IsModeSet());
  EXPECT_EQ(RenderMode_GetActive(), recorder);

  // Empty device id: the current device fills it in, and the request then equals the mode.
  g_log.clear();
  DisplayMode same = Request(640, 480);
  same.backBufferCount = 2;  // not part of the test
  // The request is changed in place: the caller's empty deviceId comes back as "{dev-a}".
  Display_SetMode(&same);
  EXPECT_EQ(g_log, Log{});
  EXPECT_STREQ(same.deviceId, "{dev-a}");

  struct Case {
    const char* what;
    void (*change)(DisplayMode*);
  } cases[] = {
      {"request flag", [](DisplayMode* m) { m->requestFlag = 0; }},
      {"width", [](DisplayMode* m) { m->width = 800; }},
      {"bits", [](DisplayMode* m) { m->bitsPerPixel = 16; }},
      {"device", [](DisplayMode* m) { std::strcpy(m->deviceId, "{dev-b}"); }},
  };
  // One field is changed per round, which shows that each of the four alone is enough to make a
  // request count as different.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DisplayMode base = Request(640, 480, 32, "{dev-a}");
    // Goes back to the base mode, because the previous round left its changed mode set. The log is
    // cleared afterwards so that this switch is not counted.
    Display_SetMode(&base);
    g_log.clear();
    DisplayMode r = base;
    c.change(&r);
    Display_SetMode(&r);
    // A switch tells the old mode what comes next. For the width case the log reads "change",
    // "unset to 800", "set 800x480"; a plain Display_UnsetMode(nullptr) logs just "unset".
    EXPECT_EQ(g_log, (Log{"change", "unset to " + std::to_string(r.width),
                          "set " + std::to_string(r.width) + "x480"}));
  }
  EXPECT_TRUE(Display_RemoveModeCallback(CountModeChange));
}

TEST_F(DisplayTest, UnsetModeLeavesTheRenderModeAndOnlyOnce) {
  DisplayMode m = Request(640, 480);
  Display_SetMode(&m);
  // No mode was set before, so there is no current device to fill in and the empty id stays empty.
  EXPECT_STREQ(Display_GetMode()->deviceId, "");
  g_log.clear();
  Display_UnsetMode(nullptr);
  // The second call finds no mode and does nothing, so callers need not check first.
  Display_UnsetMode(nullptr);
  EXPECT_EQ(g_log, Log{"unset"});
  EXPECT_EQ(Display_GetMode()->renderMode, kRenderModeNone);
  EXPECT_EQ(RenderMode_GetActive(), kRenderModeNone);
  EXPECT_FALSE(Display_IsModeSet());
  // Without a mode nothing is presented or cleared, but the frame still counts.
  u32 frames = Display_GetFrameCount();
  Display_SwapBuffers();
  Display_Clear();
  EXPECT_EQ(g_log, Log{"unset"});
  EXPECT_EQ(Display_GetFrameCount(), frames + 1);
}

// The correction is height * 4 / (width * 3), which is 1 for a 4:3 mode. For 1280x720 that is 2880
// / 3840 = 0.75; the taller 1280x1024 gives 4096 / 3840, a little above 1.
TEST_F(DisplayTest, AspectCorrection) {
  struct {
    u32 w, h;
    double want;
  } cases[] = {{640, 480, 1.0}, {1024, 768, 1.0}, {1280, 720, 0.75}, {1280, 1024, 1024.0 * 4 / (1280 * 3)}};
  for (auto c : cases) {
    DisplayMode m = Request(c.w, c.h);
    Display_SetMode(&m);
    EXPECT_DOUBLE_EQ(Display_GetAspectCorrection(), c.want) << c.w << "x" << c.h;
  }
}

u32 g_enumCalls = 0;
// Stands in for a driver's enumeration. Devices go into the caller's array, while modes go into
// the display's own table through Display_AddEnumeratedMode.
u32 RecordingEnum(void* a) {
  auto* args = static_cast<DisplayEnumArgs*>(a);
  const char* ids[3] = {"{one}", "{two}", "{three}"};
  // Writes no more entries than the array holds, yet *args->count still reports all three, so a
  // caller can see that its array was too small.
  for (u32 i = 0; i < 3 && i < args->capacity; ++i) {
    std::strcpy(args->devices[i].deviceId, ids[i]);
    std::strcpy(args->devices[i].deviceName, "dev");
  }
  // Lists 640x480 and 800x600. The zeroed renderMode is what the filter with mask 8 matches in the
  // test below.
  for (u32 w : {640u, 800u}) {
    DisplayMode m{};
    m.width = w;
    m.height = w * 3 / 4;
    m.bitsPerPixel = g_enumCalls == 0 ? 32 : 16;  // the second call lists 16-bit modes
    m.backBufferCount = 2;
    Display_AddEnumeratedMode(&m);
  }
  ++g_enumCalls;
  *args->count = 3;
  return 0;
}

int g_visited = 0;
void Visit(DisplayMode*) { ++g_visited; }

TEST_F(DisplayTest, EnumDevicesAppendsAndEnumModesFilters) {
  // Enumeration runs through the active render mode, so the function is bound there before that
  // mode is set.
  Bind(Display_GetEnumMethod(), RecordingEnum);
  DisplayDeviceEntry devices[2] = {};
  // No active mode: nothing to ask.
  EXPECT_EQ(Display_EnumDevices(devices, 2), 0u);
  DisplayMode m = Request(640, 480);
  Display_SetMode(&m);
  // Makes the next call the 32-bit one; the one after it adds the same sizes at 16 bits.
  g_enumCalls = 0;
  EXPECT_EQ(Display_EnumDevices(devices, 2), 3u);
  EXPECT_STREQ(devices[1].deviceId, "{two}");
  EXPECT_EQ(Display_GetModeCount(), 2u);
  EXPECT_EQ(Display_EnumDevices(devices, 2), 3u);
  EXPECT_EQ(Display_GetModeCount(), 4u);  // appended again

  g_visited = 0;
  // Mask 0 compares nothing, so no filter is needed and all four entries are visited. The calls
  // below pass no visitor and just get the count.
  EXPECT_EQ(Display_EnumModes(nullptr, 0, Visit), 4u);
  EXPECT_EQ(g_visited, 4);
  DisplayMode f{};
  f.width = 800;
  f.height = 600;
  f.bitsPerPixel = 32;
  f.renderMode = 5;  // mask 7 ignores it
  EXPECT_EQ(Display_EnumModes(&f, 1, nullptr), 2u);
  // Mask 7 leaves one entry, 800x600 at 32 bits. Bit 8 adds the render mode: 5 matches none of the
  // entries, while 0 with that bit alone matches all four.
  EXPECT_EQ(Display_EnumModes(&f, 7, nullptr), 1u);
  EXPECT_EQ(Display_EnumModes(&f, 15, nullptr), 0u);
  f.renderMode = 0;
  EXPECT_EQ(Display_EnumModes(&f, 8, nullptr), 4u);
}

// Equal entries are not merged, so one blank mode is enough to fill the table. A full table
// refuses with false and keeps its count, where the callback pool ends in a fatal error.
TEST_F(DisplayTest, ModeTableHoldsAThousand) {
  DisplayMode m{};
  for (u32 i = 0; i < kDisplayModeTableSize; ++i) ASSERT_TRUE(Display_AddEnumeratedMode(&m));
  EXPECT_FALSE(Display_AddEnumeratedMode(&m));
  EXPECT_EQ(Display_GetModeCount(), kDisplayModeTableSize);
}

// Logs the frame memory in use, which shows whether the reset came before the callbacks.
void EndA() { g_log.push_back("end a used " + std::to_string(FrameMemory_GetUsed())); }
void EndB() { g_log.push_back("end b"); }

TEST_F(DisplayTest, EndFramePresentsClearsResetsThenRunsCallbacksNewestFirst) {
  DisplayMode m = Request(640, 480);
  Display_SetMode(&m);
  Display_AddEndFrameCallback(EndA);
  Display_AddEndFrameCallback(EndB);
  // Something must be allocated first, or "used 0" would prove nothing about the reset.
  FrameMemory_Alloc(64);
  g_log.clear();
  u32 frames = Display_GetFrameCount();
  Display_EndFrame();
  // EndB was added last and runs first. A callback must not touch frame memory handed out during
  // the frame, since it has already been reset.
  EXPECT_EQ(g_log, (Log{"swap", "clear", "end b", "end a used 0"}));
  EXPECT_EQ(Display_GetFrameCount(), frames + 1);
  EXPECT_TRUE(Display_RemoveEndFrameCallback(EndB));
  EXPECT_FALSE(Display_RemoveEndFrameCallback(EndB));
  EXPECT_FALSE(Display_RemoveModeCallback(EndA));  // lists are separate
  g_log.clear();
  Display_EndFrame();
  EXPECT_EQ(g_log, (Log{"swap", "clear", "end a used 0"}));
}

TEST_F(DisplayTest, CallbackPoolHoldsThirtyTwoLiveNodes) {
  // The same function may be registered many times, each time taking a node. Mode and end-frame
  // callbacks draw on one pool, so filling it from one list leaves nothing for the other.
  for (u32 i = 0; i < kDisplayCallbackPoolSize; ++i) Display_AddModeCallback(EndA);
  EXPECT_EQ(CatchFatal([] { Display_AddEndFrameCallback(EndB); }), "No more Display callbacks available.");
  // A removed node serves again.
  EXPECT_TRUE(Display_RemoveModeCallback(EndA));
  Display_AddEndFrameCallback(EndB);
  g_log.clear();
  Display_EndFrame();
  EXPECT_EQ(g_log, Log{"end b"});
}

TEST_F(DisplayTest, WarningHookLeavesTheModeAroundTheBoxAndSetsItAgain) {
  // Depth and device are set explicitly so that the checks below can tell a full restore from one
  // that brings back just the size.
  DisplayMode m = Request(800, 600, 16, "{dev}");
  Display_SetMode(&m);
  // A window keeps its mode, and with it the device that everything loaded was made on.
  App_SetFullScreen(false);
  g_log.clear();
  Display_WarningHook("in a window");
  EXPECT_EQ(g_log, Log{"box in a window"});
  EXPECT_TRUE(Display_IsModeSet());

  App_SetFullScreen(true);
  g_log.clear();
  Display_WarningHook("careful");
  // In full screen the mode is left so the box can be seen, then the saved mode is set again once
  // the box returns.
  EXPECT_EQ(g_log, (Log{"unset", "box careful", "set 800x600"}));
  EXPECT_TRUE(Display_IsModeSet());
  EXPECT_EQ(Display_GetMode()->bitsPerPixel, 16u);
  EXPECT_STREQ(Display_GetMode()->deviceId, "{dev}");

  // Open but no mode set (before the first, or after an unset): no mode comes back.
  Display_UnsetMode(nullptr);
  g_log.clear();
  Display_WarningHook("again");
  EXPECT_EQ(g_log, Log{"box again"});
  EXPECT_EQ(RenderMode_GetActive(), kRenderModeNone);
}

TEST_F(DisplayTest, FatalHookLeavesTheModeBeforeTheBox) {
  DisplayMode m = Request(640, 480);
  Display_SetMode(&m);
  g_log.clear();
  // Unlike the warning hook, this one does not set the mode again after the box.
  Display_FatalHook("Fatal error:\n\nbroken");
  EXPECT_EQ(g_log, (Log{"unset", "box Fatal error:\n\nbroken"}));
  EXPECT_FALSE(Display_IsModeSet());
  // The real path: Sys_Fatal through the installed hook, then the exit hook.
  Display_SetMode(&m);
  g_log.clear();
  catcher.reset();
  ErrorCatcher exits;  // only its exit hook is kept
  // Installed after the new catcher, which would otherwise have replaced it. The catcher's exit
  // hook then turns the end of Sys_Fatal into a FatalError the test can expect.
  Sys_SetFatalHook(Display_FatalHook);
  EXPECT_THROW(Sys_Fatal("gone %d", 7), FatalError);
  EXPECT_EQ(g_log, (Log{"unset", "box Fatal error:\n\ngone 7"}));
}

TEST_F(DisplayTest, ClosedDisplayHooksOnlyShowTheBox) {
  DisplayMode m = Request(640, 480);
  Display_SetMode(&m);
  Display_Shutdown();
  g_log.clear();
  Display_WarningHook("w");
  Display_FatalHook("f");
  EXPECT_EQ(g_log, (Log{"box w", "box f"}));
  // Opens the display again so that the fixture finds it as it left it.
  Display_Init();
}

TEST_F(DisplayTest, ShutdownLeavesTheModeAndFreesTheIds) {
  DisplayMode m = Request(640, 480);
  Display_SetMode(&m);
  g_log.clear();
  Display_Shutdown();
  EXPECT_EQ(g_log, Log{"unset"});
  EXPECT_FALSE(Display_IsOpen());
  EXPECT_EQ(Method_GetName(0), nullptr);
  EXPECT_EQ(RenderMode_GetName(0), nullptr);
  Display_Init();  // the same ids again
  EXPECT_EQ(Display_GetOpenMethod(), 0);
  EXPECT_EQ(D3D_GetRenderMode(), 0);
}

// Everything a started display answers about itself, as one text to compare.
std::string Describe() {
  const DisplayMode* m = Display_GetMode();
  u32 r, g, b;
  Display_GetClearColor(&r, &g, &b);
  const char* id = Display_GetProfileDeviceId();
  // Profile names are null until they are set; they are printed as "-" below, since a null pointer
  // must not be added to a string.
  const char* name = Display_GetProfileDeviceName();
  std::string out = "open " + std::to_string(Display_IsOpen()) + " set " + std::to_string(Display_IsModeSet()) +
                    " mode " + std::to_string(m->width) + "x" + std::to_string(m->height) + "x" +
                    std::to_string(m->bitsPerPixel) + " back " + std::to_string(m->backBufferCount) + " flag " +
                    std::to_string(m->requestFlag) + " in " + std::to_string(m->renderMode) + " device '" +
                    m->deviceId + "' '" + m->deviceName + "' modes " + std::to_string(Display_GetModeCount()) +
                    " frames " + std::to_string(Display_GetFrameCount()) + " clear " + std::to_string(r) + "," +
                    std::to_string(g) + "," + std::to_string(b) + " profile " + (id ? id : "-") + " " +
                    (name ? name : "-") + " active " + std::to_string(RenderMode_GetActive()) + " ids";
  // These are 12 of the 13 methods; "DisplayRestore" has no getter to ask.
  for (i32 i : {Display_GetOpenMethod(), Display_GetCloseMethod(), Display_GetSetModeMethod(),
                Display_GetUnsetModeMethod(), Display_GetVSyncMethod(), Display_GetSwapBuffersMethod(),
                Display_GetClearMethod(), Display_GetEnumMethod(), Display_GetGFXCapsMethod(),
                Display_GetClipWindowPrimitive(), Display_GetBlitPrimitive(), Display_GetSnapshotPrimitive()})
    out += " " + std::to_string(i);
  return out;
}

TEST_F(DisplayTest, RestartBeginsLikeAFirstStart) {
  // Taken before anything is changed, so it holds the true starting values.
  const std::string first = Describe();
  Display_SetDeviceNames("{profile}", "Profile card");
  DisplayMode m = Request(800, 600, 16, "{dev}");
  Display_SetMode(&m);
  Display_AddEnumeratedMode(&m);
  Display_SetClearColor(1, 2, 3);
  Display_EndFrame();
  // Leaves the pool completely full at shutdown, so a single node that is not given back would
  // make the loop after the restart fail.
  for (u32 i = 0; i < kDisplayCallbackPoolSize; ++i) Display_AddEndFrameCallback(EndB);
  Display_Shutdown();
  // Closed, it keeps nothing of the run: no modes, no borrowed profile texts.
  EXPECT_EQ(Display_GetModeCount(), 0u);
  EXPECT_EQ(Display_GetModeEntry(0), nullptr);
  EXPECT_EQ(Display_GetProfileDeviceId(), nullptr);
  EXPECT_EQ(Display_GetProfileDeviceName(), nullptr);

  Display_Init();
  EXPECT_EQ(Describe(), first);
  // Every callback node is free again, and none of the old ones runs.
  g_modeChanges = 0;
  for (u32 i = 0; i < kDisplayCallbackPoolSize; ++i) Display_AddModeCallback(CountModeChange);
  Display_SetMode(&m);
  // One SetMode runs all the registrations, even though they are the same function.
  EXPECT_EQ(g_modeChanges, int(kDisplayCallbackPoolSize));
  g_log.clear();
  Display_EndFrame();
  EXPECT_EQ(g_log, (Log{"swap", "clear"}));
}

TEST(DisplayWindowRect, CentredWindowedOrWholeScreen) {
  struct {
    u32 w, h;
    bool full;
    DisplayRect want;
  } cases[] = {
      {640, 480, false, {192, 144, 832, 624}},
      {1025, 769, false, {0, 0, 1025, 769}},    // (1024 - 1025) / 2 rounds toward zero
      {1280, 1024, false, {-128, -128, 1152, 896}},
      {640, 480, true, {0, 0, 1024, 768}},
  };
  // Windowed, left is (1024 - 640) / 2 = 192 and top (768 - 480) / 2 = 144, with right and bottom
  // one mode size further. A mode larger than the screen gives negative corners, such as -128.
  // Full screen ignores the mode size and covers the screen.
  for (auto c : cases) {
    DisplayMode m{};
    m.width = c.w;
    m.height = c.h;
    DisplayRect r = Display_GetWindowRect(&m, c.full, 1024, 768);
    EXPECT_EQ(r.left, c.want.left) << c.w;
    EXPECT_EQ(r.top, c.want.top) << c.w;
    EXPECT_EQ(r.right, c.want.right) << c.w;
    EXPECT_EQ(r.bottom, c.want.bottom) << c.w;
  }
}

}  // namespace
