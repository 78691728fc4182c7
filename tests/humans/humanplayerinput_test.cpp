// The player's controller: live sampling, recording, replay and delivery to its body.
#include "humans/humanplayerinput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "game/computer/computer.h"
#include "tests/humans/humans_fixture.h"

namespace {

// Drives the player's controller and checks the input frames it samples, delivers, records and
// replays. Sampling tests set the port and call HumanPlayerInput_ReadControls directly; the others
// load a level, usually with the controller below a test body, run Tick and read the body's
// current and previous frames. A recording reaches its file when the level is deleted, so those
// tests delete level_ before they open the file, then set it to null, or to a new level if they
// load again.
class HumanPlayerInputTest : public HumansTest {
 protected:
  // A body with its controller below it, loaded from level text.
  void LoadPlayer(int record, int playback, const char* file, const char* mapExpression = "") {
    Load(std::string("Task_New(2, \"Dynamic\", \"d\",\n"
                     "  Task_New(5, \"TestBody\", \"player\", 0.0, 0.0, 0.0, 0.0, \"\", 0,\n"
                     "    Task_New(6, \"HumanPlayerInput\", \"input\", ") +
         std::to_string(record) + ", " + std::to_string(playback) + ", \"" + file + "\", \"" + mapExpression +
         "\")\n  )\n);\n");
  }
  Human* Body() { return Get<Human>(5); }
  // Builds the bytes of a recording: whole InputFrame structs back to back with no header. Each
  // inner list names the channels to set, and the rest stay 0 because the frame is
  // value-initialised.
  static std::vector<u8> Frames(const std::vector<std::vector<std::pair<u32, f32>>>& frames) {
    std::vector<u8> bytes;
    for (const auto& f : frames) {
      InputFrame frame{};
      for (auto [c, v] : f) frame.channels[c] = v;
      const u8* p = reinterpret_cast<const u8*>(&frame);
      bytes.insert(bytes.end(), p, p + sizeof frame);
    }
    return bytes;
  }
  static void Write(const char* name, const std::vector<u8>& bytes) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a level can load it.
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
};

TEST_F(HumanPlayerInputTest, SensitivityIsClampedAndTheProfileInvertsTheVerticalAxis) {
  const struct {
    f32 sensitivity;
    i32 invertWord;
    f32 x, y;  // expected channels for port axes (0.5, 0.25)
  } cases[] = {
      {0.02f, 0, 0.025f, 0.0125f},    // below the floor: 0.05
      {1.5f, 0, 0.5f, 0.25f},          // above the ceiling: 1.0
      {0.5f, 0, 0.25f, 0.125f},
      {0.5f, 1, 0.25f, -0.125f},       // a non-zero invert word negates channel 1
      {-3.0f, 0, 0.025f, 0.0125f},
  };
  for (const auto& c : cases) {
    PlayerProfile* p = Config_GetActiveProfile();
    p->mouseSensitivity = c.sensitivity;
    p->mouseNotInverted = c.invertWord;
    SetPort(0.5f, 0.25f, 0);
    InputFrame f;
    HumanPlayerInput_ReadControls(&f, nullptr);
    EXPECT_FLOAT_EQ(f.channels[InputChannel_AnalogX], c.x) << c.sensitivity << " " << c.invertWord;
    EXPECT_FLOAT_EQ(f.channels[InputChannel_AnalogY], c.y) << c.sensitivity << " " << c.invertWord;
  }
  Config_SetProfileCount(0);  // no profile: full sensitivity, no inversion
  InputFrame f;
  // The port still holds 0.5 and 0.25 from the loop, so the unscaled axes come straight through.
  HumanPlayerInput_ReadControls(&f, nullptr);
  EXPECT_FLOAT_EQ(f.channels[InputChannel_AnalogX], 0.5f);
  EXPECT_FLOAT_EQ(f.channels[InputChannel_AnalogY], 0.25f);
}

TEST_F(HumanPlayerInputTest, ActionChannelsCarryTheirBindingBits) {
  const struct {
    u32 channel;
    // A pressed action's channel holds the numeric value of its mask, not 1: Fire with 0x100 reads
    // 256.0. The two category rows test both ends of a run, since 0x400000 shifted left by 8 is
    // 0x40000000.
    u32 bit;
  } cases[] = {{InputChannel_MoveLeft, 0x1},        {InputChannel_MoveRight, 0x2},
               {InputChannel_MoveUp, 0x4},          {InputChannel_MoveDown, 0x8},
               {InputChannel_Fire, 0x100},          {InputChannel_AlternateFire, 0x4000},
               {InputChannel_Reload, 0x200},        {InputChannel_Activate, 0x400},
               {InputChannel_Crouch, 0x800},        {InputChannel_Jump, 0x1000},
               {InputChannel_Peek, 0x8000},         {InputChannel_ZoomIn, 0x100000},
               {InputChannel_ZoomOut, 0x200000},    {InputChannel_ToggleWalkRun, 0x40000},
               {InputChannel_NextWeapon, 0x2000},   {InputChannel_PrevWeapon, 0x80000},
               {InputChannel_WeaponCategory1, 0x400000}, {InputChannel_WeaponCategory1 + 8, 0x40000000},
               {InputChannel_MapComputer, 0x20000}, {InputChannel_Binoculars, 0x10000}};
  for (const auto& c : cases) {
    SetPort(0, 0, c.bit);
    InputFrame f;
    HumanPlayerInput_ReadControls(&f, nullptr);
    // Every channel after the two analog axes is compared, so a bit that leaks into a second
    // action fails too. WeaponSelect rests at -1 rather than 0.
    for (u32 i = 2; i < kInputFrameChannels; ++i) {
      const f32 want = i == c.channel ? f32(c.bit) : (i == InputChannel_WeaponSelect ? -1.0f : 0.0f);
      EXPECT_EQ(f.channels[i], want) << "bit " << c.bit << " channel " << i;
    }
  }
  // Every bit at once: the reserved channels and the third-person toggle stay 0.
  SetPort(0, 0, 0xffffffffu);
  InputFrame f;
  HumanPlayerInput_ReadControls(&f, nullptr);
  for (u32 i : {16u, 17u, 18u, 19u, 33u, 35u, 36u, 37u, 38u, 39u}) EXPECT_EQ(f.channels[i], 0.0f) << i;
  EXPECT_EQ(f.channels[InputChannel_Fire], 256.0f);
}

TEST_F(HumanPlayerInputTest, TheBodyGetsTheLiveFrameEachTick) {
  LoadPlayer(0, 0, "");
  SetPort(0, 0, 0x100);
  Tick();
  EXPECT_EQ(g_bodyUpdates, 1);
  EXPECT_EQ(Body()->currentFrame.channels[InputChannel_Fire], 256.0f);
  EXPECT_EQ(Body()->currentFrame.channels[InputChannel_WeaponSelect], -1.0f);
  SetPort(0, 0, 0);
  Tick();
  EXPECT_EQ(Body()->currentFrame.channels[InputChannel_Fire], 0.0f);
  EXPECT_EQ(Body()->previousFrame.channels[InputChannel_Fire], 256.0f);
  // A frozen body keeps zero frames whatever the controller sends, and is still updated.
  Human_FreezeInput(Body());
  SetPort(0, 0, 0x100);
  Tick();
  EXPECT_EQ(g_bodyUpdates, 3);
  EXPECT_EQ(Body()->currentFrame.channels[InputChannel_Fire], 0.0f);
  // A sampled frame would hold -1 here even with no key down, so 0 shows that the whole frame was
  // cleared.
  EXPECT_EQ(Body()->currentFrame.channels[InputChannel_WeaponSelect], 0.0f);
}

TEST_F(HumanPlayerInputTest, ARecordingStopsAtNineThousandFramesAndIsWrittenWhenTheLevelEnds) {
  Config_GetActiveProfile()->mouseSensitivity = 1.0f;
  LoadPlayer(1, 0, "rec.bin");
  for (int t = 0; t < kHumanPlayerInputMaxFrames + 5; ++t) {
    // The pattern identifies a frame by its position: X cycles through 7 steps and Fire is down on
    // odd ticks. Frame 4500 holds X 0.6 without Fire, frame 8999 holds X 0.4 with it.
    SetPort(f32(t % 7) * 0.1f, 0, t % 2 ? 0x100u : 0u);
    Tick();
  }
  QTask_Delete(level_);
  level_ = nullptr;
  std::ifstream in("rec.bin", std::ios::binary);
  std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), {});
  // 9000 frames of 160 bytes each: the five extra ticks add nothing, and the file has no header.
  ASSERT_EQ(bytes.size(), 1440000u);
  for (int t : {0, 1, 4500, kHumanPlayerInputMaxFrames - 1}) {
    InputFrame f;
    std::memcpy(&f, bytes.data() + size_t(t) * sizeof f, sizeof f);
    EXPECT_FLOAT_EQ(f.channels[InputChannel_AnalogX], f32(t % 7) * 0.1f) << t;
    EXPECT_EQ(f.channels[InputChannel_Fire], t % 2 ? 256.0f : 0.0f) << t;
  }
}

