/*
 * Follows samples from file name to mixed output. A sample is loaded under two hashes of its base
 * name, looked up by the same pair, and played on a channel taken from a fixed pool; the tests
 * then compare the rendered mix, or the volume, pan and frequency of the channel's host buffer,
 * with worked values. Parameters passed to a play or update are also outputs, since clamped and
 * computed values are written back into them. The name and ADPCM tests need no device and run
 * without the fixture.
 */
#include "platform/audio/sound.h"

#include <cmath>
#include <cstring>

#include "tests/platform/audio/audio_fixture.h"

namespace {

// The first dot is sought in the whole path, not just in its last part: in "LOCAL:a/b.c/d.wav" it
// follows "b", and the name runs back from there to the slash before it. Colon, slash and
// backslash all separate, and letter case is kept.
TEST(SoundNames, BaseNameIsBetweenTheLastSeparatorAndTheFirstDot) {
  ErrorCatcher errors;
  const struct {
    const char* path;
    const char* base;
  } cases[] = {
      {"MISSION:sounds/door_open.wav", "door_open"},
      {"LOCAL:a/b.c/d.wav", "b"},
      {"LOCAL:sounds\\Step.WAV", "Step"},
      {"x.wav", "x"},
      {"LOCAL:.wav", ""},
  };
  for (const auto& c : cases) {
    char out[kSoundBaseNameSize];
    Sound_GetBaseName(out, c.path);
    EXPECT_STREQ(out, c.base) << c.path;
  }
  // An empty name such as "LOCAL:.wav" is accepted quietly; it is a path with no dot that warns.
  EXPECT_TRUE(errors.Warnings().empty());
  // Filled beforehand so that the empty result below proves the failing call cleared the buffer.
  char out[kSoundBaseNameSize] = "junk";
  Sound_GetBaseName(out, "LOCAL:sounds/noext");
  EXPECT_STREQ(out, "");
  ASSERT_EQ(errors.Warnings().size(), 1u);
  EXPECT_NE(errors.Warnings()[0].find("SOUND - Invalid filename LOCAL:sounds/noext"), std::string::npos);
}

// Each letter is multiplied by a weight that starts at 1, and the products are summed. For "AB"
// the full hash is 65 + 66 * 318 = 21053; the bucket hash weighs the second letter 319, giving
// 21119, and 21119 modulo 101 is 10. Both functions write to their argument, so callers must pass
// a writable copy, never a literal.
TEST(SoundNames, HashesUpperCaseTheNameInPlace) {
  char a[] = "ab";
  EXPECT_EQ(Sound_HashName(a), 65u * 1 + 66u * 318);
  EXPECT_STREQ(a, "AB");
  char b[] = "aB";
  EXPECT_EQ(Sound_HashName101(b), (65u + 66u * 319) % 101);
  // Weights keep growing modulo 65536 over long names.
  std::string longName(300, 'Z');
  // The weight first wraps at the 208th letter, where 1 + 207 * 317 = 65620 becomes 84, so 300
  // letters go well past it.
  u32 full = 0, w = 1;
  for (size_t i = 0; i < longName.size(); ++i, w = (w + 317) & 0xFFFF) full += 'Z' * w;
  EXPECT_EQ(Sound_HashName(longName.data()), full);
}

TEST_F(AudioTest, HeldPcmPlaysSampleForSampleAndStopsAtItsEnd) {
  Start();
  const std::vector<i16> s = Pattern(1000);
  Load("beep.wav", SampleFile_Pcm16(1, 1, 22050, s));
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:beep.wav"));  // held data lives in its buffer
  EXPECT_FLOAT_EQ(Sound_GetDuration(HashOf("beep").bucket, HashOf("beep").full), 1000.0f / 22050.0f);
  SoundChannel* ch = Play("beep");
  ASSERT_NE(ch, nullptr);
  EXPECT_TRUE(Sound_IsPlaying(ch));
  std::vector<i16> out = Render(1000);
  for (size_t i = 0; i < s.size(); ++i) {
    ASSERT_EQ(out[2 * i], s[i]) << i;
    ASSERT_EQ(out[2 * i + 1], s[i]) << i;
  }
  // The 1000 frames above end exactly on the last sample; one more takes the mix past it before
  // the channel is expected to have stopped.
  Render(1);
  EXPECT_FALSE(Sound_IsPlaying(ch));
  Sound_FreeChannel(ch);
  EXPECT_EQ(Sound_GetFreeChannelCount(), 32u);
}

TEST_F(AudioTest, HeldSoundsRepeatStartAtTheirOffsetAndShareOneBuffer) {
  Start();
  const std::vector<i16> s = Pattern(400);
  Load("loop.wav", SampleFile_Pcm16(1, 1, 22050, s));
  SoundParams p;
  SoundParams_Reset(&p);
  p.startOffset = 1.0f / 128;  // 344.5 bytes: frame 172
  SoundChannel* a = Play("loop", SoundFlag_Repeat, &p);
  ASSERT_NE(a, nullptr);
  std::vector<i16> out = Left(Render(1000));
  // Starting at frame 172 of 400, the output wraps after 228 frames and again after 628, so the
  // 1000 frames cross the loop point twice.
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], s[(172 + i) % 400]) << i;
  EXPECT_TRUE(Sound_IsPlaying(a));
  // A second play is a duplicate: stopping one leaves the other.
  SoundChannel* b = Play("loop", SoundFlag_Repeat);
  ASSERT_NE(b, nullptr);
  Sound_StopChannel(a);
  EXPECT_FALSE(Sound_IsPlaying(a));
  EXPECT_TRUE(Sound_IsPlaying(b));
  // An offset past the end starts at the beginning.
  p.startOffset = 1e9f;
  SoundChannel* c = Play("loop", 0, &p);
  // Both repeating channels must be silent before the next render, or their samples would be added
  // to those of c.
  Sound_StopChannel(b);
  out = Left(Render(3));
  EXPECT_EQ(out, (std::vector<i16>{s[0], s[1], s[2]}));
  Sound_FreeChannel(a);
  Sound_FreeChannel(b);
  Sound_FreeChannel(c);
}

