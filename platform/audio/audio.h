// Audio devices: the sound device with its primary buffer, the linear-volume table, the
// global sound-effects and music volumes, the listener, the mixer's "Wave" and "CD Audio"
// line levels (saved at start and set back at the end) and the CD-audio device, which is only
// opened, stopped and closed. Without a sound device every sound operation does nothing;
// without a CD drive or mixer lines the volumes change nothing in the mixer.
#pragma once
#include "core/math.h"
#include "core/types.h"
#include "platform/host/mixer.h"

struct HostSoundDevice;

constexpr i32 kSoundVolumeTableSize = 10001;  // linear volume 0.0 .. 1.0 in steps of 1/10000
constexpr u32 kSoundChannelCount = 32;
constexpr u32 kMixerMaxRecords = 16;
constexpr u32 kSoundPrimaryRate = 22050;

struct MixerLineRecord {
  HostMixer* mixer;
  HostMixerCaps caps;
  HostMixerLine destination;
  bool hasWave;
  HostMixerLine waveLine;
  HostMixerControl waveControl;
  bool hasCd;
  HostMixerLine cdLine;
  HostMixerControl cdControl;
  u32 waveSaved[2];  // left, right
  u32 cdSaved[2];
};

void Audio_Init();
void Audio_Shutdown();

void CDAudio_Open();
void CDAudio_Stop();
void Mixer_Init();
void Mixer_Restore();
void DSound_Init();
void DSound_Shutdown();

bool Sound_IsAvailable();
i32 Sound_GetChannelCount();
void Sound_SetTickRate(i32 ticksPerSecond);
void Sound_SetSFXVolume(f32 volume);
void Sound_SetMusicVolume(f32 a, f32 b);
void Sound_SetListener(const Mat3* orientation, const f64 position[3], const f64 other[3]);
// Services the program-wide music stream, which nothing opens: no effect.
void Sound_UpdateStream();

// The volume table's entry (hundredths of a decibel) for a linear index, clamped to 0..10000.
i32 Sound_GetVolumeTableEntry(i32 index);

// For tests and the sample layer.
HostSoundDevice* DSound_GetDevice();
u32 Mixer_GetRecordCount();
const MixerLineRecord* Mixer_GetRecord(u32 index);
bool CDAudio_IsOpen();
