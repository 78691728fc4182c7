/*
 * Drives the voice pool directly with emitters and one-shot waves, without sound tasks, owners or
 * a listener run. An emitter has to be played again in every tick to keep its voice, and the
 * controller's run takes back voices that were not refreshed or have played out. Most checks
 * therefore count active voices, free voices and free channels together, since a voice can exist
 * without a channel. The later tests cover loading folders and packs, whose unloading must take
 * the voices along, and a start without a sound device.
 */
#include <cmath>

#include "tests/engine_objects/sound/sound_fixture.h"

namespace {

TEST(SoundCurve, InterpolatesBetweenTenthsAndClampsOutside) {
  f32 curve[11];
  for (int i = 0; i < 11; ++i) curve[i] = f32(i) * 0.05f;
  // These points break the even slope, so a wrong neighbour or weight shows: 0.35 lies halfway
  // between 0.2 and 0.6 and must give 0.4.
  curve[3] = 0.2f;
  curve[4] = 0.6f;
  curve[10] = 0.9f;
  struct Case {
    f32 x, y;
  } cases[] = {{0.35f, 0.4f}, {0.3f, 0.2f}, {0.4f, 0.6f}, {1.7f, 0.9f}, {1.0f, 0.9f}, {-2.0f, 0.0f}, {0.0f, 0.0f}};
  for (const Case& c : cases) {
    f32 out = -1;
    EXPECT_NEAR(SoundCurve_Evaluate(&out, curve, c.x), c.y, 1e-6f) << c.x;
    // The output pointer is optional; the value stored and the value returned must be the same.
    EXPECT_EQ(out, SoundCurve_Evaluate(nullptr, curve, c.x));
  }
  EXPECT_EQ(SoundCurve_Evaluate(nullptr, curve, 0.3f), 0.2f);  // exactly the point, no rounding
  // Not a number compares false with every bound, so it needs an answer of its own: 0, which is
  // also this curve's first point.
  EXPECT_EQ(SoundCurve_Evaluate(nullptr, curve, std::nanf("")), 0.0f);
}

TEST_F(SoundTest, AContinuousSoundDiesAtTheFirstControllerTickAfterItsOwnerStops) {
  PutSample("loop.wav", 22050);
  SoundEmitter e = Emitter("loop", SoundEmitterFlag_Repeat);
  EXPECT_EQ(SoundSys_GetFreeVoiceCount(), 32u);
  // Playing the same emitter again refreshes its voice instead of taking a second one.
  for (int i = 0; i < 3; ++i) {
    QTask_Call(controller_, QTaskEvent_Run, nullptr);
    SoundSys_PlayEmitter(&e);
    ASSERT_EQ(SoundSys_GetActiveVoiceCount(), 1u) << i;
  }
  EXPECT_EQ(e.serial, 1u);  // the first play took the first serial and kept it
  EXPECT_TRUE(SoundSys_IsPlaying(&e));
  QTask_Call(controller_, QTaskEvent_Run, nullptr);  // the tick without refresh: still audible
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 1u);
  // A refresh lasts through one controller run. The one above used up the last refresh, so this
  // one finds the voice stale and returns both voice and channel.
  QTask_Call(controller_, QTaskEvent_Run, nullptr);
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 0u);
  EXPECT_EQ(SoundSys_GetFreeVoiceCount(), 32u);
  EXPECT_EQ(Sound_GetFreeChannelCount(), 32u);
  EXPECT_FALSE(SoundSys_IsPlaying(&e));
}

TEST_F(SoundTest, WhileMutedAVoiceIsRecordedWithoutAChannelAndStartsAtTheFirstRefreshAfter) {
  PutSample("beep.wav", 2000);
  SoundEmitter e = Emitter("beep");
  SoundSys_SetMuted(1);
  SoundSys_PlayEmitter(&e);
  ASSERT_EQ(SoundSys_GetActiveVoiceCount(), 1u);
  EXPECT_EQ(SoundSys_GetFirstActiveVoice()->channel, nullptr);
  EXPECT_TRUE(SoundSys_IsPlaying(&e));
  EXPECT_EQ(Sound_GetFreeChannelCount(), 32u);
  SoundSys_SetMuted(0);
  // The same voice is kept and only now gets its channel, so the free count falls from 32 to 31.
  SoundSys_PlayEmitter(&e);
  ASSERT_EQ(SoundSys_GetActiveVoiceCount(), 1u);
  EXPECT_NE(SoundSys_GetFirstActiveVoice()->channel, nullptr);
  EXPECT_EQ(Sound_GetFreeChannelCount(), 31u);
}