// 8-bit samples are unsigned with 128 as silence, and the mix gets (value - 128) * 256: 255
// becomes 127 * 256 = 32512 and 64 becomes -16384.
TEST_F(AudioTest, EightBitPcmAndStereoReachTheMixUnchanged) {
  Start();
  Load("u8.wav", SampleFile_Pcm8(1, 1, 22050, {0, 128, 255, 64}));
  ASSERT_NE(Play("u8"), nullptr);
  std::vector<i16> out = Left(Render(4));
  EXPECT_EQ(out, (std::vector<i16>{-32768, 0, 32512, -16384}));
  // Runs the mix on past the end of the 8-bit sound so that nothing of it is added to the stereo
  // check.
  Render(10);
  Load("st.wav", SampleFile_Pcm16(1, 2, 22050, {100, -100, 200, -200}));
  ASSERT_NE(Play("st"), nullptr);
  EXPECT_EQ(Render(2), (std::vector<i16>{100, -100, 200, -200}));
}

TEST_F(AudioTest, PitchResamplesAndIsClampedToHalfAndDouble) {
  Start();
  Load("ramp.wav", SampleFile_Pcm16(1, 1, 22050, {0, 1000, 2000, 3000, 4000, 5000, 6000, 7000}));
  SoundParams p;
  SoundParams_Reset(&p);
  p.pitch = 0.1f;
  SoundChannel* ch = Play("ramp", 0, &p);
  ASSERT_NE(ch, nullptr);
  // The clamped pitch is written back to the caller's parameters, so 0.1 comes back as 0.5.
  EXPECT_EQ(p.pitch, 0.5f);
  u32 f = 0;
  HostSoundBuffer_GetFrequency(ch->buffer, &f);
  EXPECT_EQ(f, 11025u);
  // At half rate each output frame advances half a source frame, and values in between are
  // interpolated: 0, 500, 1000, 1500. That leaves the cursor on source frame 2, which is why the
  // double-rate render below begins at 2000 and then steps to 4000.
  EXPECT_EQ(Left(Render(4)), (std::vector<i16>{0, 500, 1000, 1500}));
  p.pitch = 5.0f;
  Sound_UpdateChannel(ch, &p);
  EXPECT_EQ(p.pitch, 2.0f);
  HostSoundBuffer_GetFrequency(ch->buffer, &f);
  EXPECT_EQ(f, 44100u);
  EXPECT_EQ(Left(Render(2)), (std::vector<i16>{2000, 4000}));
  // The device's fastest rate bounds a fast sample's pitch.
  Load("fast.wav", SampleFile_Pcm16(1, 1, 150000, Pattern(64)));
  p.pitch = 2.0f;
  // Pitch 2 would ask for 300000, so the limit that applies here is the device's, not the pitch
  // clamp.
  SoundChannel* fast = Play("fast", 0, &p);
  ASSERT_NE(fast, nullptr);
  HostSoundBuffer_GetFrequency(fast->buffer, &f);
  EXPECT_EQ(f, kHostSoundMaxFrequency);
}

