/*
 * Plays small generated AVI files through the movie player with a fake clock and a recording
 * display, and checks frame timing, pausing, sound, refusal of bad files and subtitles. MovieTest
 * starts the engine's subsystems and replaces the set-mode, swap and blit operations with lambdas
 * that write to g_seen. A test writes a clip, opens it with Movie_Play, moves g_now on and calls
 * Movie_Update, which decodes up to the due frame and presents it. Solid frames have a colour per
 * index, so the first pixel of a blit tells which frame was shown. The plain tests call the clock,
 * line-breaking and fade functions directly.
 */
#include "platform/movie/movie.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "core/resource.h"
#include "platform/display/d3d.h"
#include "platform/display/display.h"
#include "platform/display/viewport.h"
#include "platform/audio/audio.h"
#include "platform/audio/sound.h"
#include "platform/host/sound.h"
#include "platform/host/system.h"
#include "platform/localfile.h"
#include "platform/winproc.h"
#include "tests/support/avi_files.h"
#include "tests/support/bytes.h"
#include "tests/support/fatal.h"
#include "tests/support/sample_files.h"
#include "tests/support/workdir.h"

namespace {

// Time in milliseconds as the player sees it. It moves only when a test changes it, so frame
// numbers come out the same on a slow machine.
u32 g_now = 0;
u32 FakeClock() { return g_now; }

// What the display was asked to do.
struct Seen {
  std::vector<std::string> modes;
  // One entry per blit, so the size is the number of pictures presented and the value identifies
  // the frame.
  std::vector<u32> blitFirstPixel;
  u32 blitWidth = 0, blitHeight = 0;
  u32 swaps = 0;
} g_seen;

class MovieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = Seen{};
    g_now = 5000;
    HostSys_SetTickSource(FakeClock);
    work_.emplace("tolvar-movie");
    Mem_Init();
    FS_Init();
    LocalDevice_Register();
    Resource_Init();
    RenderMode_Init();
    Display_Init();
    Viewport_Init();
    FrameMemory_Reset();
    recorder_ = RenderMode_Create("Recording");
    // This stands in for the real mode switch, so it must store the new mode itself; otherwise
    // Display_GetMode would go on giving the old one.
    RenderMode_SetMethod(recorder_, Display_GetSetModeMethod(), [](void* a) -> u32 {
      auto* m = static_cast<DisplayMode*>(a);
      *Display_GetMode() = *m;
      g_seen.modes.push_back(std::to_string(m->width) + "x" + std::to_string(m->height));
      return 1;
    });
    RenderMode_SetMethod(recorder_, Display_GetSwapBuffersMethod(), [](void*) -> u32 {
      ++g_seen.swaps;
      return 0;
    });
    Primitive_SetImpl(Display_GetBlitPrimitive(), [](void* r) -> u32 {
      const auto* b = static_cast<const BlitPrimitive*>(r);
      // The mask drops the top byte of the 32-bit pixel, leaving the colour to compare with
      // AviFrame_IndexColour.
      g_seen.blitFirstPixel.push_back(b->pixels[0] & 0xFFFFFF);
      g_seen.blitWidth = b->width;
      g_seen.blitHeight = b->height;
      return 0;
    });
    DisplayMode start{};
    start.width = 640;
    start.height = 480;
    start.bitsPerPixel = 32;
    start.backBufferCount = 1;
    start.requestFlag = 1;
    start.renderMode = recorder_;
    Display_SetMode(&start);
    // The starting mode went through the recorder as well. Clearing it leaves only the modes that
    // a movie asks for.
    g_seen.modes.clear();
    Movie_Init();
  }

  // The block count is taken after the subsystems have shut down and before Mem_Shutdown, so
  // memory still held by one of them or by a movie fails the test. Audio is stopped only if
  // StartAudio ran.
  void TearDown() override {
    Movie_Exit();
    if (audio_) Audio_Shutdown();
    HostSound_SetOutput(HostSoundOutput::Device);
    Display_Shutdown();
    Resource_Shutdown();
    LocalDevice_Unregister();
    FS_Shutdown();
    EXPECT_EQ(Mem_GetLiveBlockCount(), 0u);
    Mem_Shutdown();
    work_.reset();
    HostSys_SetTickSource(nullptr);
  }

  // A movie of solid frames, frame i in AviFrame_IndexColour(i).
  static void Write(const char* name, u32 frames, u32 rate = 15, u32 scale = 1, u32 w = 16, u32 h = 16) {
    AviDesc d;
    d.width = w;
    d.height = h;
    d.rate = rate;
    d.scale = scale;
    for (u32 i = 0; i < frames; ++i) d.frames.push_back(AviFrame_Solid(w, h, AviFrame_IndexColour(i)));
    ASSERT_TRUE(Bytes_WriteFile(name, Avi_Build(d)));
  }

  static void Activate(bool active) {
    Movie_WinProc(nullptr, HostMsg_Activate, active ? 1 : 0, 0);
  }

  void StartAudio() {
    // The output is chosen before Audio_Init, so sound goes to memory and no sound device is
    // needed.
    HostSound_SetOutput(HostSoundOutput::Memory);
    Audio_Init();
    audio_ = true;
  }

  std::optional<WorkDir> work_;
  ErrorCatcher errors_;
  i32 recorder_ = -1;
  bool audio_ = false;
};

