// A fresh working directory with memory, files and resources started, the sound device's mix
// going to memory, and the audio layer started over it. Helpers render the mix and write
// sample files.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/memory.h"
#include "core/resource.h"
#include "platform/audio/audio.h"
#include "platform/audio/sound.h"
#include "platform/host/mixer.h"
#include "platform/host/sound.h"
#include "platform/localfile.h"
#include "tests/support/bytes.h"
#include "tests/support/fatal.h"
#include "tests/support/sample_files.h"

class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tolvar-audio-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    Mem_Init();
    FS_Init();
    LocalDevice_Register();
    Resource_Init();
    Sound_SetCurrentTick(0);
    HostMixer_SetLevels("Wave", kHostMixerVolumeMax, kHostMixerVolumeMax);
    HostMixer_SetLevels("CD Audio", kHostMixerVolumeMax, kHostMixerVolumeMax);
  }
  void TearDown() override {
    if (started_) Audio_Shutdown();
    Resource_Shutdown();
    LocalDevice_Unregister();
    FS_Shutdown();
    Mem_Shutdown();
    HostSound_SetOutput(HostSoundOutput::Device);
    HostMixer_SetDevicePresent(true);
    HostCD_SetDrivePresent(true);
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
    // Nothing leaked and no stray warnings beyond what the test cleared.
    EXPECT_EQ(errors_.Warnings(), std::vector<std::string>{});
  }

  void Start(HostSoundOutput output = HostSoundOutput::Memory) {
    HostSound_SetOutput(output);
    Audio_Init();
    started_ = true;
  }
  void Stop() {
    Audio_Shutdown();
    started_ = false;
  }

  static void Put(const std::string& path, const Bytes& bytes) { ASSERT_TRUE(Bytes_WriteFile(path, bytes)) << path; }

  // Puts the file and loads it as "LOCAL:<path>".
  static void Load(const std::string& path, const Bytes& bytes) {
    Put(path, bytes);
    Sound_LoadSample(("LOCAL:" + path).c_str());
  }

  struct Hashes {
    u32 bucket, full;
  };
  static Hashes HashOf(const char* baseName) {
    char a[kSoundBaseNameSize], b[kSoundBaseNameSize];
    std::snprintf(a, sizeof a, "%s", baseName);
    std::snprintf(b, sizeof b, "%s", baseName);
    return {Sound_HashName101(a), Sound_HashName(b)};
  }
  static SoundChannel* Play(const char* baseName, u32 flags = 0, SoundParams* params = nullptr) {
    Hashes h = HashOf(baseName);
    return Sound_Play(h.bucket, h.full, flags, params);
  }

  // Renders frames of the stereo 16-bit mix.
  static std::vector<i16> Render(u32 frames) {
    std::vector<i16> out(size_t(frames) * 2);
    EXPECT_EQ(HostSound_Render(DSound_GetDevice(), out.data(), frames), frames);
    return out;
  }
  static std::vector<i16> Left(const std::vector<i16>& stereo) {
    std::vector<i16> l;
    for (size_t i = 0; i < stereo.size(); i += 2) l.push_back(stereo[i]);
    return l;
  }

  // A recognisable 16-bit pattern: no two neighbours are equal and it wraps around.
  static std::vector<i16> Pattern(size_t n, u32 salt = 0) {
    std::vector<i16> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = i16(u16((i + salt) * 37u + 11u) - 32768);
    return s;
  }

  std::string dir_;
  std::filesystem::path old_;
  ErrorCatcher errors_;
  bool started_ = false;
};