// Volume, pan and distance as written back and as set on the buffer.
TEST_F(AudioTest, DistanceFallsOffLinearlyAndPanFollowsTheListenersSide) {
  Start();
  Load("pos.wav", SampleFile_Pcm16(1, 1, 22050, Pattern(64)));
  Mat3 o = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0};  // first column: +x is the right
  const f64 at[3] = {1000.0, 2000.0, 0.0};
  Sound_SetListener(&o, at, at);
  // Positions are in world units while the minimum and maximum distances are in metres, so the
  // offsets in the table are scaled by this.
  const f64 m = kSoundUnitsPerMetre;
  // Between 10 and 30 metres the volume is (30 - distance) / 20, so 20 metres gives 0.5, which is
  // -1000 on the buffer. For a positional sound the pan is computed and replaces the caller's, 5
  // metres to the right giving 0.125. The buffer pan attenuates the far side by the volume table's
  // rule: a gain of 1 - 0.125 = 0.875 is about 192 down, and 0.5 is 1000 down.
  const struct {
    u32 flags;
    f64 dx, dy;  // offset from the listener, world units
    f32 pan;
    f32 wantVolume, wantPan;
    i32 bufferVolume, bufferPan;
  } cases[] = {
      {SoundFlag_Positional, 0, 30 * m, 0, 0.0f, 0.0f, -10000, 0},           // exactly at the maximum
      {SoundFlag_Positional, 0, 20 * m, 0, 0.5f, 0.0f, -1000, 0},            // halfway
      {SoundFlag_Positional, 0, 31 * m, 0, 0.0f, 0.0f, -10000, 0},           // beyond
      {SoundFlag_Positional, 5 * m, 0, 0, 1.0f, 0.125f, 0, 192},             // inside the minimum, to the right
      {SoundFlag_Positional, -40 * m, 0, 0, 0.0f, -1.0f, -10000, -10000},    // far left: pan clamped
      {SoundFlag_Positional, 0, 0, 0.7f, 1.0f, 0.0f, 0, 0},                  // at the listener
      {SoundFlag_Positional | SoundFlag_Flat, 0, 100 * m, 0.7f, 1.0f, 0.0f, 0, 0},  // no fall-off, no pan
      {0, 0, 100 * m, -0.5f, 1.0f, -0.5f, 0, -1000},                         // the caller's pan
      {0, 0, 0, 0.5f, 1.0f, 0.5f, 0, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags << " " << c.dx << " " << c.dy);
    SoundParams p;
    SoundParams_Reset(&p);
    p.minDistance = 10.0;
    p.maxDistance = 30.0;
    p.pan = c.pan;
    p.position[0] = at[0] + c.dx;
    p.position[1] = at[1] + c.dy;
    p.position[2] = at[2];
    SoundChannel* ch = Play("pos", c.flags, &p);
    ASSERT_NE(ch, nullptr);
    EXPECT_FLOAT_EQ(p.volume, c.wantVolume);
    EXPECT_FLOAT_EQ(p.pan, c.wantPan);
    EXPECT_EQ(p.minDistance, 10.0);  // left as the caller gave it
    EXPECT_EQ(p.position[1], at[1] + c.dy);
    // Neither start value is an expected result, so a getter that wrote nothing would fail the
    // checks.
    i32 v = 1, pan = 1;
    HostSoundBuffer_GetVolume(ch->buffer, &v);
    HostSoundBuffer_GetPan(ch->buffer, &pan);
    EXPECT_EQ(v, c.bufferVolume);
    EXPECT_EQ(pan, c.bufferPan);
    Sound_FreeChannel(ch);
  }
}