TEST(MovieClock, RateAndScaleStayApart) {
  // Length is frames * scale * 1000 / rate and the due frame is ms * rate / (scale * 1000), both
  // rounded down. At 2997 / 100 one second gives 29.97, so frame 29. A rate of 0 gives 0 for both
  // instead of a division by zero.
  const struct {
    u32 rate, scale, frames, lengthMs;
    u32 at;
    i64 due;
  } cases[] = {
      {15, 1, 30, 2000, 1000, 15},
      // 14.99985 frames a second: integer rate / scale would play it at 14.
      {1000000, 66667, 150, 10000, 10000, 149},
      {1000000, 66667, 150, 10000, 1000, 14},
      {2997, 100, 2997, 100000, 1000, 29},
      {2997, 100, 2997, 100000, 100000, 2997},
      // 64 bits: four hours at 30 frames a second.
      {30, 1, 432000, 14400000, 14399999, 431999},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Movie_LengthMs(c.frames, c.rate, c.scale), c.lengthMs) << c.rate << "/" << c.scale;
    EXPECT_EQ(Movie_DueFrame(c.at, c.rate, c.scale), c.due) << c.rate << "/" << c.scale << " at " << c.at;
  }
  EXPECT_EQ(Movie_LengthMs(10, 0, 1), 0u);
  EXPECT_EQ(Movie_DueFrame(1000, 0, 1), 0);
}

