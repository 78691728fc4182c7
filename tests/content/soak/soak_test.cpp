// A soak of the compound: scripted random play (tests/content/soak/soak_play.h) for a length of
// game time, on the test's clock and faster than real time. Once a warm-up has filled the
// caches, the heap in use stays flat; the game says no warning, and at the end nothing is
// left allocated (the leak check at exit). TOLVAR_SOAK_SECONDS sets the game time (20 minutes
// unless set), TOLVAR_SOAK_SEED the play; scripts/soak.sh runs it for any length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/driven_program.h"
#include "tests/content/soak/soak_play.h"
#include "tests/support/gl_pin.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator counts what it has handed out and not had back (its own interface;
// not every compiler ships its header).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" void __sanitizer_set_report_fd(void* fd);
#endif

namespace {

const bool g_pinned = GL_PinDrivers();

constexpr i32 kTickRate = 30;
// The warm-up: a minute, or a quarter of a longer run. The heap's floor rises over the first
// minutes as pools reach the most they are asked to hold and first-met things load.
constexpr i32 kWarmUpSeconds = 60;
i32 g_warmUpTicks = 0;
constexpr i32 kSampleSeconds = 5, kSettleSeconds = 10;
// What the heap may gain from the warm-up's end to the run's end: caches that fill late (a
// sound or a picture first met late in the play), not a steady loss.
constexpr f64 kHeapBound = 4.0 * 1024 * 1024;

size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

size_t LowerQuartile(std::vector<size_t> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 4, v.end());
  return v[v.size() / 4];
}

i32 EnvNumber(const char* name, i32 fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

soak::SoakPlayer* g_player = nullptr;
std::vector<size_t>* g_samples = nullptr;
i32 g_ticksWanted = 0;
bool g_quit = false;

u32 SoakTicks() {
  ++g_drivenReads;
  if (g_player && !g_quit)
    g_player->Step([] {
      const i32 played = g_player->Counts().levelTicks;
      // Not in a level's first seconds, while what it meets first still loads.
      if (played >= g_warmUpTicks && played % (kSampleSeconds * kTickRate) == 0 &&
          LevelFlow_GetTickCount() >= kSettleSeconds * kTickRate && g_samples->size() < g_samples->capacity())
        g_samples->push_back(HeapInUse());
      if (played >= g_ticksWanted) {
        g_quit = true;
        g_player->ReleaseAll();
        Flow_PostEvent(FLOW_EVENT_QUIT);
      }
    });
  return g_drivenReads * g_drivenStep;
}

class SoakTest : public DrivenProgramTest {
 protected:
  SoakTest() : DrivenProgramTest("tolvar-soak") {}
  void TearDown() override {
    g_player = nullptr;
    g_samples = nullptr;
    g_drivenStep = 10;
    DrivenProgramTest::TearDown();
  }
};

TEST_F(SoakTest, RandomPlayOfTheCompoundKeepsTheHeapFlatAndWarnsOfNothing) {
  ASSERT_TRUE(g_pinned);
  const i32 seconds = std::max(EnvNumber("TOLVAR_SOAK_SECONDS", 1200), 2 * kWarmUpSeconds);
  const u32 seed = u32(EnvNumber("TOLVAR_SOAK_SEED", 38));
  g_ticksWanted = seconds * kTickRate;
  g_warmUpTicks = std::max(kWarmUpSeconds, seconds / 4) * kTickRate;
  g_quit = false;
  soak::SoakPlayer player(seed);
  std::vector<size_t> samples;
  samples.reserve(size_t(seconds / kSampleSeconds + 2));
  g_player = &player;
  g_samples = &samples;
  // Each read a step of 40 ms: the clock runs ahead of the ticks, which the cycle catches up
  // with between renders.
  g_drivenStep = u32(EnvNumber("TOLVAR_SOAK_STEP", 40));
  HostSys_SetTickSource(SoakTicks);
  // The GL driver rasterises on the drawing thread: with its own threads it holds the frames
  // still being drawn, hundreds of megabytes that come and go with the machine's load and
  // would hide the game's own heap.
  setenv("LP_NUM_THREADS", "0", 1);

#if defined(__SANITIZE_ADDRESS__)
  // The run's standard error is captured: a sanitizer's report goes to the test's own, where
  // it shows even when it ends the process.
  __sanitizer_set_report_fd(reinterpret_cast<void*>(intptr_t(dup(2))));
#endif
  std::string err;
  const int code = Run({"Window", "Level1"}, &err);
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(err.find("Warning"), std::string::npos) << err;
  EXPECT_EQ(err.find("Fatal"), std::string::npos) << err;

  const soak::SoakCounts& c = player.Counts();
  std::printf("soak: %d s of play (seed %u): %d restarts, %d deaths, %d pauses, %d places reached, %d ticks on the "
              "map computer, %d grenade ticks, %d ticks the player shot, %d a soldier did\n",
              c.levelTicks / kTickRate, seed, c.restarts, c.deaths, c.pauses, c.placesReached, c.mapComputerTicks,
              c.grenadesSeen, c.playerShotTicks, c.soldierShotTicks);
  std::printf("soak: heap in use every %d s after the warm-up of %d s (KiB):", kSampleSeconds,
              g_warmUpTicks / kTickRate);
  for (size_t s : samples) std::printf(" %zu", s / 1024);
  std::printf("\n");
  ASSERT_GE(c.levelTicks, g_ticksWanted) << "the play ended early";
  EXPECT_GT(c.placesReached, 0) << "the player never got where it ran to";
  EXPECT_GT(c.playerShotTicks, 0) << "the player never fired";
  EXPECT_GT(c.soldierShotTicks, 0) << "no soldier fought";
  EXPECT_GT(c.mapComputerTicks, 0) << "the map computer was never open";

  // The lower quartile of the first and of the last third of the samples: what a steady loss
  // raises, where the objects alive at one moment (shots, particles, sounds) come and go.
  ASSERT_GE(samples.size(), 6u);
  const size_t third = samples.size() / 3;
  const size_t first = LowerQuartile({samples.begin(), samples.begin() + third});
  const size_t last = LowerQuartile({samples.end() - third, samples.end()});
  EXPECT_LE(f64(last), f64(first) + kHeapBound)
      << "the heap grew by " << (f64(last) - f64(first)) / 1024.0 << " KiB over the play";
}

}  // namespace