// The factor is chosen by the flag given to the play, not by the sample: one sample is played both
// ways. Effects get 0.5, or -1000; music gets 0.5 * 0.5 = 0.25, two halvings, or -2000.
TEST_F(AudioTest, EffectsAndMusicHaveTheirOwnVolumeFactors) {
  Start();
  Load("v.wav", SampleFile_Pcm16(1, 1, 22050, Pattern(64)));
  Sound_SetSFXVolume(0.5f);
  Sound_SetMusicVolume(0.5f, 0.5f);
  SoundChannel* fx = Play("v");
  SoundChannel* music = Play("v", SoundFlag_Music);
  i32 v = 0;
  HostSoundBuffer_GetVolume(fx->buffer, &v);
  EXPECT_EQ(v, -1000);
  HostSoundBuffer_GetVolume(music->buffer, &v);
  EXPECT_EQ(v, -2000);
  // A record volume above 1 is held at full volume; NaN is silence.
  SoundParams p;
  SoundParams_Reset(&p);
  p.volume = 8.0f;
  Sound_SetSFXVolume(1.0f);
  Sound_UpdateChannel(fx, &p);
  HostSoundBuffer_GetVolume(fx->buffer, &v);
  EXPECT_EQ(v, 0);
  // NaN compares false with everything, so a plain range clamp can let it through; it needs a
  // defined result before it can index a table.
  p.volume = std::nanf("");
  Sound_UpdateChannel(fx, &p);
  HostSoundBuffer_GetVolume(fx->buffer, &v);
  EXPECT_EQ(v, -10000);
  Sound_FreeChannel(fx);
  Sound_FreeChannel(music);
}

TEST_F(AudioTest, ThirtyTwoChannelsThenNoneAndFreeingTwiceIsHarmless) {
  Start();
  Load("c.wav", SampleFile_Pcm16(1, 1, 22050, Pattern(64)));
  std::vector<SoundChannel*> chans;
  for (int i = 0; i < 32; ++i) chans.push_back(Play("c", SoundFlag_Repeat));
  for (SoundChannel* c : chans) ASSERT_NE(c, nullptr);
  EXPECT_EQ(Play("c"), nullptr);
  EXPECT_EQ(Play("missing"), nullptr);
  // Buckets are a hash modulo 101, so 0 to 100 are the valid ones.
  EXPECT_EQ(Sound_Play(500, 1, 0, nullptr), nullptr);  // a bucket outside the table
  Sound_FreeChannel(chans[7]);
  // The second free must not put the channel on the free list again, or two later plays would be
  // given the same channel. The count of 1 below covers this as well as the dummy, which does not
  // belong to the pool.
  Sound_FreeChannel(chans[7]);
  SoundChannel dummy{};
  Sound_FreeChannel(&dummy);
  EXPECT_EQ(Sound_GetFreeChannelCount(), 1u);
  EXPECT_EQ(Play("c"), chans[7]);  // the free list's head
  // Channel 7 is in use again after the play above, so this loop returns each of the 32 exactly
  // once.
  for (SoundChannel* c : chans) Sound_FreeChannel(c);
  EXPECT_EQ(Sound_GetFreeChannelCount(), 32u);
}

// A loose sample file that another owner holds loaded (a menu's picture pack reading the same
// file, say) stays loaded when the sample goes: the sample's own load gave its hold back.
TEST_F(AudioTest, UnloadingASampleLeavesAnotherOwnersHoldOnItsFile) {
  Start();
  // Written without loading the sample, so that the direct resource load that follows is the first
  // hold on the file.
  Put("shared.wav", SampleFile_Pcm16(1, 1, 22050, Pattern(100)));
  ASSERT_NE(Resource_Load("LOCAL:shared.wav", nullptr), nullptr);
  Sound_LoadSample("LOCAL:shared.wav");
  SoundChannel* ch = Play("shared");
  ASSERT_NE(ch, nullptr);
  Sound_FreeChannel(ch);
  Sound_UnloadSample("LOCAL:shared.wav");
  // The sample can no longer be found even though its file is still loaded: the two are tracked
  // separately.
  EXPECT_EQ(Play("shared"), nullptr);
  ResourceRecord* record = nullptr;
  ASSERT_TRUE(Resource_Find("LOCAL:shared.wav", &record));
  // The one owner left is this test's own Resource_Load, and the unload below gives that up.
  EXPECT_EQ(record->owners, 1u);
  Resource_Unload("LOCAL:shared.wav");
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:shared.wav"));
}