TEST_F(MovieTest, PlaysDoubledBelow640AndDropsFramesDecodingThemHurried) {
  Write("clip.avi", 30);
  Movie* m = Movie_Play("LOCAL:clip.avi", nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(Movie_IsPlaying());
  EXPECT_EQ(g_seen.modes, std::vector<std::string>{"32x32"});
  EXPECT_EQ(m->length, 2000u);
  ASSERT_TRUE(Movie_Update(m));  // starts the clock: frame 0
  ASSERT_EQ(g_seen.blitFirstPixel.size(), 1u);
  EXPECT_EQ(g_seen.blitFirstPixel[0], AviFrame_IndexColour(0));
  EXPECT_EQ(g_seen.blitWidth, 32u);
  EXPECT_EQ(g_seen.blitHeight, 32u);
  // 30 ms at 15 frames a second is 0.45 of a frame, which rounds down to 0.
  g_now += 30;  // still frame 0: nothing new is presented
  EXPECT_TRUE(Movie_Update(m));
  EXPECT_EQ(g_seen.blitFirstPixel.size(), 1u);
  g_now += 970;  // one second in: frame 15 is due, 1..14 go by hurried
  EXPECT_TRUE(Movie_Update(m));
  EXPECT_EQ(m->hurriedFrames, 14u);
  EXPECT_EQ(m->lastDecoded, 15);
  ASSERT_EQ(g_seen.blitFirstPixel.size(), 2u);
  EXPECT_EQ(g_seen.blitFirstPixel[1], AviFrame_IndexColour(15));
  EXPECT_EQ(g_seen.swaps, 2u);
  // At 2000 ms frame 30 is due, one past the last frame, 29, so the update returns false.
  g_now += 1000;  // the end of the picture, and no sound
  EXPECT_FALSE(Movie_Update(m));
  EXPECT_FALSE(Movie_IsPlaying());
  Movie_Close(m);
}

TEST_F(MovieTest, FramesWithoutASampleRepeatThePictureAndAreNotDecoded) {
  AviDesc d;
  for (u32 i = 0; i < 30; ++i) d.frames.push_back(i % 10 == 0 ? AviFrame_Solid(16, 16, AviFrame_IndexColour(i)) : AviFrame{});
  ASSERT_TRUE(Bytes_WriteFile("sparse.avi", Avi_Build(d)));
  Movie* m = Movie_Play("LOCAL:sparse.avi", nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(Movie_Update(m));
  g_now += 1500;  // frame 22: only frames 10 and 20 hold pictures on the way
  ASSERT_TRUE(Movie_Update(m));
  EXPECT_EQ(m->hurriedFrames, 2u);
  // The position moves on to 22 across the empty frames, while the picture shown stays that of
  // frame 20.
  EXPECT_EQ(m->lastDecoded, 22);
  EXPECT_EQ(g_seen.blitFirstPixel.back(), AviFrame_IndexColour(20));
  Movie_Close(m);
}

TEST_F(MovieTest, TheCompanionSampleEndsByTheMoviesClockNotByTheFlowsTicks) {
  StartAudio();
  ASSERT_TRUE(Sound_IsAvailable());
  Write("clip.avi", 15);  // one second of picture
  std::vector<i16> tone(22050 / 2, 1000);
  ASSERT_TRUE(Bytes_WriteFile("clip.wav", SampleFile_Pcm16(0, 1, 22050, tone)));
  Sound_LoadSample("LOCAL:clip.wav");
  Movie* m = Movie_Play("LOCAL:clip.avi", nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->sound, nullptr);
  // The stream drains four seconds of 60-per-second steps after its last fill. The flow's
  // passes run unpaced meanwhile: their tick count must not end the sample early.
  u32 lastTrue = 0;
  // The tick count jumps by 500 in each pass, more than the 240 steps of the four-second drain.
  // Ending by ticks would stop the movie almost at once, not near 4000 ms. The bounds leave room
  // for the 50 ms step.
  for (u32 t = 0; t <= 6000; t += 50) {
    g_now = 5000 + t;
    Sound_SetCurrentTick(Sound_GetCurrentTick() + 500);
    if (Movie_Update(m)) lastTrue = t;
  }
  EXPECT_GE(lastTrue, 3950u);
  EXPECT_LE(lastTrue, 4100u);
  EXPECT_FALSE(Movie_IsPlaying());
  Movie_Close(m);
  Sound_UnloadSample("LOCAL:clip.wav");
}

TEST_F(MovieTest, A640WideMoviePlaysAtItsOwnSize) {
  Write("wide.avi", 2, 15, 1, 640, 480);
  Movie* m = Movie_Play("LOCAL:wide.avi", nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(g_seen.modes, std::vector<std::string>{"640x480"});
  EXPECT_TRUE(Movie_Update(m));
  EXPECT_EQ(g_seen.blitWidth, 640u);
  Movie_Close(m);
}

TEST_F(MovieTest, TenSecondsInTheBackgroundResumeAtTheSameFrame) {
  Write("clip.avi", 30);
  Movie* m = Movie_Play("LOCAL:clip.avi", nullptr);
  ASSERT_NE(m, nullptr);
  Movie_Update(m);
  // 500 ms at 15 frames a second is 7.5, so frame 7 is due.
  g_now += 500;
  Movie_Update(m);
  EXPECT_EQ(m->lastDecoded, 7);
  Activate(false);
  g_now += 10000;
  Movie_Update(m);  // the clock stood still while away
  EXPECT_EQ(m->lastDecoded, 7);
  Activate(true);
  EXPECT_EQ(m->pausedTotal, 10000u);
  // 10567 ms have passed since the first update, less 10000 paused, which leaves 567. That is 8.5
  // frames, so frame 8.
  g_now += 67;
  EXPECT_TRUE(Movie_Update(m));
  EXPECT_EQ(m->lastDecoded, 8);
  EXPECT_EQ(m->elapsed, 567u);
  // A second deactivation while one pause runs ends it.
  Activate(false);
  g_now += 100;
  Activate(false);
  EXPECT_EQ(m->pausedTotal, 10100u);
  Movie_Close(m);
}

TEST_F(MovieTest, FilesThatAreNoMoviesAreRefusedAndABrokenFrameEndsPlayback) {
  const u32 live = Mem_GetLiveBlockCount();
  ASSERT_TRUE(Bytes_WriteFile("junk.avi", Bytes_Of("RIFF....AVI LIST not really a movie at all")));
  EXPECT_EQ(Movie_Play("LOCAL:junk.avi", nullptr), nullptr);
  EXPECT_EQ(Movie_Play("LOCAL:missing.avi", nullptr), nullptr);
  EXPECT_EQ(Mem_GetLiveBlockCount(), live) << "after refusing";
  EXPECT_FALSE(Movie_IsPlaying());
  // A frame whose chunk claims more than a picture holds: refused, never copied past the buffer.
  Write("cut.avi", 30);
  Bytes whole = Bytes_ReadFile("cut.avi");
  const size_t frameBytes = 16 * 16 * 3 + 8;
  // Counts back from the end of the file: an index of 30 entries of 16 bytes with its 8-byte
  // header, then 27 frame chunks of 768 + 8 bytes. That lands on the fourth frame's chunk, and the
  // tag check below confirms it.
  const size_t fourth = whole.size() - 30 * 16 - 8 - 27 * frameBytes;
  ASSERT_EQ(Bytes_GetU32(whole, fourth), 0x62643030u);  // "00db"
  Bytes_PutU32(whole, fourth + 4, u32(4 * frameBytes));
  ASSERT_TRUE(Bytes_WriteFile("cut.avi", whole));
  Movie* m = Movie_Play("LOCAL:cut.avi", nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(Movie_Update(m));
  // Frame 0 is intact and plays. At one second frame 15 is due, and getting there means decoding
  // the broken fourth frame, so the update fails.
  g_now += 1000;
  EXPECT_FALSE(Movie_Update(m));
  Movie_Close(m);
  EXPECT_EQ(Mem_GetLiveBlockCount(), live);
}

TEST_F(MovieTest, SubtitleTimesAreWholeSecondsAndMissingTextsShowTheirName) {
  Write("clip.avi", 30);
  Movie* m = Movie_Play("LOCAL:clip.avi", [](Movie* movie, const char* script) {
    EXPECT_STREQ(script, "LOCAL:clip.qsc");
    MovieSubtitleDesc d{};
    d.text = "intro_line_1";
    d.font = 0;
    // Fractions of a second are cut off, not rounded: 1.9 becomes 1000 ms and 2.5 becomes 2000 ms.
    d.start = 1.9f;
    d.display = 2.5f;
    d.fadeIn = d.fadeOut = -1;
    d.red = d.green = d.blue = 1.0f;
    Movie_AddSubtitle(movie, &d);
    return true;
  });
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->subtitleCount, 1u);
  const MovieSubtitle& s = m->subtitles[0];
  EXPECT_EQ(s.start, 1000);
  EXPECT_EQ(s.display, 2000);
  ASSERT_EQ(s.lineCount, 1);
  EXPECT_STREQ(s.lines[0], "RM: intro_line_1");
  // Past the last entry subtitles are dropped, never written outside the table.
  MovieSubtitleDesc d{};
  d.text = "x";
  for (int i = 0; i < 40; ++i) Movie_AddSubtitle(m, &d);
  EXPECT_EQ(m->subtitleCount, kMovieSubtitles);
  EXPECT_TRUE(Movie_Update(m));
  Movie_Close(m);
  // A loader that fails fails the movie.
  EXPECT_EQ(Movie_Play("LOCAL:clip.avi", [](Movie*, const char*) { return false; }), nullptr);
}

// Fixed-width measure for the line breaker: "one two" is 7 * 8 = 56 and fits in 64, while the
// whole "one two three" does not.
i32 EightPerCharacter(void*, const char* text) { return i32(std::strlen(text)) * 8; }

TEST(MovieSubtitles, LinesBreakAtFeedsAndBeforeWordsThatRunOver) {
  // A carriage return with its feed makes one break, and empty text still gives one line. In the
  // row of ten letters the eighth line is the last, so it keeps the rest, feeds included.
  const struct {
    const char* text;
    i32 width;
    std::vector<std::string> lines;
  } cases[] = {
      {"one two three", 200, {"one two three"}},
      {"one two three", 64, {"one two", "three"}},      // "one two three" is 104 wide
      {"one\r\ntwo", 200, {"one", "two"}},
      {"abcdefghijkl mn", 40, {"abcdefghijkl", "mn"}},  // a word wider than the line stays whole
      {"a\nb\nc\nd\ne\nf\ng\nh\ni\nj", 200, {"a", "b", "c", "d", "e", "f", "g", "h\ni\nj"}},
      {"", 100, {""}},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    const char* lines[kMovieSubtitleLines] = {};
    const i32 n = Movie_BreakLines(text.data(), c.width, EightPerCharacter, nullptr, lines);
    std::vector<std::string> got(lines, lines + n);
    EXPECT_EQ(got, c.lines) << c.text;
  }
  std::string plain = "no font at all breaks only at feeds";
  const char* lines[kMovieSubtitleLines] = {};
  // Without a measuring function the width is ignored, so even a width of 1 leaves the text on one
  // line.
  EXPECT_EQ(Movie_BreakLines(plain.data(), 1, nullptr, nullptr, lines), 1);
}

TEST(MovieSubtitles, FadesInAndOutAndAFadeOfNoTimeIsNone) {
  MovieSubtitle s{};
  s.start = 1000;
  s.display = 2000;
  s.fadeIn = 1;
  s.fadeInTime = 1000;
  s.fadeOut = 1;
  s.fadeOutTime = 1000;
  // The fade in runs from start, so 1500 gives 500 / 1000 = 0.5. The fade out begins when the
  // display time ends at 3000, so 3250 gives 1 - 250 / 1000 = 0.75.
  EXPECT_FLOAT_EQ(Movie_SubtitleAlpha(&s, 1000), 0.0f);
  EXPECT_FLOAT_EQ(Movie_SubtitleAlpha(&s, 1500), 0.5f);
  EXPECT_FLOAT_EQ(Movie_SubtitleAlpha(&s, 2500), 1.0f);
  EXPECT_FLOAT_EQ(Movie_SubtitleAlpha(&s, 3250), 0.75f);
  // A fade time of 0 must not be divided by: 0 / 0 would give NaN at the very start or end of the
  // display time.
  s.fadeInTime = 0;
  s.fadeOutTime = 0;
  for (u32 t : {1000u, 2999u, 3000u, 3001u}) {
    const f32 a = Movie_SubtitleAlpha(&s, t);
    EXPECT_FALSE(std::isnan(a)) << t;
    EXPECT_FLOAT_EQ(a, 1.0f) << t;
  }
  // A value of -1 switches a fade off even when its time is set, so the text is at full strength
  // from its first moment.
  s.fadeIn = s.fadeOut = -1;
  s.fadeInTime = s.fadeOutTime = 1000;
  EXPECT_FLOAT_EQ(Movie_SubtitleAlpha(&s, 1000), 1.0f);
}

}  // namespace
