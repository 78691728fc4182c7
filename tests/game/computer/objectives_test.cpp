/*
 * Covers the computer's message log, objective states, highlight id lists, map headings and
 * projection, and the objective slots of a level task. The first tests call plain functions with
 * fixed inputs and need little or no setup. The slot test loads a level script through the fixture
 * and ticks it before reading the slots.
 */
#include "game/computer/objectives.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "game/computer/computer.h"
#include "game/computer/markers.h"
#include "platform/display/display.h"
#include "tests/engine_objects/level_objects/levelobj_fixture.h"

namespace {

// Messages 0 to 50 make 51, one over the limit, so message 0 drops out and the others move down:
// entry 0 is message 1 and entry 49 is message 50.
TEST(ComputerLog, KeepsCopiesAndDropsTheOldestPastFifty) {
  Mem_Init();
  char buffer[32];
  for (int i = 0; i < 51; ++i) {
    std::snprintf(buffer, sizeof buffer, "message %d", i);
    ComputerLog_AddText(buffer);
  }
  std::strcpy(buffer, "overwritten");  // the owner reuses its buffer
  ASSERT_EQ(ComputerLog_GetCount(), 50u);
  EXPECT_STREQ(ComputerLog_GetEntry(0), "message 1");
  EXPECT_STREQ(ComputerLog_GetEntry(49), "message 50");
  EXPECT_EQ(ComputerLog_GetEntry(50), nullptr);
  ComputerLog_Clear();
  EXPECT_EQ(ComputerLog_GetCount(), 0u);
  EXPECT_EQ(Mem_GetLiveBlockCount(), 0u);
  Mem_Shutdown();
}

// 257 is 256 + 1, so its low byte gives 1; 255 fills the byte and reads as -1 because the byte is
// signed. 1e20 and NaN fit no integer type, and a plain cast of them is undefined in C++, so 0 has
// to be chosen on purpose.
TEST(ComputerObjectives, StatesAreTheLowByteOfTheTruncatedValue) {
  const struct {
    f64 value;
    i32 state;
  } cases[] = {{1.0, 1}, {2.9, 2}, {-1.0, -1}, {256.0, 0}, {257.0, 1}, {255.0, -1}, {1e20, 0}, {std::nan(""), 0}};
  for (const auto& c : cases) EXPECT_EQ(ComputerObjective_StateOf(c.value), c.state) << c.value;
}

// A dash is a range mark, not a minus sign. A falling range such as 14-10 yields just its two
// ends, and a number too large for i32 is held at 2147483647.
TEST(ComputerHilight, IdListsParseNumbersAndRangesWithinBounds) {
  const struct {
    const char* text;
    std::vector<i32> ids;
  } cases[] = {
      {"3 5 10-14", {3, 5, 10, 11, 12, 13, 14}},
      {"14-10", {14, 10}},
      {"-5 7", {5, 6, 7}},
      {"007", {7}},
      {"1 -x 3", {1, 3}},  // another character clears the range mark
      {"99999999999999", {2147483647}},
      {"", {}},
  };
  for (const auto& c : cases) {
    i32 out[kComputerHilightIds];
    const i32 n = ComputerHilight_ParseIds(c.text, out);
    // Compares the first n entries alone, since the rest of out is uninitialised.
    EXPECT_EQ(std::vector<i32>(out, out + n), c.ids) << c.text;
  }
  i32 out[kComputerHilightIds];
  // The range asks for 100 ids but the list stops at 64.
  ASSERT_EQ(ComputerHilight_ParseIds("1-100", out), 64);
  EXPECT_EQ(out[63], 64);
}

TEST(ComputerMap, MarkerHeadingsComeFromTheHorizontalForwardAxis) {
  Mat3 m;
  // 5.5 must come back as 5.5 and not as 5.5 minus a full turn, about -0.78, so headings are not
  // folded into negative angles.
  for (f32 a : {0.0f, 1.0f, 3.0f, 5.5f}) {
    Mat3_RotationZ(m, a);
    EXPECT_NEAR(ComputerMap_MarkerHeading(&m), a, 1e-5) << a;
  }
  // Forward straight up: no horizontal part, heading 0 and no fatal decomposition.
  Mat3 up{{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, 0};
  EXPECT_EQ(ComputerMap_MarkerHeading(&up), 0.0f);
  EXPECT_EQ(ComputerMap_MarkerHeading(nullptr), 0.0f);
}

TEST(ComputerMap, TheProjectionPutsTheCameraCentreMidScreen) {
  // The display mode is shared state that the projection depends on, so it is saved here and put
  // back at the end.
  DisplayMode* mode = Display_GetMode();
  const DisplayMode saved = *mode;
  mode->width = 640;
  mode->height = 480;
  const f64 camera[3] = {1000, 2000, 921600};  // 225 m up
  // The third axis points down, so depth is the camera's height above the point.
  const Mat3 look{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, 0};
  MapMarkerRecord r{};
  r.cameraPosition = camera;
  r.cameraOrientation = &look;
  r.lens = 1.0f;
  f32 x, y, z;
  const f64 below[3] = {1000, 2000, 0};
  Computer_ProjectPoint(&x, &y, &z, below, &r);
  EXPECT_FLOAT_EQ(x, 320.0f);
  EXPECT_FLOAT_EQ(y, 240.0f);
  EXPECT_FLOAT_EQ(z, 921600.0f);
  // Offset over depth is 1, which at lens 1 is half the screen width: 320 + 320 = 640.
  const f64 east[3] = {1000 + 921600, 2000, 0};  // as far east as the camera is high
  Computer_ProjectPoint(&x, &y, &z, east, &r);
  EXPECT_FLOAT_EQ(x, 640.0f);
  *mode = saved;
}

class ObjectiveTest : public LevelObjTest {
 protected:
  void SetUp() override {
    LevelObjTest::SetUp();
    DefineComputerObjective_Init();
  }
  // The level goes before the objective type is shut down, since its tasks use that type.
  void TearDown() override {
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    DefineComputerObjective_Shutdown();
    LevelObjTest::TearDown();
  }
};

TEST_F(ObjectiveTest, SlotsFollowTheirConditionsAndFailedWinsInTheirState) {
  std::string slots;
  // A row holds the name, the target id, the completed condition and the failed condition. Row 2
  // makes both conditions true, and both flags must then be set.
  const char* rows[6][4] = {{"OBJ_A", "41", "1", "0"}, {"", "-1", "", ""},       {"OBJ_C", "-1", "1", "1"},
                            {"", "-1", "", ""},        {"", "-1", "", ""},       {"", "-1", "", ""}};
  for (auto& r : rows) slots += std::string(", \"") + r[0] + "\", " + r[1] + ", \"" + r[2] + "\", \"" + r[3] + "\"";
  Load("Task_New(2, \"Dynamic\", \"d\",\n  Task_New(40, \"DefineComputerObjective\", \"o\", \"\"" + slots + "));\n");
  EXPECT_EQ(ComputerObjective_Get(0), nullptr) << "active from its first tick";
  Tick();
  ComputerObjective* a = ComputerObjective_Get(0);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->name, "OBJ_A");
  EXPECT_EQ(a->target, 41);
  EXPECT_EQ(a->completed, 1);
  EXPECT_EQ(a->failed, 0);
  EXPECT_EQ(ComputerObjective_Get(2)->completed, 1);
  EXPECT_EQ(ComputerObjective_Get(2)->failed, 1);
  // An unused slot still has a record, with an empty name; index 6 is past the six slots and gives
  // null.
  EXPECT_EQ(ComputerObjective_Get(1)->name[0], 0);
  EXPECT_EQ(ComputerObjective_Get(6), nullptr);
  QTask_Delete(Level_GetTaskByID(40));
  EXPECT_EQ(ComputerObjective_Get(0), nullptr);
}

}  // namespace