TEST_F(HumanPlayerInputTest, ALevelEndedBeforeAnyFrameWritesNoRecording) {
  LoadPlayer(1, 0, "none.bin");
  QTask_Delete(level_);
  level_ = nullptr;
  // No file is created at all, not even an empty one. The check needs none.bin to be absent from
  // the working directory beforehand.
  EXPECT_FALSE(std::ifstream("none.bin").good());
}

TEST_F(HumanPlayerInputTest, AReplayDeliversItsWholeFramesThenGoesLive) {
  const struct {
    const char* file;
    std::vector<u8> bytes;  // empty: no file
    int recorded;
  } cases[] = {
      {"two.bin", Frames({{{InputChannel_Jump, 1.0f}}, {{InputChannel_Crouch, 2.0f}}}), 2},
      {"part.bin", [] {
         auto b = Frames({{{InputChannel_Jump, 1.0f}}});
         b.resize(250, 0x7f);  // 90 bytes of a second frame: not a frame
         return b;
       }(), 1},
      {"missing.bin", {}, 0},
  };
  for (const auto& c : cases) {
    if (!c.bytes.empty()) Write(c.file, c.bytes);
    LoadPlayer(0, 1, c.file);
    SetPort(0, 0, 0x100);  // live frames fire
    // The channel index is stored as a float beside its value and cast back for the lookup.
    // part.bin uses just the first row, because its 250 bytes hold one 160-byte frame and a
    // 90-byte rest.
    const f32 firstRecorded[2][2] = {{InputChannel_Jump, 1.0f}, {InputChannel_Crouch, 2.0f}};
    for (int t = 0; t < 4; ++t) {
      Tick();
      const InputFrame& f = Body()->currentFrame;
      // Recorded frames leave Fire at 0 while the held port bit makes live ones read 256, so Fire
      // tells which source fed the tick.
      if (t < c.recorded) {
        EXPECT_EQ(f.channels[u32(firstRecorded[t][0])], firstRecorded[t][1]) << c.file << " tick " << t;
        EXPECT_EQ(f.channels[InputChannel_Fire], 0.0f) << c.file << " tick " << t;
      } else {
        EXPECT_EQ(f.channels[InputChannel_Fire], 256.0f) << c.file << " tick " << t;
      }
    }
    QTask_Delete(level_);
    level_ = Level_New(nullptr);
  }
}

