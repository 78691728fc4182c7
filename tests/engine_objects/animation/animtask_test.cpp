// AnimTask and the channel protocol: the key interpreter as a level plays it to a receiver,
// the AnimData parameter's limits and stored form, run control and the state events.
#include "engine_objects/animation/animtask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine_objects/animation/anim_fixture.h"

namespace {

// A level with a Recorder (id 60) and an AnimTask (id 50) that plays the keys to it.
std::string AnimLevel(const std::string& keys, int run = 1, const char* condition = "") {
  return "Task_New(2, \"Dynamic\", \"d\",\n"
         "  Task_New(60, \"Recorder\", \"r\"),\n"
         "  Task_New(50, \"AnimTask\", \"a\", 0, 0, 0, 0, 0, 0, 60, \"" +
         std::string(condition) + "\", " + std::to_string(run) + ", " + keys + "));\n";
}

std::vector<std::pair<i32, f32>> Channel0() {
  std::vector<std::pair<i32, f32>> out;
  for (const RecordedFrame& f : g_frames) out.emplace_back(f.tick, f.values[0]);
  return out;
}

using Frames = std::vector<std::pair<i32, f32>>;

TEST_F(AnimTest, TheKeyInterpreterAppliesKeysUpToEachWaitAndJumpsInTheSameTick) {
  const struct {
    const char* what;
    const char* keys;
    int ticks;
    Frames want;  // (tick sent, channel 0) of the reset step and each tick
  } cases[] = {
      {"a wait of three between two values", "3, 0, 5, 32, 3, 0, 7", 3, {{0, 5}, {0, 5}, {1, 5}, {2, 7}}},
      {"a wait of 2.9 waits two ticks", "3, 0, 1, 32, 2.9, 0, 2", 2, {{0, 1}, {0, 1}, {1, 2}}},
      {"a jump to key 0 restarts at key 1 in the same tick, over the 7",
       "5, 32, 1, 0, 5, 32, 1, 0, 7, 33, 0", 3, {{0, 0}, {0, 5}, {1, 5}, {2, 5}}},
      {"after the last key the values stay and the tick counts on", "1, 0, 3", 2, {{0, 3}, {0, 3}, {1, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_frames.clear();
    Load(AnimLevel(c.keys));
    Tick(c.ticks);
    EXPECT_EQ(Channel0(), c.want);
    Level_Unload();
  }
}

TEST_F(AnimTest, AJumpLoopWithoutAWaitKeyEndsTheTickAndTheNextGoesOn) {
  // Keys 0 and 1 jump to each other for ever: each tick ends all the same.
  Load(AnimLevel("3, 0, 4, 33, -1, 0, 9"));
  Tick(3);
  ASSERT_EQ(g_frames.size(), 4u);
  EXPECT_EQ(g_frames.back().tick, 2);
  EXPECT_EQ(g_frames.back().values[0], 4.0f) << "key 2 is never reached";
}

TEST_F(AnimTest, RunFreezesTheTickAndALevelLoadedEventResetsIt) {
  Load(AnimLevel("3, 0, 5, 32, 3, 0, 7"));
  AnimTask* a = Get<AnimTask>(50);
  Tick(2);
  EXPECT_EQ(Int("AnimTask_50.nTick"), 2);
  a->run = 0;
  Tick(3);
  EXPECT_EQ(Int("AnimTask_50.nTick"), 2) << "frozen";
  EXPECT_EQ(g_frames.size(), 3u) << "no steps while frozen";
  EXPECT_EQ(Int("AnimTask_50.isRun"), 0);
  a->run = 1;
  Tick();
  EXPECT_EQ(g_frames.back().tick, 2);
  EXPECT_EQ(g_frames.back().values[0], 7.0f);

  g_frames.clear();
  u8 fromLoader = 1;
  QTask_Call(&a->header, ParamEvent_LevelLoaded(), &fromLoader);
  ASSERT_EQ(g_frames.size(), 1u);
  EXPECT_EQ(g_frames[0].tick, 0);
  EXPECT_EQ(g_frames[0].values[0], 5.0f);
  EXPECT_EQ(a->tick, 0);

  // A condition decides run every tick: 0.7 truncates to 0.
  Level_Unload();
  Load(AnimLevel("1, 0, 1", 1, "0.7"));
  Tick(2);
  EXPECT_EQ(Get<AnimTask>(50)->tick, 0);
}

TEST_F(AnimTest, KeyDataBeyondTheInterpretersLimitsIsRefusedWithTheFileName) {
  const struct {
    const char* keys;
    const char* message;
  } cases[] = {
      {"16385", "16385 animation keys (0 to 16384 allowed) in line"},
      {"-1", "-1 animation keys"},
      {"2, 0, 1, 34, 5", "Animation key 1 has channel 34 (0 to 33 allowed)"},
      {"1, -1, 5", "Animation key 0 has channel -1"},
  };
  abortedLoad_ = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    EXPECT_THROW(Load(AnimLevel(c.keys)), FatalError);
    EXPECT_NE(catcher_.LastFatal().find(c.message), std::string::npos) << catcher_.LastFatal();
    EXPECT_NE(catcher_.LastFatal().find("level"), std::string::npos) << "names the file";
    Level_Unload();
  }
}

TEST_F(AnimTest, AnimDataStoresAndLoadsItsKeysFieldByField) {
  Load(AnimLevel("3, 0, 5, 32, 3.7, 33, 1"));
  AnimTask* a = Get<AnimTask>(50);
  const i32 type = AnimTask_GetAnimDataType();
  ASSERT_EQ(ParamType_GetSize(&a->data, type), 131212u);
  std::vector<u8> bytes(131212, 0xEE);
  ParamType_Store(&a->data, type, bytes.data());
  EXPECT_EQ(bytes[0], 3u);  // the key count, little-endian
  EXPECT_EQ(bytes[4 + 136 + 8], 32u) << "key 1's channel";
  EXPECT_EQ(bytes[4 + 136 + 9], 0u) << "padding written as 0";
  // A stored key whose channel the value array does not hold loads as a harmless one.
  bytes[4 + 136 + 16] = 200;
  auto* copy = new AnimData{};
  ParamType_Load(copy, type, bytes.data());
  EXPECT_EQ(copy->keyCount, 3);
  EXPECT_EQ(copy->keys[0].value, 5.0f);
  EXPECT_EQ(copy->keys[1].value, 3.0f) << "the wait was truncated at parse";
  EXPECT_EQ(copy->keys[2].channel, 0u);
  EXPECT_EQ(copy->keys[2].value, 0.0f);
  EXPECT_EQ(copy->values[0], a->data.values[0]);
  delete copy;
}

TEST_F(AnimTest, StateEventsAddTheTargetsStateAndForwardPastTheirOwnBytes) {
  Load(AnimLevel("1, 0, 5"));
  QTask* a = Level_GetTaskByID(50);
  i32 size = 0;
  QTask_Call(a, AnimTaskEvent_GetStateSize(), &size);
  EXPECT_EQ(size, 232 + 64);
  Get<AnimTask>(50)->target = 99;  // no such task
  QTask_Call(a, AnimTaskEvent_GetStateSize(), &size);
  EXPECT_EQ(size, 232);
  std::vector<u8> buffer(232);
  AnimSaveStateArgs save{buffer.data(), {}};
  QTask_Call(a, AnimTaskEvent_SaveState(), &save);
  Get<AnimTask>(50)->data.values[0] = 0;
  AnimLoadStateArgs load{buffer.data(), 17};
  QTask_Call(a, AnimTaskEvent_LoadState(), &load);
  EXPECT_EQ(Get<AnimTask>(50)->data.values[0], 5.0f);
  EXPECT_EQ(Get<AnimTask>(50)->tick, 17);
}

// An AnimTask's camera: 168 bytes of mode state after the task's own, written word by word
// and read back whole; a sample gives the current channel values.
TEST_F(AnimTest, AnAnimCamSavesLoadsAndSamplesItsModeState) {
  Load("Task_New(2, \"Dynamic\", \"d\",\n"
       "  Task_New(60, \"AnimCam\", \"cam\", 20, 21, -1, -1, -1, -1, -1, -1, -1, -1),\n"
       "  Task_New(50, \"AnimTask\", \"a\", 0, 0, 0, 0, 0, 0, 60, \"\", 1, 1, 0, 5));\n");
  QTask* a = Level_GetTaskByID(50);
  QTask* cam = Level_GetTaskByID(60);
  AnimCam* c = Get<AnimCam>(60);
  i32 size = 0;
  QTask_Call(a, AnimTaskEvent_GetStateSize(), &size);
  ASSERT_EQ(size, 232 + 168);
  // Aim from A at B with the first lock on, a displacement and its change, every stored value.
  f32 v[kAnimCamChannels];
  for (u32 i = 0; i < kAnimCamChannels; ++i) v[i] = 0.25f * f32(i + 1);
  v[0] = 2;
  v[1] = 20;
  v[2] = 21;
  v[18] = 1;
  v[19] = v[20] = 0;
  v[21] = 2;
  AnimChannelRecord frame{1, v};
  AnimCam_ApplyChannels(cam, &frame);
  ASSERT_EQ(c->mode, AnimCamMode::Aim);
  const AnimCam saved = *c;
  std::vector<u8> buffer(size + 4, 0xAB);
  AnimSaveStateArgs save{buffer.data(), {}};
  QTask_Call(a, AnimTaskEvent_SaveState(), &save);
  EXPECT_EQ(buffer[232 + 4], 20) << "A, little-endian";
  EXPECT_EQ(buffer[size], 0xAB) << "nothing past the camera's state";
  // A reset and a None mode forget it all; the load brings it back.
  AnimChannelRecord reset{0, v};
  AnimCam_ApplyChannels(cam, &reset);
  for (f32& x : v) x = kAnimChannelUnchanged;
  v[0] = 4;
  AnimChannelRecord none{2, v};
  AnimCam_ApplyChannels(cam, &none);
  c->heldA = {};
  AnimLoadStateArgs load{buffer.data(), 9};
  QTask_Call(a, AnimTaskEvent_LoadState(), &load);
  EXPECT_EQ(c->mode, AnimCamMode::Aim);
  EXPECT_STREQ(c->modeName, "Aim");
  EXPECT_EQ(c->objectA, 20);
  EXPECT_EQ(c->objectB, 21);
  EXPECT_EQ(c->heldA.x, saved.heldA.x);
  EXPECT_EQ(c->heldB.y, saved.heldB.y);
  EXPECT_EQ(c->holdingA, saved.holdingA);
  EXPECT_EQ(c->enabled, 1);
  EXPECT_EQ(c->running, saved.running);
  EXPECT_EQ(c->displacement.x, saved.displacement.x);
  EXPECT_EQ(c->displacementChange.z, saved.displacementChange.z);
  for (u32 i = 0; i < 9; ++i) EXPECT_EQ(c->values[i], saved.values[i]) << i;
  EXPECT_EQ(c->locks[0], 1);
  EXPECT_EQ(c->locks[1], 0);
  EXPECT_EQ(c->matrixMode, 2);
  // A camera whose mode was never chosen keeps its default name through a save.
  AnimCam_ApplyChannels(cam, &reset);
  c->modeName = "(Default)";
  QTask_Call(a, AnimTaskEvent_SaveState(), &save);
  QTask_Call(a, AnimTaskEvent_LoadState(), &load);
  EXPECT_STREQ(c->modeName, "(Default)");
  EXPECT_EQ(c->mode, AnimCamMode::Relative);

  f32 sampled[kAnimCamChannels];
  f32* out = sampled;
  QTask_Call(cam, AnimTaskEvent_SampleChannels(), &out);
  EXPECT_EQ(sampled[0], 3.0f);
  EXPECT_EQ(sampled[1], -1.0f);
  EXPECT_EQ(sampled[16], 0.0f);
  EXPECT_EQ(sampled[21], 1.0f);
}

}  // namespace
