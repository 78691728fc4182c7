// State shared by the audio device layer and the sample and channel layer.
#pragma once
#include "core/math.h"
#include "platform/audio/audio.h"
#include "platform/host/sound.h"

struct AudioGlobals {
  bool available = false;
  HostSoundDevice* device = nullptr;
  HostSoundBuffer* primary = nullptr;
  i32 volumeTable[kSoundVolumeTableSize] = {};
  f32 sfxVolume = 1.0f;
  f32 musicA = 1.0f;
  f32 musicB = 1.0f;
  i32 tickRate = 30;
  Mat3 listenerOrientation = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0};
  f64 listenerPosition[3] = {};
  f64 listenerOther[3] = {};
  bool cdOpen = false;
  u32 cdId = 0;
  MixerLineRecord mixers[kMixerMaxRecords] = {};
  u32 mixerCount = 0;
};
extern AudioGlobals g_audio;

// Index into the volume table from a linear volume; out-of-range and NaN values are clamped.
i32 Audio_VolumeIndex(f64 linear);

// Provided by the sample and channel layer.
void Sound_ClearSampleTable();
void Sound_FreeAllSamples();
void Sound_CreateChannels();
void Sound_DestroyChannels();