TEST_F(HumanPlayerInputTest, ReplayedValuesThatAreNotNumbersArriveAsZero) {
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  const f32 inf = std::numeric_limits<f32>::infinity();
  // The finite Jump shares the frame with the bad values and must survive, so zeroing works per
  // channel and does not discard the frame.
  Write("bad.bin", Frames({{{InputChannel_AnalogX, nan}, {InputChannel_AnalogY, -inf}, {InputChannel_Fire, inf},
                            {InputChannel_Jump, 1.0f}}}));
  LoadPlayer(0, 1, "bad.bin");
  Tick();
  const InputFrame& f = Body()->currentFrame;
  EXPECT_EQ(f.channels[InputChannel_AnalogX], 0.0f);
  EXPECT_EQ(f.channels[InputChannel_AnalogY], 0.0f);
  EXPECT_EQ(f.channels[InputChannel_Fire], 0.0f);
  EXPECT_EQ(f.channels[InputChannel_Jump], 1.0f);
}

TEST_F(HumanPlayerInputTest, RecordingAndReplayTogetherOnlyRecord) {
  Write("both.bin", Frames({{{InputChannel_Jump, 1.0f}}, {{InputChannel_Jump, 1.0f}}}));
  LoadPlayer(1, 1, "both.bin");
  SetPort(0, 0, 0x100);
  Tick();
  Tick();
  Tick();
  EXPECT_EQ(Body()->currentFrame.channels[InputChannel_Jump], 0.0f);
  EXPECT_EQ(Body()->currentFrame.channels[InputChannel_Fire], 256.0f);
  QTask_Delete(level_);
  level_ = nullptr;
  std::ifstream in("both.bin", std::ios::binary);
  std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), {});
  // Three ticks against the two frames already on disk: 480 bytes means the recording replaced the
  // old 320, where appending would leave 800.
  EXPECT_EQ(bytes.size(), 3u * sizeof(InputFrame));
}

