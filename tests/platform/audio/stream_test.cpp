// Streamed samples: the ring is fed a tick's worth of frames at a time to stay two seconds
// ahead of the play cursor, the mix follows the file across the ring's wrap, and the end
// drains through four seconds of silence.
#include <cmath>

#include "tests/platform/audio/audio_fixture.h"

namespace {

constexpr u32 kRate = 22050;

TEST_F(AudioTest, StreamIsFedTickSlicesAndPlaysTheFileAcrossTheRingsWrap) {
  Start();
  const std::vector<i16> s = Pattern(kRate * 10);
  Load("music.wav", SampleFile_Pcm16(0, 1, kRate, s));
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:music.wav"));
  SoundChannel* ch = Play("music", SoundFlag_Music);
  ASSERT_NE(ch, nullptr);
  // 3.6 seconds queued right after opening; a slice at 30 ticks per second is 735 frames.
  EXPECT_EQ(ch->writePosition, i32(kRate * 36 / 10));
  EXPECT_EQ(ch->queueTarget, i32(kRate * 2));
  EXPECT_EQ(ch->streamState, SoundStream_Streaming);

  std::vector<i16> heard;
  SoundParams p;
  SoundParams_Reset(&p);
  i32 lastWrite = ch->writePosition;
  bool sawSlice = false;
  for (int tick = 0; tick < 180; ++tick) {  // 6 seconds: the ring wraps
    std::vector<i16> l = Left(Render(735));
    heard.insert(heard.end(), l.begin(), l.end());
    Sound_SetCurrentTick(tick);
    Sound_UpdateChannel(ch, &p);
    ASSERT_EQ(p.volume, 1.0f);
    const i32 ring = i32(kRate * 4);
    const i32 fed = (ch->writePosition - lastWrite + ring) % ring;
    ASSERT_EQ(fed % 735, 0) << tick;
    sawSlice = sawSlice || fed == 735;
    lastWrite = ch->writePosition;
    const i32 queued = (ch->writePosition - ch->playPosition + ring) % ring;
    ASSERT_GE(queued, i32(kRate * 2) - 735) << tick;
  }
  EXPECT_TRUE(sawSlice);
  ASSERT_EQ(heard.size(), size_t(180 * 735));
  for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], s[i]) << i;
  Sound_FreeChannel(ch);
}

TEST_F(AudioTest, StreamEndDrainsFourSecondsOfTicksThenReportsOver) {
  Start();
  const std::vector<i16> s = Pattern(kRate / 2);
  Load("short.wav", SampleFile_Pcm16(0, 1, kRate, s));
  Sound_SetCurrentTick(100);
  SoundChannel* ch = Play("short");
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->openTick, 100);
  // All of it fit into the first fill: draining, the end four seconds of ticks away.
  EXPECT_EQ(ch->streamState, SoundStream_Draining);
  EXPECT_EQ(ch->endTick, 100 + 4 * 30);
  std::vector<i16> out = Left(Render(kRate));
  for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(out[i], s[i]) << i;
  for (size_t i = s.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;

  SoundParams p;
  SoundParams_Reset(&p);
  Sound_SetCurrentTick(220);
  Sound_UpdateChannel(ch, &p);
  EXPECT_EQ(p.volume, 1.0f);
  EXPECT_TRUE(Sound_IsPlaying(ch));
  Sound_SetCurrentTick(221);
  Sound_UpdateChannel(ch, &p);
  EXPECT_EQ(p.volume, 0.0f);
  EXPECT_FALSE(Sound_IsPlaying(ch));
  Sound_FreeChannel(ch);
}

TEST_F(AudioTest, RepeatingStreamRewindsToItsFirstFrame) {
  Start();
  const std::vector<i16> s = Pattern(1000);
  Load("loop.wav", SampleFile_Pcm16(0, 1, kRate, s));
  SoundChannel* ch = Play("loop", SoundFlag_Repeat);
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->streamState, SoundStream_Streaming);
  std::vector<i16> out = Left(Render(5500));
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], s[i % 1000]) << i;
  Sound_FreeChannel(ch);
}

// The same codes streamed and decoded at load sound the same, also when slices end inside a
// byte (mono, odd slice lengths) and over many refills.
TEST_F(AudioTest, StreamedAdpcmSoundsLikeHeldAdpcm) {
  Start();
  // Slices of 735 frames: every other one starts inside a byte for mono; the file ends
  // inside one.
  for (u16 channels : {1, 2}) {
    SCOPED_TRACE(channels);
    std::vector<i16> s;
    for (u32 i = 0; i < kRate * 5 + 1; ++i)
      for (u16 c = 0; c < channels; ++c) s.push_back(i16(9000 * std::sin(i * (0.01 + 0.02 * c))));
    Load("held.wav", SampleFile_Adpcm(3, channels, kRate, s));
    Load("streamed.wav", SampleFile_Adpcm(2, channels, kRate, s));
    std::vector<i16> mix[2];
    for (int pass = 0; pass < 2; ++pass) {
      SoundChannel* ch = Play(pass == 0 ? "held" : "streamed");
      ASSERT_NE(ch, nullptr);
      for (int tick = 0; tick < 30 * 6; ++tick) {
        std::vector<i16> out = Render(735);
        mix[pass].insert(mix[pass].end(), out.begin(), out.end());
        Sound_UpdateChannel(ch, nullptr);
      }
      Sound_FreeChannel(ch);
    }
    ASSERT_EQ(mix[0].size(), mix[1].size());
    for (size_t i = 0; i < mix[0].size(); ++i) ASSERT_EQ(mix[0][i], mix[1][i]) << i;
    EXPECT_NE(mix[0][2 * kRate * 5 - 2], 0);  // the last frame plays
    Sound_UnloadSample("LOCAL:held.wav");
    Sound_UnloadSample("LOCAL:streamed.wav");
  }
}

TEST_F(AudioTest, StreamWhoseFileWentAwayDoesNotPlayAndKeepsItsChannelFree) {
  Start();
  Load("gone.wav", SampleFile_Pcm16(0, 1, kRate, Pattern(100)));
  std::filesystem::remove("gone.wav");
  EXPECT_EQ(Play("gone"), nullptr);
  EXPECT_EQ(Sound_GetFreeChannelCount(), 32u);
}

TEST_F(AudioTest, StreamWhoseFileShrankEndsWhereTheDataEnds) {
  Start();
  const std::vector<i16> s = Pattern(2000);
  Load("cut.wav", SampleFile_Pcm16(0, 1, kRate, s));
  Put("cut.wav", SampleFile_Build({0, 16, 1, kRate, 2000}, Bytes(200, 0x11)));  // 100 frames left
  SoundChannel* ch = Play("cut");
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->streamState, SoundStream_Draining);
  std::vector<i16> out = Left(Render(200));
  EXPECT_EQ(out[99], 0x1111);
  EXPECT_EQ(out[100], 0);
  Sound_FreeChannel(ch);
}

}  // namespace
