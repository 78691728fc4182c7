// Sound samples and channels. A sample is a "KXSF" file: 16- or 8-bit PCM, or 4-bit IMA
// ADPCM, either held in memory (decoded once, played through duplicates of one buffer) or
// streamed from its file through a four-second ring kept about two seconds ahead of the play
// cursor. Samples are found by two hashes of their base name. 32 channels play them; each
// channel's volume, pan and pitch come from a SoundParams record whenever its owner asks.
#pragma once
#include "core/file.h"
#include "core/memory.h"
#include "core/types.h"

struct HostSoundBuffer;

constexpr u32 kSoundFileHeaderSize = 20;
constexpr u32 kSoundSampleBuckets = 101;
constexpr u32 kSoundBaseNameSize = kFSPathSize;  // what Sound_GetBaseName writes at most
constexpr f64 kSoundUnitsPerMetre = 4096.0;

enum : u16 {
  SoundStorage_StreamedPcm = 0,
  SoundStorage_HeldPcm = 1,
  SoundStorage_StreamedAdpcm = 2,
  SoundStorage_HeldAdpcm = 3,
};

enum : u32 {
  SoundFlag_Positional = 0x2,  // distance fall-off and computed pan
  SoundFlag_Flat = 0x4,        // neither fall-off nor any pan, even when positional
  SoundFlag_Repeat = 0x10,     // held: plays repeating; streamed: rewinds at its end
  SoundFlag_Music = 0x20,      // the music volume applies instead of the sound-effects volume
};

enum : i32 {
  SoundStream_Failed = -1,
  SoundStream_Streaming = 0,
  SoundStream_Draining = 1,
  SoundStream_Finished = 2,
};

// The file's header, read field by field (little-endian).
struct SoundFileHeader {
  char magic[4];
  u16 storageType;
  u16 bitsPerSample;
  u16 channels;
  u16 unused;
  u32 samplesPerSecond;
  u32 frameCount;
};
static_assert(sizeof(SoundFileHeader) == kSoundFileHeaderSize);

struct AdpcmState {
  u16 channels;
  i16 predictor[2];
  i16 stepIndex[2];
  u8 nibblePending;  // the next code is the low half of the current byte
};

struct SoundSample {
  ListNode node;
  u32 bucketHash;
  u32 fullHash;
  SoundFileHeader header;
  HostSoundBuffer* buffer;  // held samples
  char* fileName;           // streamed samples
  const u8* data;           // only while loading
};

struct SoundChannel {
  ListNode node;
  u32 flags;
  SoundSample* sample;  // cleared when the sample is unloaded while the channel lives
  HostSoundBuffer* buffer;
  HostSoundBuffer* buffer2;  // stays empty
  FSFile* stream;
  i32 openTick;
  i32 playPosition;
  i32 readPosition;
  i32 writePosition;
  i32 endTick;
  i32 queueTarget;
  i32 streamState;
  AdpcmState adpcm;
  // Beside the record's own fields: what the channel needs of its sample, so that it never
  // reads a sample that was unloaded under it.
  SoundFileHeader header;
  u32 ringFrames;
  bool used;
};

struct SoundParams {
  f32 volume;
  f32 pitch;
  f32 pan;
  u32 unused;
  f64 minDistance;  // metres
  f64 maxDistance;
  f64 position[3];  // world units
  f64 other[3];
  f32 startOffset;  // seconds, held sounds
};

void SoundParams_Reset(SoundParams* params);

void Sound_LoadSample(const char* file);
void Sound_UnloadSample(const char* file);
// Writes at most kSoundBaseNameSize bytes (terminator included).
void Sound_GetBaseName(char* out, const char* path);
u32 Sound_HashName(char* name);
u32 Sound_HashName101(char* name);

SoundChannel* Sound_Play(u32 bucketHash, u32 fullHash, u32 flags, SoundParams* params);
void Sound_UpdateChannel(SoundChannel* channel, SoundParams* params);
bool Sound_IsPlaying(SoundChannel* channel);
void Sound_StopChannel(SoundChannel* channel);
void Sound_FreeChannel(SoundChannel* channel);
f32 Sound_GetDuration(u32 bucketHash, u32 fullHash);

// The game's tick count, published by the flow after every pass; streamed channels time
// their end by it.
void Sound_SetCurrentTick(i32 tick);
i32 Sound_GetCurrentTick();

// The parts the sound layer is built from, open for tests.
SoundSample* Sound_FindSample(u32 bucketHash, u32 fullHash);
SoundChannel* Sound_OpenChannel(u32 bucketHash, u32 fullHash, u32 flags, SoundParams* params);
// True when the stream is over.
bool Sound_ServiceStream(SoundChannel* channel);
void Sound_FillStream(SoundChannel* channel, i32 frames);
u32 Sound_GetFreeChannelCount();

void Adpcm_Reset(AdpcmState* state, u16 channels);
// Decodes `frames` frames of interleaved 4-bit codes from src (srcBytes long) into 16-bit
// samples; stops early when the codes run out. Returns the frames decoded.
u32 Adpcm_Decode(const u8* src, u32 srcBytes, i16* dst, u32 frames, AdpcmState* state);