TEST_F(HumanPlayerInputTest, AFileNameTooLongForAPathIsNeitherReadNorWritten) {
  // 200 characters still make a valid name on common file systems, so a missing file is the
  // controller's refusal rather than the system's.
  const std::string name(200, 'a');
  LoadPlayer(1, 0, name.c_str());
  Tick();
  QTask_Delete(level_);
  level_ = Level_New(nullptr);
  EXPECT_FALSE(std::ifstream(name).good());
  LoadPlayer(0, 1, name.c_str());
  SetPort(0, 0, 0x100);
  Tick();
  EXPECT_EQ(Body()->currentFrame.channels[InputChannel_Fire], 256.0f);
}

TEST_F(HumanPlayerInputTest, TheMapComputerFollowsTheExpressionEachTick) {
  const struct {
    const char* expression;
    // The results fit a value cut to a whole number and then tested against zero: 0.7 becomes 0
    // and 2.5 becomes 2. An empty expression enables the map.
    u8 enabled;
  } cases[] = {{"", 1}, {"0", 0}, {"1", 1}, {"0.7", 0}, {"2.5", 1}};
  for (const auto& c : cases) {
    // Starts from the opposite value, so the load and tick have to set the flag themselves.
    Computer_SetMapEnabled(c.enabled ? 0 : 1);
    LoadPlayer(0, 0, "", c.expression);
    Tick();
    EXPECT_EQ(Computer_IsMapEnabled(), c.enabled) << c.expression;
    QTask_Delete(level_);
    level_ = Level_New(nullptr);
  }
  Computer_SetMapEnabled(1);
}

TEST_F(HumanPlayerInputTest, AControllerWithoutABodyHandlerSendsNothing) {
  Load("Task_New(2, \"Dynamic\", \"d\",\n"
       "  Task_New(6, \"HumanPlayerInput\", \"input\", 0, 0, \"\", \"\")\n"
       ");\n");
  SetPort(0, 0, 0x100);
  Tick();
  EXPECT_EQ(g_bodyUpdates, 0);
}

}  // namespace
