/*
 * Runs the audio layer's start and stop over simulated host hardware: output to memory, to SDL or
 * to nothing, with or without a mixer device and a CD drive. Tests set device presence before
 * Start(), so that Audio_Init meets it, then read back line levels, counts or rendered frames. The
 * mixer and CD switches outlive a single test, so the fixture's TearDown puts them back to
 * present.
 */
#include "platform/audio/audio.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/platform/audio/audio_fixture.h"

namespace {

// An index is a linear gain from 0 to 10000 and the entry drops by 1000 per halving, so 7071,
// about 10000 over the square root of 2, gives -500. Index 1 would come to about -13288 by that
// rule and is held at -10000. Indexes outside the range take the nearest end.
TEST_F(AudioTest, VolumeTableHalvesEveryThousandAndClampsAtSilence) {
  Start();
  const struct {
    i32 index, entry;
  } cases[] = {{10000, 0}, {5000, -1000}, {2500, -2000}, {1250, -3000}, {1, -10000}, {0, -10000},
               {7071, -500}, {-5, -10000}, {20000, 0}};
  for (const auto& c : cases) EXPECT_EQ(Sound_GetVolumeTableEntry(c.index), c.entry) << c.index;
}

TEST_F(AudioTest, DeviceGivesThirtyTwoChannelsAndAStereoSixteenBitPrimary) {
  Start();
  EXPECT_TRUE(Sound_IsAvailable());
  EXPECT_EQ(Sound_GetChannelCount(), 32);
  EXPECT_EQ(Sound_GetFreeChannelCount(), 32u);
  // The primary format shows in the mix: two 16-bit channels per frame.
  std::vector<i16> out = Render(4);
  EXPECT_EQ(out, std::vector<i16>(8, 0));
  Stop();
  EXPECT_FALSE(Sound_IsAvailable());
  EXPECT_EQ(Sound_GetChannelCount(), 0);
}

TEST_F(AudioTest, SdlDeviceOpensHeadless) {
  const char* old = getenv("SDL_AUDIODRIVER");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  // SDL picks its driver from the environment when audio is initialised, so this has to come
  // before Start.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  Start(HostSoundOutput::Device);
  EXPECT_TRUE(Sound_IsAvailable());
  EXPECT_EQ(Sound_GetChannelCount(), 32);
  // A held sound plays on the device's own clock: a tenth of a second, which a loaded machine
  // may stretch a lot.
  Load("beep.wav", SampleFile_Pcm16(1, 1, 22050, Pattern(2205)));
  SoundChannel* ch = Play("beep");
  ASSERT_NE(ch, nullptr);
  // A sound still playing at the 60 second limit fails the check after the loop instead of hanging
  // the run.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       Sound_IsPlaying(ch) && std::chrono::steady_clock::now() < until;)
    SDL_Delay(10);
  EXPECT_FALSE(Sound_IsPlaying(ch));
  Sound_FreeChannel(ch);
  Stop();
  if (old)
    setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
  else
    unsetenv("SDL_AUDIODRIVER");
}

TEST_F(AudioTest, WithoutADeviceEverySoundOperationDoesNothing) {
  Start(HostSoundOutput::None);
  EXPECT_FALSE(Sound_IsAvailable());
  EXPECT_EQ(Sound_GetChannelCount(), 0);
  Load("beep.wav", SampleFile_Pcm16(1, 1, 22050, Pattern(100)));
  // The check is TearDown's, which expects an empty warning list.
  Load("bad.wav", Bytes_Of("not a sample"));  // not even read: no warning
  EXPECT_EQ(Sound_GetDuration(HashOf("beep").bucket, HashOf("beep").full), 0.0f);
  EXPECT_EQ(Play("beep"), nullptr);
  EXPECT_FALSE(Sound_IsPlaying(nullptr));
  Sound_UpdateChannel(nullptr, nullptr);
  Sound_FreeChannel(nullptr);
  Sound_UnloadSample("LOCAL:beep.wav");
}

TEST_F(AudioTest, MixerSavesTheLineLevelsAndSetsThemBackAtTheEnd) {
  HostMixer_SetLevels("Wave", 50000, 51000);
  HostMixer_SetLevels("CD Audio", 40000, 40000);
  Start();
  ASSERT_EQ(Mixer_GetRecordCount(), 1u);
  const MixerLineRecord* r = Mixer_GetRecord(0);
  EXPECT_TRUE(r->hasWave);
  EXPECT_TRUE(r->hasCd);
  EXPECT_STREQ(r->waveLine.name, "Wave");
  EXPECT_STREQ(r->cdLine.name, "CD Audio");
  EXPECT_EQ(r->waveSaved[0], 50000u);
  EXPECT_EQ(r->waveSaved[1], 51000u);
  EXPECT_TRUE(CDAudio_IsOpen());

  // The music volume goes to the CD line: saved level times a x b.
  Sound_SetMusicVolume(0.5f, 0.5f);
  u32 l = 0, rr = 0;
  HostMixer_GetLevels("CD Audio", &l, &rr);
  EXPECT_EQ(l, 10000u);
  EXPECT_EQ(rr, 10000u);
  // Out-of-range factors stay inside the control's range.
  Sound_SetMusicVolume(-1.0f, 1.0f);
  HostMixer_GetLevels("CD Audio", &l, &rr);
  EXPECT_EQ(l, 0u);
  Sound_SetMusicVolume(4.0f, 1.0f);
  HostMixer_GetLevels("CD Audio", &l, &rr);
  EXPECT_EQ(l, kHostMixerVolumeMax);
  // Differs from the saved levels, so the checks after Stop pass only if shutdown wrote 50000 and
  // 51000 back.
  HostMixer_SetLevels("Wave", 1, 2);

  Stop();
  HostMixer_GetLevels("Wave", &l, &rr);
  EXPECT_EQ(l, 50000u);
  EXPECT_EQ(rr, 51000u);
  HostMixer_GetLevels("CD Audio", &l, &rr);
  EXPECT_EQ(l, 40000u);
  EXPECT_EQ(HostMixer_GetOpenCount(), 0u);
  EXPECT_FALSE(CDAudio_IsOpen());
}

TEST_F(AudioTest, WithoutACdDriveTheMusicVolumeChangesNothingInTheMixer) {
  HostCD_SetDrivePresent(false);
  HostMixer_SetLevels("CD Audio", 40000, 40000);
  Start();
  EXPECT_FALSE(CDAudio_IsOpen());
  // The mixer device is still present, so it has a record; only the CD line is absent from it.
  ASSERT_EQ(Mixer_GetRecordCount(), 1u);
  EXPECT_FALSE(Mixer_GetRecord(0)->hasCd);
  Sound_SetMusicVolume(0.5f, 0.5f);
  u32 l = 0, r = 0;
  HostMixer_GetLevels("CD Audio", &l, &r);
  EXPECT_EQ(l, 40000u);
  EXPECT_EQ(r, 40000u);
}

TEST_F(AudioTest, WithoutAMixerDeviceSoundStillWorks) {
  HostMixer_SetDevicePresent(false);
  Start();
  EXPECT_EQ(Mixer_GetRecordCount(), 0u);
  Sound_SetMusicVolume(0.5f, 0.5f);
  EXPECT_TRUE(Sound_IsAvailable());
}

TEST_F(AudioTest, TheWaveLineScalesTheMix) {
  Start();
  Load("flat.wav", SampleFile_Pcm16(1, 1, 22050, std::vector<i16>(64, 20000)));
  // Set after Start, so the mix must follow the live level, not the one saved at Start. About half
  // on the left turns 20000 into 10000, give or take 1 for rounding, and 0 silences the right.
  HostMixer_SetLevels("Wave", kHostMixerVolumeMax / 2 + 1, 0);
  ASSERT_NE(Play("flat", SoundFlag_Repeat), nullptr);
  std::vector<i16> out = Render(2);
  EXPECT_NEAR(out[0], 10000, 1);
  EXPECT_EQ(out[1], 0);
}

}  // namespace
