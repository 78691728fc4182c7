/*
 * Brings up and tears down the CD device, the mixer lines and the sound device, keeping their
 * state in g_audio. Audio_Init opens the CD first, because the mixer scan takes CD lines only
 * while it is open, and the sound device last. Shutdown runs the other way: sound device, then
 * mixer levels, then CD. The volume, tick-rate and listener setters mostly just store values that
 * the channel layer reads on its next update, while the music volume is also written at once to
 * the recorded CD lines.
 */
#include "platform/audio/audio.h"

#include <cmath>
#include <cstring>

#include "platform/audio/audio_internal.h"
#include "platform/host/sound.h"
#include "platform/settings.h"

AudioGlobals g_audio;

namespace {

// Maps a linear volume to hundredths of a decibel, with each halving costing 1000: index 10000
// gives 0, 5000 gives -1000 and 2500 gives -2000. Entry 0 is set apart because log2(0) is minus
// infinity.
void BuildVolumeTable() {
  g_audio.volumeTable[0] = kHostSoundVolumeMin;
  for (i32 i = 1; i < kSoundVolumeTableSize; ++i) {
    f64 v = std::trunc(1000.0 * std::log2(f64(i) / 10000.0));
    if (v < kHostSoundVolumeMin) v = kHostSoundVolumeMin;
    if (v > 0) v = 0;
    g_audio.volumeTable[i] = i32(v);
  }
}

// The primary buffer goes before the device that made it. Null checks and cleared pointers let
// this run after a partly failed start as well as a second time.
void ReleasePrimary() {
  if (g_audio.primary) {
    HostSoundBuffer_Stop(g_audio.primary);
    HostSoundBuffer_Release(g_audio.primary);
    g_audio.primary = nullptr;
  }
  if (g_audio.device) {
    HostSound_Release(g_audio.device);
    g_audio.device = nullptr;
  }
}

bool IsWaveLine(const HostMixerLine& l) {
  return l.componentType == HostMixerComponent_WaveOut || std::strcmp(l.name, "Wave") == 0;
}

bool IsCdLine(const HostMixerLine& l) {
  return l.componentType == HostMixerComponent_CompactDisc || l.componentType == HostMixerComponent_Auxiliary ||
         std::strcmp(l.name, "CD Audio") == 0;
}

// Finds the line's volume control and reads its level for up to two channels.
bool TakeVolumeControl(HostMixer* m, const HostMixerLine& line, HostMixerControl* control, u32 saved[2]) {
  HostMixerControl controls[8];
  const i32 n = HostMixer_GetLineControls(m, line.lineId, controls, 8);
  for (i32 i = 0; i < n; ++i) {
    // The first volume control decides: if its level can't be read the line is given up, even when
    // more controls follow.
    if (controls[i].controlType != HostMixerControl_Volume) continue;
    const u32 channels = line.channels >= 2 ? 2 : 1;
    u32 values[2] = {0, 0};
    if (!HostMixer_GetControlValues(m, controls[i].controlId, channels, values)) return false;
    *control = controls[i];
    saved[0] = values[0];
    // A mono line's level fills both entries, so later code can scale two values without asking
    // for the channel count.
    saved[1] = channels == 2 ? values[1] : values[0];
    return true;
  }
  return false;
}

void SetLevels(const MixerLineRecord& r, const HostMixerLine& line, const HostMixerControl& c, const u32 v[2]) {
  HostMixer_SetControlValues(r.mixer, c.controlId, line.channels >= 2 ? 2 : 1, v);
}

}  // namespace

// Turns 0.5 into index 5000, dropping any fraction. Both limits are tested before the cast, since
// converting an f64 outside the range of i32 is undefined.
i32 Audio_VolumeIndex(f64 linear) {
  const f64 x = linear * 10000.0;
  if (!(x > 0.0)) return 0;  // negative, zero and NaN
  if (x >= 10000.0) return 10000;
  return i32(x);
}

i32 Sound_GetVolumeTableEntry(i32 index) {
  if (index < 0) index = 0;
  if (index >= kSoundVolumeTableSize) index = kSoundVolumeTableSize - 1;
  return g_audio.volumeTable[index];
}