TEST_F(SoundTest, ARefreshBeyondTheMaximumDistanceReleasesTheVoiceAndANearOneStartsAnew) {
  PutSample("beep.wav", 22050);
  SoundEmitter e = Emitter("beep", SoundEmitterFlag_Positional);
  e.params.maxDistance = 10.0;
  e.params.startOffset = 0.5f;
  SoundSys_PlayEmitter(&e);
  ASSERT_EQ(SoundSys_GetActiveVoiceCount(), 1u);
  // One metre beyond the maximum of 10, so the next play acts as a release.
  e.params.position[0] = 11.0 * 4096;
  SoundSys_PlayEmitter(&e);
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 0u);
  EXPECT_EQ(Sound_GetFreeChannelCount(), 32u);
  // Out of range from the start: nothing is recorded.
  SoundSys_PlayEmitter(&e);
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 0u);
  e.params.position[0] = 5.0 * 4096;
  SoundSys_PlayEmitter(&e);
  ASSERT_EQ(SoundSys_GetActiveVoiceCount(), 1u);
  const SoundVoice* v = SoundSys_GetFirstActiveVoice();
  // At 5 m of 10 the volume is half.
  EXPECT_NEAR(v->params.volume, 0.5f, 1e-6f);
  u32 play = 0;
  ASSERT_EQ(HostSoundBuffer_GetCurrentPosition(v->channel->buffer, &play, nullptr), HostSound_Ok);
  // The start offset is in seconds: 0.5 s at 22050 Hz is frame 11025, and the position counts
  // bytes, two for each mono frame.
  EXPECT_EQ(play, 11025u * 2);  // the new channel began at the start time
}

TEST_F(SoundTest, PlayWaveTakesOnlyTheFirstEightWordsAndPlaysToTheEnd) {
  PutSample("beep.wav", 500);
  SoundParams p;
  SoundParams_Reset(&p);
  p.volume = 0.25f;
  p.pitch = 1.5f;
  p.minDistance = 2.0;
  p.maxDistance = 30.0;
  // About 244 m out, far beyond the 30 m maximum. Were the position taken over, the wave would be
  // out of range and no voice would appear.
  p.position[0] = 1.0e6;
  p.other[1] = 7.0;
  p.startOffset = 0.01f;
  SoundSys_PlayWave("beep", SoundEmitterFlag_Positional, &p);
  ASSERT_EQ(SoundSys_GetActiveVoiceCount(), 1u);
  const SoundVoice* v = SoundSys_GetFirstActiveVoice();
  // The caller did not pass the one-shot flag; PlayWave adds it, which frees the voice from
  // needing refreshes.
  EXPECT_EQ(v->flags, u32(SoundEmitterFlag_Positional | SoundEmitterFlag_OneShot));
  EXPECT_EQ(v->params.volume, 0.25f);  // at the origin, within the minimum distance
  EXPECT_EQ(v->params.pitch, 1.5f);
  EXPECT_EQ(v->params.maxDistance, 30.0);
  EXPECT_EQ(v->params.position[0], 0.0);
  EXPECT_EQ(v->params.other[1], 0.0);
  EXPECT_EQ(v->params.startOffset, 0.0f);
  // A one-shot needs no refresh; it is released when its channel has played out.
  QTask_Call(controller_, QTaskEvent_Run, nullptr);
  QTask_Call(controller_, QTaskEvent_Run, nullptr);
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 1u);
  // Two values for each stereo frame. Rendering moves the play position past the end of the short
  // sample, and the voice stays until the next controller run notices.
  std::vector<i16> out(2 * 2000);
  HostSound_Render(DSound_GetDevice(), out.data(), 2000);
  QTask_Call(controller_, QTaskEvent_Run, nullptr);
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 0u);
  EXPECT_EQ(Sound_GetFreeChannelCount(), 32u);
  // Two plays of the same wave are two voices.
  SoundSys_PlayWave("beep", 0, nullptr);
  SoundSys_PlayWave("beep", 0, nullptr);
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 2u);
}

