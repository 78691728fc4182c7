// Host mixer lines and CD-audio device.
//
// The mixer is one device, "Tolvar Mixer", with one destination line ("Speakers", target wave
// output) and three source lines: "Wave" (wave output), "CD Audio" (compact disc) and "Line In".
// Each source has a two-channel volume control (0 to 65535); "Wave" also has a mute switch.
// The levels belong to the machine, not to a mixer handle: they survive closing every handle,
// and the sound mixer scales its output by the "Wave" level (HostMixer_GetWaveGain). The
// "CD Audio" level is kept, but there is no CD playback to scale.
//
// The CD device opens, stops and closes, and reports no disc. Test hooks take the mixer or
// the drive away to model machines without them.
#pragma once
#include "core/types.h"

struct HostMixer;

enum : u32 {
  HostMixerComponent_Speakers = 1,     // destination
  HostMixerComponent_WaveOut = 2,      // source
  HostMixerComponent_CompactDisc = 3,  // source
  HostMixerComponent_Auxiliary = 4,    // source
  HostMixerComponent_Line = 5,         // source
};
enum : u32 {
  HostMixerTarget_None = 0,
  HostMixerTarget_WaveOut = 1,
  HostMixerTarget_WaveIn = 2,
  HostMixerTarget_Aux = 3,
};
enum : u32 {
  HostMixerControl_Volume = 1,
  HostMixerControl_Mute = 2,
};

constexpr u32 kHostMixerNameSize = 32;
constexpr u32 kHostMixerVolumeMax = 65535;

struct HostMixerCaps {
  char name[kHostMixerNameSize];
  u32 destinationCount;
};

struct HostMixerLine {
  u32 lineId;
  u32 destination;
  u32 source;  // index within the destination; ~0u for the destination itself
  u32 componentType;
  u32 targetType;
  u32 channels;
  u32 sourceCount;   // destinations only
  u32 controlCount;
  char name[kHostMixerNameSize];
};

struct HostMixerControl {
  u32 controlId;
  u32 controlType;
  u32 minimum;
  u32 maximum;
  char name[kHostMixerNameSize];
};

u32 HostMixer_GetDeviceCount();
// Null when the index names no device.
HostMixer* HostMixer_Open(u32 index);
void HostMixer_Close(HostMixer* mixer);
bool HostMixer_GetCaps(HostMixer* mixer, HostMixerCaps* out);
bool HostMixer_GetDestination(HostMixer* mixer, u32 destination, HostMixerLine* out);
bool HostMixer_GetSource(HostMixer* mixer, u32 destination, u32 source, HostMixerLine* out);
// Writes up to `capacity` controls of the line; the count written, or -1 for an unknown line.
i32 HostMixer_GetLineControls(HostMixer* mixer, u32 lineId, HostMixerControl* out, u32 capacity);
// Values of up to two channels (a mute switch has one value for both).
bool HostMixer_GetControlValues(HostMixer* mixer, u32 controlId, u32 channels, u32* values);
bool HostMixer_SetControlValues(HostMixer* mixer, u32 controlId, u32 channels, const u32* values);

// Linear gains of the "Wave" line (0 to 1, left and right; 0 while muted). Safe from the
// audio thread.
void HostMixer_GetWaveGain(f32* left, f32* right);

// Test hooks: whether the machine has the mixer device; the number of open mixer handles;
// direct access to a source line's volume ("Wave", "CD Audio", "Line In").
void HostMixer_SetDevicePresent(bool present);
u32 HostMixer_GetOpenCount();
bool HostMixer_SetLevels(const char* sourceName, u32 left, u32 right);
bool HostMixer_GetLevels(const char* sourceName, u32* left, u32* right);

// ---- CD-audio device ----
// Opens the device of the type ("cdaudio"); 0 and the device id on success, an error code
// otherwise (no drive, unknown type).
u32 HostCD_Open(const char* deviceType, u32* outId);
u32 HostCD_Stop(u32 id);
u32 HostCD_Close(u32 id);
bool HostCD_IsMediaPresent(u32 id);  // always false: there is no disc
bool HostCD_IsOpen(u32 id);
void HostCD_SetDrivePresent(bool present);  // test hook