TEST_F(AudioTest, UnloadingASampleUnderAPlayingChannelLeavesTheChannelWorking) {
  Start();
  const std::vector<i16> s = Pattern(200);
  Load("u.wav", SampleFile_Pcm16(1, 1, 22050, s));
  SoundChannel* ch = Play("u", SoundFlag_Repeat);
  ASSERT_NE(ch, nullptr);
  Sound_UnloadSample("LOCAL:u.wav");
  // The channel's link is cleared so that it does not point at a removed sample. The buffer keeps
  // the audio, and updates and play queries have to work with a null sample from here on.
  EXPECT_EQ(ch->sample, nullptr);
  EXPECT_EQ(Play("u"), nullptr);
  SoundParams p;
  SoundParams_Reset(&p);
  Sound_UpdateChannel(ch, &p);
  EXPECT_TRUE(Sound_IsPlaying(ch));
  EXPECT_EQ(Left(Render(3)), (std::vector<i16>{s[0], s[1], s[2]}));
  Sound_FreeChannel(ch);
  // And it loads again.
  Sound_LoadSample("LOCAL:u.wav");
  EXPECT_NE(Sound_FindSample(HashOf("u").bucket, HashOf("u").full), nullptr);
}

TEST_F(AudioTest, LostBuffersComeBackOnlyWhenTheyWereRepeating) {
  Start();
  Load("l.wav", SampleFile_Pcm16(1, 1, 22050, Pattern(500)));
  SoundChannel* looping = Play("l", SoundFlag_Repeat);
  SoundChannel* once = Play("l");
  // Sound_IsPlaying is the only audio layer call between this loss and the status read below. The
  // exact match there also rules out any extra status bit.
  HostSound_LoseBuffers(DSound_GetDevice());
  EXPECT_FALSE(Sound_IsPlaying(once));
  EXPECT_TRUE(Sound_IsPlaying(looping));
  u32 status = 0;
  HostSoundBuffer_GetStatus(looping->buffer, &status);
  EXPECT_EQ(status, u32(HostSoundStatus_Playing | HostSoundStatus_Looping));
  Sound_FreeChannel(looping);
  Sound_FreeChannel(once);
}

TEST_F(AudioTest, InvalidFilesWarnAndLoadNothing) {
  Start();
  const Bytes good = SampleFile_Pcm16(1, 1, 22050, Pattern(10));
  // Overwrites one 16-bit field, low byte first, in a copy of a valid file, so each case breaks a
  // single thing. Storage type is at 4, bits at 6, channels at 8, rate at 12 and frame count at
  // 16. Writing at 14 changes the upper half of the rate, which becomes 0x7FFF5622.
  auto with = [&](size_t at, u16 v) {
    Bytes b = good;
    b[at] = u8(v);
    b[at + 1] = u8(v >> 8);
    return b;
  };
  Bytes badMagic = good;
  badMagic[0] = 'X';
  Bytes shortData = good;
  shortData.pop_back();
  // Sizes are checked against the frame count: 11 frames need 22 bytes where 20 are present. In
  // the last case 3 stereo frames need 6 half-byte codes, 3 bytes, and only 2 are there. The 8-bit
  // ADPCM case has enough data for its 4 frames, so the bit depth alone must reject it.
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"short header", Bytes(good.begin(), good.begin() + 19)},
      {"magic", badMagic},
      {"storage type", with(4, 4)},
      {"bits", with(6, 12)},
      {"channels 0", with(8, 0)},
      {"channels 3", with(8, 3)},
      {"rate 0", with(12, 0)},
      {"rate huge", with(14, 0x7FFF)},
      {"no frames", with(16, 0)},
      {"frames past the data", with(16, 11)},
      {"data short", shortData},
      {"8-bit adpcm", SampleFile_Build({3, 8, 1, 22050, 4}, Bytes(2, 0))},
      {"adpcm codes short", SampleFile_Build({2, 16, 2, 22050, 3}, Bytes(2, 0))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Warnings accumulate in the fixture's catcher, so they are cleared to let each case expect
    // exactly one.
    errors_.ClearWarnings();
    Load("bad.wav", c.bytes);
    ASSERT_EQ(errors_.Warnings().size(), 1u);
    EXPECT_NE(errors_.Warnings()[0].find("SOUND - File LOCAL:bad.wav not valid format!"), std::string::npos);
    EXPECT_EQ(Sound_FindSample(HashOf("bad").bucket, HashOf("bad").full), nullptr);
    // A rejected file must also give back the hold taken to read it.
    EXPECT_FALSE(Resource_IsLoaded("LOCAL:bad.wav"));
  }
  // TearDown expects an empty list, so the last case's warning is dropped here.
  errors_.ClearWarnings();
}

