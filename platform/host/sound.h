// Host sound: a device with one primary buffer (the output format) and secondary buffers of
// PCM frames with volume (hundredths of a decibel, -10000 silent to 0 full), pan (-10000 left
// only to 10000 right only; a side is attenuated like the volume), frequency, lock/unlock,
// play and write cursors, looping play, lost buffers and restore. Duplicates share their
// original's frames.
//
// A mixer of our own resamples (linear interpolation), scales and mixes the playing secondary
// buffers into the primary format, then applies the mixer's "Wave" line gain. Output goes to
// an SDL2 audio device (any driver, SDL_AUDIODRIVER=dummy headless), or, with the memory
// output, nowhere until HostSound_Render asks for frames: tests read the mix back that way and
// the play cursors only move when they do.
//
// Every call locks the device against the audio thread; buffer records come from a fixed
// table of the device, so duplicating a buffer does not touch the heap.
#pragma once
#include "core/types.h"

struct HostSoundDevice;
struct HostSoundBuffer;
struct HostWindow;

enum : i32 {
  HostSound_Ok = 0,
  HostSoundErr_NoDriver = 1,
  HostSoundErr_InvalidParam = 2,
  HostSoundErr_BufferLost = 3,
  HostSoundErr_OutOfMemory = 4,
  HostSoundErr_ControlUnavailable = 5,
  HostSoundErr_InvalidCall = 6,
  HostSoundErr_BadFormat = 7,
};
const char* HostSound_ResultName(i32 result);

// Where the mix of devices created from now on goes.
enum class HostSoundOutput { Device, Memory, None };
void HostSound_SetOutput(HostSoundOutput output);
HostSoundOutput HostSound_GetOutput();

enum : u32 {
  HostSoundCaps_PrimaryMono = 0x1,
  HostSoundCaps_PrimaryStereo = 0x2,
  HostSoundCaps_Primary8Bit = 0x4,
  HostSoundCaps_Primary16Bit = 0x8,
};
struct HostSoundCaps {
  u32 flags;
};

constexpr u16 kHostSoundFormatPcm = 1;
struct HostSoundFormat {
  u16 formatTag;
  u16 channels;
  u32 samplesPerSecond;
  u32 bytesPerSecond;
  u16 blockAlign;
  u16 bitsPerSample;
};

enum : u32 {
  HostSoundBuffer_Primary = 0x1,
  HostSoundBuffer_CtrlVolume = 0x2,
  HostSoundBuffer_CtrlPan = 0x4,
  HostSoundBuffer_CtrlFrequency = 0x8,
  HostSoundBuffer_Software = 0x10,
  HostSoundBuffer_PreciseCursor = 0x20,
};
struct HostSoundBufferDesc {
  u32 flags;
  u32 bytes;                      // 0 for the primary buffer
  const HostSoundFormat* format;  // null for the primary buffer
};
struct HostSoundBufferCaps {
  u32 flags;
  u32 bytes;
};

constexpr u32 kHostSoundMaxBuffers = 256;
constexpr u32 kHostSoundMinBufferBytes = 4;
constexpr u32 kHostSoundMaxBufferBytes = 0x0FFFFFFF;
constexpr u32 kHostSoundMinFrequency = 100;
constexpr u32 kHostSoundMaxFrequency = 200000;
constexpr i32 kHostSoundVolumeMin = -10000;
constexpr i32 kHostSoundPanLeft = -10000;
constexpr i32 kHostSoundPanRight = 10000;

enum : u32 { HostSoundLevel_Normal = 1, HostSoundLevel_Priority = 2, HostSoundLevel_Exclusive = 3 };
enum : u32 { HostSoundPlay_Looping = 0x1 };
enum : u32 { HostSoundStatus_Playing = 0x1, HostSoundStatus_BufferLost = 0x2, HostSoundStatus_Looping = 0x4 };
enum : u32 { HostSoundLock_EntireBuffer = 0x2 };

i32 HostSound_Create(HostSoundDevice** out);
// Releases the device and every buffer still made from it.
void HostSound_Release(HostSoundDevice* device);
i32 HostSound_SetCooperativeLevel(HostSoundDevice* device, HostWindow* window, u32 level);
i32 HostSound_GetCaps(HostSoundDevice* device, HostSoundCaps* out);
i32 HostSound_CreateBuffer(HostSoundDevice* device, const HostSoundBufferDesc* desc, HostSoundBuffer** out);
i32 HostSound_DuplicateBuffer(HostSoundDevice* device, HostSoundBuffer* original, HostSoundBuffer** out);

void HostSoundBuffer_Release(HostSoundBuffer* buffer);
i32 HostSoundBuffer_GetCaps(HostSoundBuffer* buffer, HostSoundBufferCaps* out);
i32 HostSoundBuffer_GetFormat(HostSoundBuffer* buffer, HostSoundFormat* out);
i32 HostSoundBuffer_SetFormat(HostSoundBuffer* buffer, const HostSoundFormat* format);  // primary only
i32 HostSoundBuffer_Play(HostSoundBuffer* buffer, u32 flags);
i32 HostSoundBuffer_Stop(HostSoundBuffer* buffer);
i32 HostSoundBuffer_SetVolume(HostSoundBuffer* buffer, i32 volume);
i32 HostSoundBuffer_GetVolume(HostSoundBuffer* buffer, i32* out);
i32 HostSoundBuffer_SetPan(HostSoundBuffer* buffer, i32 pan);
i32 HostSoundBuffer_GetPan(HostSoundBuffer* buffer, i32* out);
i32 HostSoundBuffer_SetFrequency(HostSoundBuffer* buffer, u32 frequency);  // 0: the format's rate
i32 HostSoundBuffer_GetFrequency(HostSoundBuffer* buffer, u32* out);
// Byte offsets into the buffer; the play cursor is at a frame boundary.
i32 HostSoundBuffer_GetCurrentPosition(HostSoundBuffer* buffer, u32* play, u32* write);
i32 HostSoundBuffer_SetCurrentPosition(HostSoundBuffer* buffer, u32 play);
i32 HostSoundBuffer_GetStatus(HostSoundBuffer* buffer, u32* status);
// Two parts when the range wraps past the buffer's end.
i32 HostSoundBuffer_Lock(HostSoundBuffer* buffer, u32 offset, u32 bytes, void** part1, u32* bytes1,
                         void** part2, u32* bytes2, u32 flags);
i32 HostSoundBuffer_Unlock(HostSoundBuffer* buffer, void* part1, u32 bytes1, void* part2, u32 bytes2);
i32 HostSoundBuffer_Restore(HostSoundBuffer* buffer);

// Memory output: mixes `frames` frames of the primary format into `out` and advances every
// playing buffer by that much. 0 for a device whose output is not memory.
u32 HostSound_Render(HostSoundDevice* device, void* out, u32 frames);
// Test hooks: loses every secondary buffer (they stop; play and lock fail until restored);
// the number of live buffer records.
void HostSound_LoseBuffers(HostSoundDevice* device);
u32 HostSound_GetBufferCount(HostSoundDevice* device);