void CDAudio_Open() {
  u32 id = 0;
  if (HostCD_Open("cdaudio", &id) != 0) return;
  g_audio.cdOpen = true;
  g_audio.cdId = id;
}

void CDAudio_Stop() {
  if (g_audio.cdOpen) HostCD_Stop(g_audio.cdId);
}

bool CDAudio_IsOpen() { return g_audio.cdOpen; }

// Keeps at most one wave line and one CD line for each mixer device; a later match replaces an
// earlier one, along with its destination. A line that passes both tests counts as wave, because
// that test comes first.
void Mixer_Init() {
  g_audio.mixerCount = 0;
  const u32 devices = HostMixer_GetDeviceCount();
  for (u32 i = 0; i < devices && g_audio.mixerCount < kMixerMaxRecords; ++i) {
    HostMixer* m = HostMixer_Open(i);
    if (!m) continue;
    MixerLineRecord r{};
    r.mixer = m;
    if (!HostMixer_GetCaps(m, &r.caps)) {
      HostMixer_Close(m);
      continue;
    }
    for (u32 d = 0; d < r.caps.destinationCount; ++d) {
      HostMixerLine dest{};
      if (!HostMixer_GetDestination(m, d, &dest)) continue;
      if (dest.targetType != HostMixerTarget_WaveOut && dest.targetType != HostMixerTarget_Aux) continue;
      for (u32 s = 0; s < dest.sourceCount; ++s) {
        HostMixerLine src{};
        if (!HostMixer_GetSource(m, d, s, &src)) continue;
        if (IsWaveLine(src)) {
          if (TakeVolumeControl(m, src, &r.waveControl, r.waveSaved)) {
            r.hasWave = true;
            r.waveLine = src;
            r.destination = dest;
          }
        } else if (g_audio.cdOpen && IsCdLine(src)) {
          if (TakeVolumeControl(m, src, &r.cdControl, r.cdSaved)) {
            r.hasCd = true;
            r.cdLine = src;
            r.destination = dest;
          }
        }
      }
    }
    // A device with neither line is closed here and takes no record. The recorded ones stay open
    // until Mixer_Restore, which needs their handles.
    if (!r.hasWave && !r.hasCd) {
      HostMixer_Close(m);
      continue;
    }
    g_audio.mixers[g_audio.mixerCount++] = r;
  }
}

// Levels are written back before the close because SetLevels works through the record's open
// mixer. Clearing the records and the count makes a second call do nothing.
void Mixer_Restore() {
  for (u32 i = 0; i < g_audio.mixerCount; ++i) {
    MixerLineRecord& r = g_audio.mixers[i];
    if (r.hasWave) SetLevels(r, r.waveLine, r.waveControl, r.waveSaved);
    if (r.hasCd) SetLevels(r, r.cdLine, r.cdControl, r.cdSaved);
    HostMixer_Close(r.mixer);
    r = MixerLineRecord{};
  }
  g_audio.mixerCount = 0;
}

u32 Mixer_GetRecordCount() { return g_audio.mixerCount; }
const MixerLineRecord* Mixer_GetRecord(u32 index) {
  return index < g_audio.mixerCount ? &g_audio.mixers[index] : nullptr;
}