TEST_F(AudioTest, ASecondSampleWithTheSameHashesIsAlreadyLoaded) {
  Start();
  // Weights grow evenly, so moving one step of the middle letter onto both neighbours keeps
  // both hashes.
  ASSERT_EQ(HashOf("BAC").full, HashOf("ACB").full);
  // Worked through, the full hashes are 66 + 65 * 318 + 67 * 635 and 65 + 67 * 318 + 66 * 635,
  // both 63281.
  ASSERT_EQ(HashOf("BAC").bucket, HashOf("ACB").bucket);
  Load("BAC.wav", SampleFile_Pcm16(1, 1, 22050, Pattern(10)));
  Load("ACB.wav", SampleFile_Pcm16(1, 1, 22050, Pattern(20)));
  ASSERT_EQ(errors_.Warnings().size(), 1u);
  EXPECT_NE(errors_.Warnings()[0].find("SOUND - File LOCAL:ACB.wav already loaded!"), std::string::npos);
  errors_.ClearWarnings();
  // Ten frames, not twenty, show that the first sample was kept. The lower-case name finds it
  // because hashing upper-cases.
  EXPECT_FLOAT_EQ(Sound_GetDuration(HashOf("acb").bucket, HashOf("acb").full), 10.0f / 22050.0f);
}

TEST(Adpcm, DecodesTheStandardStepsHighHalfFirst) {
  AdpcmState s;
  Adpcm_Reset(&s, 1);
  const u8 codes[] = {0x70, 0xF0};
  i16 out[4] = {};
  // 7: 0 + 7 + 3 + 1 = 11, index 8 (step 16); 0: +2 = 13, index 7 (step 14);
  // F: -(1 + 14 + 7 + 3) = -12, index 15.
  EXPECT_EQ(Adpcm_Decode(codes, 2, out, 3, &s), 3u);
  EXPECT_EQ(out[0], 11);
  EXPECT_EQ(out[1], 13);
  EXPECT_EQ(out[2], -12);
  EXPECT_EQ(s.stepIndex[0], 15);
  // Three frames use one and a half bytes. The state remembers the half-used byte, so the next
  // call must be given that same byte again, here codes + 1, and takes up its low half.
  EXPECT_EQ(s.nibblePending, 1);
  // The codes run out: one left, no more frames.
  EXPECT_EQ(Adpcm_Decode(codes + 1, 1, out, 4, &s), 1u);

  // Saturation at both ends and the index held inside the table.
  std::vector<u8> up(100, 0x77), down(200, 0xFF);
  std::vector<i16> o(400);
  Adpcm_Reset(&s, 1);
  Adpcm_Decode(up.data(), u32(up.size()), o.data(), 200, &s);
  EXPECT_EQ(o[199], 32767);
  // Index 88 is the last of the 89 steps. Each code 7 raises the index by 8, so it gets there
  // after 11 codes and must stay there for the rest.
  EXPECT_EQ(s.stepIndex[0], 88);
  // Carries on without a reset, from 32767 at the largest step. The first code takes off 61436 and
  // lands on -28669; the second would go below the 16-bit range and is held at -32768.
  Adpcm_Decode(down.data(), u32(down.size()), o.data(), 400, &s);
  EXPECT_EQ(o[399], -32768);
}

// The channels differ in amplitude, sign and frequency, so swapped channels or a predictor shared
// between them would miss the tolerance.
TEST(Adpcm, EncodedSineDecodesCloseToTheOriginalPerChannel) {
  std::vector<i16> stereo;
  for (int i = 0; i < 2000; ++i) {
    stereo.push_back(i16(12000 * std::sin(i * 0.05)));
    stereo.push_back(i16(-8000 * std::sin(i * 0.031)));
  }
  const Bytes codes = SampleFile_EncodeAdpcm(2, stereo);
  // 2000 frames of two channels are 4000 codes of half a byte each.
  ASSERT_EQ(codes.size(), 2000u);
  AdpcmState s;
  Adpcm_Reset(&s, 2);
  std::vector<i16> out(stereo.size());
  ASSERT_EQ(Adpcm_Decode(codes.data(), u32(codes.size()), out.data(), 2000, &s), 2000u);
  // The first 200 values, 100 frames, are skipped because decoding starts from the smallest step
  // and needs some codes to catch up with the signal.
  for (size_t i = 200; i < out.size(); ++i) ASSERT_NEAR(out[i], stereo[i], 600) << i;
}

}  // namespace