TEST_F(SoundTest, TheThirtyThirdSoundIsDroppedWhileThirtyTwoAreRefreshed) {
  SoundSys_SetMuted(1);  // voices without channels: the pool is the only limit
  // No sample "x" is loaded; a muted voice is recorded all the same. Each copy is an emitter of
  // its own, so each asks for its own voice.
  std::vector<SoundEmitter> e(33, Emitter("x"));
  for (int tick = 0; tick < 3; ++tick) {
    QTask_Call(controller_, QTaskEvent_Run, nullptr);
    // The first 32 hold their voices by being refreshed in the same order each tick, so the last
    // finds the pool empty every time.
    for (SoundEmitter& s : e) SoundSys_PlayEmitter(&s);
    ASSERT_EQ(SoundSys_GetActiveVoiceCount(), 32u);
    ASSERT_EQ(SoundSys_GetFreeVoiceCount(), 0u);
  }
  EXPECT_FALSE(SoundSys_IsPlaying(&e[32]));
  EXPECT_TRUE(SoundSys_IsPlaying(&e[0]));
  EXPECT_TRUE(SoundSys_IsPlaying(&e[31]));
  SoundSys_StopAll();
  EXPECT_EQ(SoundSys_GetFreeVoiceCount(), 32u);
}

TEST_F(SoundTest, AnUnloadedSampleRecordsNothingAndFolderLoadsTakeWavFilesOfAnyCase) {
  SoundEmitter missing = Emitter("missing");
  SoundSys_PlayEmitter(&missing);
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 0u);

  std::filesystem::create_directories("snd");
  PutSample("snd/a.wav", 100, false);
  // Found below under the lower-case name "b", so neither the extension's case nor the name's
  // matters.
  PutSample("snd/B.WAV", 100, false);
  Put("snd/notes.txt", "x");
  // A directory with a fitting name, which the folder load must pass over.
  std::filesystem::create_directories("snd/sub.wav");
  SoundFiles_Load("LOCAL:snd");
  // A duration above 0 shows that the sample is loaded; an unknown one answers 0.
  EXPECT_GT(Sound_GetDuration(Emitter("a").hash101, Emitter("a").hash), 0.0f);
  EXPECT_GT(Sound_GetDuration(Emitter("b").hash101, Emitter("b").hash), 0.0f);
  SoundFiles_Unload("LOCAL:snd");
  EXPECT_EQ(Sound_GetDuration(Emitter("a").hash101, Emitter("a").hash), 0.0f);
  SoundFiles_Load("LOCAL:nowhere");  // a missing folder loads nothing and says nothing
}

TEST_F(SoundTest, APackLoadsItsListedSamplesAndItsUnloadReleasesTheirVoices) {
  std::vector<i16> frames(300, 100);
  const Bytes sample = SampleFile_Pcm16(1, 1, 22050, frames);
  std::filesystem::create_directories("snd");
  // The pack carries two bodies and a list of the names in its folder; loading the folder loads
  // the samples through that list.
  ASSERT_TRUE(Bytes_WriteFile("snd/pack.res", IresWriter_Build({IresWriter_Body("LOCAL:snd/p.wav", sample),
                                                               IresWriter_Body("LOCAL:snd/q.wav", sample),
                                                               IresWriter_FolderList("LOCAL:snd", {"LOCAL:snd/p.wav",
                                                                                                  "LOCAL:snd/q.wav"})})));
  SoundFiles_Load("LOCAL:snd");
  SoundEmitter p = Emitter("p"), q = Emitter("q");
  EXPECT_GT(Sound_GetDuration(p.hash101, p.hash), 0.0f);
  SoundSys_PlayEmitter(&p);
  SoundSys_PlayEmitter(&q);
  // A one-shot beside the emitter's voice for the same sample, so the unload has to release more
  // than one voice of "p".
  SoundSys_PlayWave("p", 0, nullptr);
  ASSERT_EQ(SoundSys_GetActiveVoiceCount(), 3u);
  SoundFiles_UnloadPack("LOCAL:snd/pack.res");
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 0u);
  EXPECT_EQ(Sound_GetFreeChannelCount(), 32u);
  EXPECT_EQ(Sound_GetDuration(p.hash101, p.hash), 0.0f);
  SoundFiles_LoadPack("LOCAL:snd/none.res");  // a missing pack is nothing
}

TEST_F(SoundTest, WithoutASoundDeviceNothingPlaysAndNoInstanceIsMade) {
  // The sound system goes down before the audio layer it plays through and comes up after it.
  SoundSys_Shutdown();
  Audio_Shutdown();
  HostSound_SetOutput(HostSoundOutput::None);
  Audio_Init();
  SoundSys_Init();
  EXPECT_FALSE(SoundSys_IsAvailable());
  controller_ = SoundSys_CreateController(root_);
  SoundEmitter e = Emitter("beep");
  SoundSys_PlayEmitter(&e);
  SoundSys_PlayWave("beep", 0, nullptr);
  EXPECT_EQ(SoundSys_GetActiveVoiceCount(), 0u);
  // No voice was taken, so no serial was given out.
  EXPECT_EQ(e.serial, 0u);
  QTask_Call(controller_, QTaskEvent_Run, nullptr);
}

}  // namespace