// The sample table and volume table are set up before the device is tried, so lookups work even
// when there is no device. On any failure available stays false and the device pointer ends up
// null.
void DSound_Init() {
  Sound_ClearSampleTable();
  BuildVolumeTable();
  g_audio.available = false;
  if (HostSound_Create(&g_audio.device) != HostSound_Ok) {
    g_audio.device = nullptr;
    return;
  }
  HostSoundCaps caps{};
  HostSoundBufferDesc desc{HostSoundBuffer_Primary, 0, nullptr};
  HostSoundBufferCaps bufferCaps{};
  // The order matters: the chain stops at the first failure, so the capabilities of the primary
  // buffer are asked for only once it exists.
  bool ok = HostSound_SetCooperativeLevel(g_audio.device, App_GetWindow(), HostSoundLevel_Exclusive) == HostSound_Ok &&
            HostSound_GetCaps(g_audio.device, &caps) == HostSound_Ok &&
            HostSound_CreateBuffer(g_audio.device, &desc, &g_audio.primary) == HostSound_Ok &&
            HostSoundBuffer_GetCaps(g_audio.primary, &bufferCaps) == HostSound_Ok;
  if (ok) {
    HostSoundFormat f{};
    f.formatTag = kHostSoundFormatPcm;
    f.samplesPerSecond = kSoundPrimaryRate;
    // Takes the best format the device reports. For 16-bit stereo, blockAlign is 2 * 16 / 8 = 4
    // and bytesPerSecond is 4 * 22050 = 88200.
    f.bitsPerSample = (caps.flags & HostSoundCaps_Primary16Bit) ? 16 : 8;
    f.channels = (caps.flags & HostSoundCaps_PrimaryStereo) ? 2 : 1;
    f.blockAlign = u16(f.channels * f.bitsPerSample / 8);
    f.bytesPerSecond = f.blockAlign * f.samplesPerSecond;
    ok = HostSoundBuffer_SetFormat(g_audio.primary, &f) == HostSound_Ok &&
         HostSoundBuffer_Play(g_audio.primary, HostSoundPlay_Looping) == HostSound_Ok;
  }
  if (!ok) {
    ReleasePrimary();
    return;
  }
  // The channel pool must exist before available is set, as that flag is what opens the playing
  // functions.
  Sound_CreateChannels();
  g_audio.available = true;
}

// Channels release their buffers and files first, then the samples theirs, and the device goes
// last. Without a device the first two steps find nothing to free.
void DSound_Shutdown() {
  Sound_DestroyChannels();
  // Samples still loaded hold buffers of the device that goes now.
  Sound_FreeAllSamples();
  g_audio.available = false;
  ReleasePrimary();
}

HostSoundDevice* DSound_GetDevice() { return g_audio.device; }

void Audio_Init() {
  g_audio.sfxVolume = 1.0f;
  g_audio.musicA = 1.0f;
  g_audio.musicB = 1.0f;
  g_audio.tickRate = 30;
  CDAudio_Open();
  Mixer_Init();
  DSound_Init();
}

void Audio_Shutdown() {
  DSound_Shutdown();
  Mixer_Restore();
  if (g_audio.cdOpen) {
    CDAudio_Stop();
    HostCD_Close(g_audio.cdId);
    g_audio.cdOpen = false;
    g_audio.cdId = 0;
  }
}

bool Sound_IsAvailable() { return g_audio.available; }
i32 Sound_GetChannelCount() { return g_audio.available ? i32(kSoundChannelCount) : 0; }

void Sound_SetTickRate(i32 ticksPerSecond) { g_audio.tickRate = ticksPerSecond; }
void Sound_SetSFXVolume(f32 volume) { g_audio.sfxVolume = volume; }

// The two factors are multiplied, and each CD line is set to its saved level times the product:
// 40000 with 0.5 and 0.5 gives 10000. Scaling the saved level, not the current one, keeps repeated
// calls from adding up.
void Sound_SetMusicVolume(f32 a, f32 b) {
  g_audio.musicA = a;
  g_audio.musicB = b;
  f64 product = f64(a) * f64(b);
  if (!(product > 0.0)) product = 0.0;  // the levels are unsigned
  for (u32 i = 0; i < g_audio.mixerCount; ++i) {
    MixerLineRecord& r = g_audio.mixers[i];
    if (!r.hasCd) continue;
    u32 v[2];
    for (int c = 0; c < 2; ++c) {
      const f64 level = std::trunc(f64(r.cdSaved[c]) * product);
      // The comparison is made in f64 before the cast, so a product above 1 ends at the control's
      // maximum and can't overflow u32.
      v[c] = level >= f64(r.cdControl.maximum) ? r.cdControl.maximum : u32(level);
    }
    SetLevels(r, r.cdLine, r.cdControl, v);
  }
}

// A null argument leaves the stored value as it was, so the parts can be updated separately.
void Sound_SetListener(const Mat3* orientation, const f64 position[3], const f64 other[3]) {
  if (orientation) g_audio.listenerOrientation = *orientation;
  for (int i = 0; i < 3; ++i) {
    if (position) g_audio.listenerPosition[i] = position[i];
    if (other) g_audio.listenerOther[i] = other[i];
  }
}

void Sound_UpdateStream() {}
