/*
 * Keeps loaded samples in hashed buckets and plays them on a fixed pool of channels. A held sample
 * is decoded into a device buffer at load, and each channel plays a duplicate of it. A streamed
 * sample keeps only its header and file name; each channel opens the file itself and reads it into
 * a ring buffer. Opening a channel fills most of the ring, and Sound_UpdateChannel tops it up
 * through Sound_ServiceStream, so a playing stream needs regular updates. The tick given to
 * Sound_SetCurrentTick decides when a stream that has run out counts as finished.
 */
#include "platform/audio/sound.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/error.h"
#include "core/resource.h"
#include "platform/audio/audio_internal.h"
#include "platform/host/sound.h"

namespace {

List g_buckets[kSoundSampleBuckets];
// Lets the buckets be searched before Sound_ClearSampleTable has run; EnsureBuckets sets the lists
// up on first use.
bool g_bucketsReady = false;
SoundChannel* g_channels = nullptr;
List g_freeChannels;
List g_usedChannels;
i32 g_currentTick = 0;

// Streamed ADPCM codes pass through here on their way into the ring.
constexpr u32 kStreamScratchBytes = 4096;
constexpr u32 kStreamScratchFrames = 4000;  // codes of this many stereo frames fit with a byte to spare
u8 g_streamScratch[kStreamScratchBytes];

constexpr u32 kHeldBufferFlags = HostSoundBuffer_CtrlVolume | HostSoundBuffer_CtrlPan | HostSoundBuffer_CtrlFrequency |
                                 HostSoundBuffer_Software | HostSoundBuffer_PreciseCursor;

void EnsureBuckets() {
  if (g_bucketsReady) return;
  for (List& b : g_buckets) List_Init(&b);
  g_bucketsReady = true;
}

u16 ReadU16(const u8* p) { return u16(p[0] | (p[1] << 8)); }
u32 ReadU32(const u8* p) { return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24); }

// Reads 20 bytes at fixed offsets, low byte first, whatever the machine's byte order. The caller
// must have checked the size, as Sound_LoadSample does.
SoundFileHeader ParseHeader(const u8* p) {
  SoundFileHeader h{};
  std::memcpy(h.magic, p, 4);
  h.storageType = ReadU16(p + 4);
  h.bitsPerSample = ReadU16(p + 6);
  h.channels = ReadU16(p + 8);
  h.unused = ReadU16(p + 10);
  h.samplesPerSecond = ReadU32(p + 12);
  h.frameCount = ReadU32(p + 16);
  return h;
}

u32 BlockAlign(const SoundFileHeader& h) { return u32(h.channels) * h.bitsPerSample / 8; }
bool IsStreamed(const SoundFileHeader& h) {
  return h.storageType == SoundStorage_StreamedPcm || h.storageType == SoundStorage_StreamedAdpcm;
}
bool IsAdpcm(const SoundFileHeader& h) {
  return h.storageType == SoundStorage_StreamedAdpcm || h.storageType == SoundStorage_HeldAdpcm;
}

// Every field of the header is checked against what the layers below accept and against the
// data the file holds.
bool HeaderIsValid(const SoundFileHeader& h, u32 fileSize) {
  if (h.storageType > SoundStorage_HeldAdpcm) return false;
  if (h.channels != 1 && h.channels != 2) return false;
  if (h.bitsPerSample != 8 && h.bitsPerSample != 16) return false;
  if (IsAdpcm(h) && h.bitsPerSample != 16) return false;  // the decoder writes 16-bit samples
  if (h.samplesPerSecond < kHostSoundMinFrequency || h.samplesPerSecond > kHostSoundMaxFrequency) return false;
  if (h.frameCount == 0 || h.frameCount > 0x7FFFFFFFu) return false;  // channel positions are i32
  const u64 data = fileSize - kSoundFileHeaderSize;
  // Two ADPCM codes share a byte and an odd count rounds up: 5 mono frames need 3 bytes. The
  // products are 64-bit so that a large frameCount can't wrap and pass the test.
  const u64 need = IsAdpcm(h) ? (u64(h.frameCount) * h.channels + 1) / 2 : u64(h.frameCount) * BlockAlign(h);
  return need <= data;
}

HostSoundFormat FormatOf(const SoundFileHeader& h) {
  HostSoundFormat f{};
  f.formatTag = kHostSoundFormatPcm;
  f.channels = h.channels;
  f.samplesPerSecond = h.samplesPerSecond;
  f.bitsPerSample = h.bitsPerSample;
  f.blockAlign = u16(BlockAlign(h));
  f.bytesPerSecond = f.blockAlign * h.samplesPerSecond;
  return f;
}

// On success the caller owns *out; on failure the buffer is released and *out is null.
bool CreateFilledBuffer(const SoundFileHeader& h, const u8* data, u32 bytes, HostSoundBuffer** out) {
  const HostSoundFormat format = FormatOf(h);
  const HostSoundBufferDesc desc{kHeldBufferFlags, bytes, &format};
  if (HostSound_CreateBuffer(g_audio.device, &desc, out) != HostSound_Ok) return false;
  void* p1 = nullptr;
  void* p2 = nullptr;
  u32 n1 = 0, n2 = 0;
  // The lock covers the entire buffer from offset 0, so only the first region is filled, and data
  // must hold at least n1 bytes.
  if (HostSoundBuffer_Lock(*out, 0, 0, &p1, &n1, &p2, &n2, HostSoundLock_EntireBuffer) == HostSound_Ok) {
    std::memcpy(p1, data, n1);
    if (HostSoundBuffer_Unlock(*out, p1, n1, p2, n2) == HostSound_Ok) return true;
  }
  HostSoundBuffer_Release(*out);
  *out = nullptr;
  return false;
}

// Removes the sample from its bucket and frees what it owns. It must already be in a list, which
// is why a failed load doesn't come through here.
void FreeSample(SoundSample* s) {
  List_Remove(&s->node);
  // Channels opened from this sample lose only their pointer to it. They carry their own header
  // copy, buffer and stream, which stay with them until the channel is freed.
  for (u32 i = 0; g_channels && i < kSoundChannelCount; ++i)
    if (g_channels[i].sample == s) g_channels[i].sample = nullptr;
  if (s->buffer) HostSoundBuffer_Release(s->buffer);
  if (s->fileName) Mem_Free(s->fileName);
  Mem_Free(s);
}

// Accepts only a pointer into the current pool whose slot is in use, so null, a pointer from
// outside the pool and a channel already freed are turned away.
bool OwnsChannel(const SoundChannel* ch) {
  if (!ch || !g_channels || ch < g_channels || ch >= g_channels + kSoundChannelCount) return false;
  return ch->used;
}

void ReleaseChannelResources(SoundChannel* ch) {
  if (ch->buffer) HostSoundBuffer_Release(ch->buffer);
  if (ch->stream) FS_Close(ch->stream);
  ch->buffer = nullptr;
  ch->stream = nullptr;
}

// The node must leave its list before the channel is overwritten, because the overwrite also wipes
// the links. The slot goes to the head of the free list and is the next one handed out.
void ReturnChannel(SoundChannel* ch) {
  ReleaseChannelResources(ch);
  List_Remove(&ch->node);
  *ch = SoundChannel{};
  List_AddHead(&g_freeChannels, &ch->node);
}

void WriteSilence(u8* dst, u32 frames, const SoundFileHeader& h) {
  // 8-bit PCM is unsigned with its middle at 0x80, while 16-bit samples are signed and rest at 0.
  std::memset(dst, h.bitsPerSample == 8 ? 0x80 : 0, size_t(frames) * BlockAlign(h));
}

// Reads up to `frames` frames of the stream at its read position into dst; the frames read.
u32 ReadStreamFrames(SoundChannel* ch, u8* dst, u32 frames) {
  const SoundFileHeader& h = ch->header;
  const u32 align = BlockAlign(h);
  // The division drops a partial frame at the end of a short read, so the result counts whole
  // frames.
  if (h.storageType == SoundStorage_StreamedPcm) return FS_Read(ch->stream, dst, frames * align) / align;
  u32 done = 0;
  while (done < frames) {
    const u32 sub = frames - done < kStreamScratchFrames ? frames - done : kStreamScratchFrames;
    // Works out which bytes hold the wanted codes. A mono read of 4 frames from position 3 covers
    // codes 3 to 6, so first is 3, end is 7 and 7 + 1 over 2 minus 3 over 2 gives 3 bytes.
    const u64 first = u64(u32(ch->readPosition) + done) * h.channels;  // code index
    const u64 end = first + u64(sub) * h.channels;
    const u32 bytes = u32((end + 1) / 2 - first / 2);
    const u32 got = FS_Read(ch->stream, g_streamScratch, bytes);
    const u32 decoded = Adpcm_Decode(g_streamScratch, got, reinterpret_cast<i16*>(dst + size_t(done) * align), sub,
                                     &ch->adpcm);
    // Codes that end inside a byte share it with the next read.
    if (got == bytes && (end & 1)) FS_Seek(ch->stream, -1, 1);
    done += decoded;
    // Fewer frames than asked for means the file has ended; the caller sees the short count and
    // fills the rest.
    if (decoded < sub) break;
  }
  return done;
}

}  // namespace

// Empties the lists without freeing any sample, so loaded samples have to be freed beforehand.
void Sound_ClearSampleTable() {
  for (List& b : g_buckets) List_Init(&b);
  g_bucketsReady = true;
}

void Sound_FreeAllSamples() {
  EnsureBuckets();
  // FreeSample takes the node out of the list, which is what moves the inner loop forward.
  for (List& b : g_buckets)
    while (!List_IsEmpty(&b)) FreeSample(reinterpret_cast<SoundSample*>(List_First(&b)));
}

// Allocates the whole pool at once and puts every channel on the free list. Handles are pointers
// into this block, so they end with Sound_DestroyChannels.
void Sound_CreateChannels() {
  List_Init(&g_freeChannels);
  List_Init(&g_usedChannels);
  g_channels = static_cast<SoundChannel*>(Mem_Alloc(sizeof(SoundChannel) * kSoundChannelCount, alignof(SoundChannel)));
  for (u32 i = 0; i < kSoundChannelCount; ++i) {
    g_channels[i] = SoundChannel{};
    List_AddHead(&g_freeChannels, &g_channels[i].node);
  }
}

// Only used channels can hold a buffer or a stream. The lists are set up anew because their nodes
// lived in the freed block.
void Sound_DestroyChannels() {
  if (!g_channels) return;
  for (u32 i = 0; i < kSoundChannelCount; ++i)
    if (g_channels[i].used) ReleaseChannelResources(&g_channels[i]);
  Mem_Free(g_channels);
  g_channels = nullptr;
  List_Init(&g_freeChannels);
  List_Init(&g_usedChannels);
}

// The defaults give full volume, unchanged pitch, centred pan and a start at the beginning. The
// distances are in metres and are scaled by kSoundUnitsPerMetre when used.
void SoundParams_Reset(SoundParams* p) {
  *p = SoundParams{};
  p->volume = 1.0f;
  p->pitch = 1.0f;
  p->pan = 0.0f;
  p->minDistance = 0.0;
  p->maxDistance = 1.0;
  p->startOffset = 0.0f;
}

// Takes the text between the last separator and the first dot of the path: "sfx/door.wav" gives
// "door". A path with no dot gives a warning and an empty name. out must have room for
// kSoundBaseNameSize bytes; longer names are cut to fit.
void Sound_GetBaseName(char* out, const char* path) {
  const char* dot = std::strchr(path, '.');
  if (!dot) {
    Sys_Warning("SOUND - Invalid filename %s", path);
    out[0] = 0;
    return;
  }
  const char* start = path;
  for (const char* p = path; p < dot; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') start = p + 1;
  size_t n = size_t(dot - start);
  if (n > kSoundBaseNameSize - 1) n = kSoundBaseNameSize - 1;
  std::memcpy(out, start, n);
  out[n] = 0;
}

static void UpperInPlace(char* name) {
  for (char* p = name; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
}

// Changes the caller's buffer to upper case, which makes names match regardless of ASCII case.
// Weights start at 1 and grow by 317 within 16 bits, so "AB" gives 65 * 1 + 66 * 318 = 21053.
u32 Sound_HashName(char* name) {
  UpperInPlace(name);
  u32 h = 0, w = 1;
  for (const char* p = name; *p; ++p) {
    h += u32(u8(*p)) * w;
    w = (w + 317) & 0xFFFF;
  }
  return h;
}

// Picks the bucket. It steps its weights by 318 instead of 317 and reduces after each character,
// so the result is below kSoundSampleBuckets and can index g_buckets directly.
u32 Sound_HashName101(char* name) {
  UpperInPlace(name);
  u32 h = 0, w = 1;
  for (const char* p = name; *p; ++p) {
    h = (h + u32(u8(*p)) * w) % kSoundSampleBuckets;
    w = (w + 318) & 0xFFFF;
  }
  return h;
}

// A sample is identified by its two hashes alone; the name text isn't stored for comparison. The
// loop ends at the node without a successor, which is the list's end marker and not a sample.
SoundSample* Sound_FindSample(u32 bucketHash, u32 fullHash) {
  if (bucketHash >= kSoundSampleBuckets) return nullptr;
  EnsureBuckets();
  for (ListNode* n = List_First(&g_buckets[bucketHash]); n->next; n = n->next) {
    // The cast relies on node being the first member of SoundSample.
    SoundSample* s = reinterpret_cast<SoundSample*>(n);
    if (s->fullHash == fullHash) return s;
  }
  return nullptr;
}

// Checks the file, refuses a name that is already loaded, and then stores either a file name or a
// filled buffer. The resource is needed only during the call, so the paths after loading it end by
// unloading it.
void Sound_LoadSample(const char* file) {
  if (!g_audio.available) return;
  u32 size = 0;
  const u8* data = static_cast<const u8*>(Resource_Load(file, &size));
  // The size test must come before the others, since the magic comparison and ParseHeader read
  // from data.
  if (!data || size < kSoundFileHeaderSize || std::memcmp(data, "KXSF", 4) != 0 ||
      !HeaderIsValid(ParseHeader(data), size)) {
    Sys_Warning("SOUND - File %s not valid format!", file);
    Resource_Unload(file);
    return;
  }
  const SoundFileHeader header = ParseHeader(data);
  char name[kSoundBaseNameSize];
  Sound_GetBaseName(name, file);
  const u32 bucket = Sound_HashName101(name);
  const u32 full = Sound_HashName(name);
  if (Sound_FindSample(bucket, full)) {
    Sys_Warning("SOUND - File %s already loaded!", file);
    Resource_Unload(file);
    return;
  }

  auto* s = static_cast<SoundSample*>(Mem_Alloc(sizeof(SoundSample), alignof(SoundSample)));
  *s = SoundSample{};
  s->bucketHash = bucket;
  s->fullHash = full;
  s->header = header;
  bool ok = true;
  // A streamed sample keeps its own copy of the path, terminator included, because each channel
  // opens the file later.
  if (IsStreamed(header)) {
    const size_t n = std::strlen(file) + 1;
    s->fileName = static_cast<char*>(Mem_Alloc(n, 1));
    std::memcpy(s->fileName, file, n);
  } else {
    const u64 bytes = u64(header.frameCount) * BlockAlign(header);
    u8* decoded = nullptr;
    // Tested in 64 bits before the allocation and before the size is narrowed to u32 for the
    // buffer.
    if (bytes > kHostSoundMaxBufferBytes) {
      ok = false;  // no buffer can hold it
    } else if (header.storageType == SoundStorage_HeldPcm) {
      s->data = data + kSoundFileHeaderSize;
    } else {
      // The temporary block is aligned for i16 because the decoder writes 16-bit samples.
      // HeaderIsValid has already made sure the file holds enough codes to fill it.
      decoded = static_cast<u8*>(Mem_Alloc(size_t(bytes), alignof(i16)));
      AdpcmState state;
      Adpcm_Reset(&state, header.channels);
      Adpcm_Decode(data + kSoundFileHeaderSize, size - kSoundFileHeaderSize, reinterpret_cast<i16*>(decoded),
                   header.frameCount, &state);
      s->data = decoded;
    }
    if (ok) ok = CreateFilledBuffer(header, s->data, u32(bytes), &s->buffer);
    if (decoded) Mem_Free(decoded);
    // data pointed into the resource or the temporary block, and neither outlives this function.
    s->data = nullptr;
  }
  // The sample isn't in a bucket yet, so it is freed directly. Only the held branch can fail, so
  // there is no file name to free.
  if (!ok) {
    Mem_Free(s);
    Resource_Unload(file);
    return;
  }
  List_AddTail(&g_buckets[bucket], &s->node);
  Resource_Unload(file);
}

void Sound_UnloadSample(const char* file) {
  char name[kSoundBaseNameSize];
  Sound_GetBaseName(name, file);
  const u32 bucket = Sound_HashName101(name);
  const u32 full = Sound_HashName(name);
  if (SoundSample* s = Sound_FindSample(bucket, full)) FreeSample(s);
  // The load gave its own hold on the file back: a hold on it now is another owner's.
}

// The length in seconds at normal pitch: 44100 frames at 22050 per second give 2.0. The rate can't
// be zero, because the load rejects such headers.
f32 Sound_GetDuration(u32 bucketHash, u32 fullHash) {
  if (!g_audio.available) return 0.0f;
  const SoundSample* s = Sound_FindSample(bucketHash, fullHash);
  if (!s) return 0.0f;
  return f32(s->header.frameCount) / f32(s->header.samplesPerSecond);
}

u32 Sound_GetFreeChannelCount() { return g_channels ? List_Count(&g_freeChannels) : 0; }

// Prepares a channel without starting it. Returns null when sound is unavailable, the sample is
// unknown, no channel is free or a resource can't be made; in the last case the channel goes back
// to the pool.
SoundChannel* Sound_OpenChannel(u32 bucketHash, u32 fullHash, u32 flags, SoundParams*) {
  if (!g_audio.available || !g_channels) return nullptr;
  SoundSample* s = Sound_FindSample(bucketHash, fullHash);
  if (!s || List_IsEmpty(&g_freeChannels)) return nullptr;
  SoundChannel* ch = reinterpret_cast<SoundChannel*>(List_RemHead(&g_freeChannels));
  ch->used = true;
  ch->sample = s;
  ch->flags = flags;
  // The copy lets the channel go on after its sample has been unloaded.
  ch->header = s->header;
  // The channel joins the used list before anything can fail, because ReturnChannel takes it out
  // of whichever list it is in.
  List_AddHead(&g_usedChannels, &ch->node);
  if (!IsStreamed(s->header)) {
    if (HostSound_DuplicateBuffer(g_audio.device, s->buffer, &ch->buffer) != HostSound_Ok) {
      // Cleared so that ReturnChannel doesn't release whatever the failed call left in the
      // pointer.
      ch->buffer = nullptr;
      ReturnChannel(ch);
      return nullptr;
    }
    return ch;
  }
  const SoundFileHeader& h = s->header;
  // The ring holds four seconds: 88200 frames at 22050 per second. queueTarget below is two
  // seconds, 44100 frames.
  ch->ringFrames = h.samplesPerSecond * 4;
  const HostSoundFormat format = FormatOf(h);
  const HostSoundBufferDesc desc{kHeldBufferFlags, BlockAlign(h) * ch->ringFrames, &format};
  if (HostSound_CreateBuffer(g_audio.device, &desc, &ch->buffer) != HostSound_Ok) {
    ch->buffer = nullptr;
    ReturnChannel(ch);
    return nullptr;
  }
  Adpcm_Reset(&ch->adpcm, h.channels);
  ch->stream = FS_Open(s->fileName, "r");
  if (!ch->stream || FS_Seek(ch->stream, kSoundFileHeaderSize, 0) != 0) {
    ReturnChannel(ch);
    return nullptr;
  }
  ch->playPosition = 0;
  ch->readPosition = 0;
  ch->writePosition = 0;
  ch->endTick = 0;
  ch->streamState = SoundStream_Streaming;
  ch->openTick = g_currentTick;
  ch->queueTarget = i32(h.samplesPerSecond * 2);
  // The first fill stops at nine tenths, 79380 of 88200 frames. A completely full ring would put
  // the write position back on the play position, which Sound_ServiceStream would read as empty.
  Sound_FillStream(ch, i32(ch->ringFrames * 9 / 10));
  return ch;
}

// Opens a channel, applies the parameters and starts it. The caller gets the channel and must give
// it back with Sound_FreeChannel, even after the sound has ended.
SoundChannel* Sound_Play(u32 bucketHash, u32 fullHash, u32 flags, SoundParams* params) {
  SoundParams defaults;
  if (!params) {
    SoundParams_Reset(&defaults);
    params = &defaults;
  }
  SoundChannel* ch = Sound_OpenChannel(bucketHash, fullHash, flags, params);
  if (!ch) return nullptr;
  // Applied before the start so that the first audible samples already have the right volume, pan
  // and frequency.
  Sound_UpdateChannel(ch, params);
  if (IsStreamed(ch->header)) {
    // The ring has to loop whether or not the sound repeats; the end of a stream is handled by
    // filling in silence.
    HostSoundBuffer_Play(ch->buffer, HostSoundPlay_Looping);
  } else {
    // startOffset is in seconds and is used for held sounds only. For 16-bit mono at 22050, 0.5
    // gives byte 22050; an offset at or past the end is ignored and play starts at the beginning.
    const f64 at = std::trunc(f64(params->startOffset) * FormatOf(ch->header).bytesPerSecond);
    HostSoundBufferCaps caps{};
    HostSoundBuffer_GetCaps(ch->buffer, &caps);
    if (at > 0.0 && at < f64(caps.bytes)) HostSoundBuffer_SetCurrentPosition(ch->buffer, u32(at));
    HostSoundBuffer_Play(ch->buffer, (flags & SoundFlag_Repeat) ? u32(HostSoundPlay_Looping) : 0u);
  }
  return ch;
}

// Services the stream, then sets volume, pan and frequency on the buffer. The values actually used
// are written back into params, so a caller that reuses the struct must set its inputs again.
void Sound_UpdateChannel(SoundChannel* ch, SoundParams* params) {
  if (!g_audio.available || !OwnsChannel(ch)) return;
  SoundParams defaults;
  if (!params) {
    SoundParams_Reset(&defaults);
    params = &defaults;
  }
  // A stream that has ended or failed reports volume 0 and leaves the buffer and the other
  // parameters alone.
  if (IsStreamed(ch->header) && Sound_ServiceStream(ch)) {
    params->volume = 0.0f;
    return;
  }
  f64 v = params->volume;
  f64 p = params->pan;
  const f64 minD = params->minDistance * kSoundUnitsPerMetre;
  const f64 maxD = params->maxDistance * kSoundUnitsPerMetre;
  const bool positional = (ch->flags & SoundFlag_Positional) != 0;
  const bool flat = (ch->flags & SoundFlag_Flat) != 0;
  if (flat) {
    p = 0.0;
  } else if (positional) {
    f64 d[3];
    for (int i = 0; i < 3; ++i) d[i] = params->position[i] - g_audio.listenerPosition[i];
    const f64 r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Volume falls in a straight line between the distances: with 2 and 10, a source at 4 keeps 1
    // - 2/8 = 0.75. Nearer than the minimum it isn't changed.
    if (r > maxD) {
      v = 0.0;
    } else if (r >= minD) {
      // At the maximum distance (also when both distances are equal) the sound is silent.
      v = maxD > minD ? v * (1.0 - (r - minD) / (maxD - minD)) : 0.0;
      v = v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
    }
    p = 0.0;
    if (r > 0.0) {
      const Mat3& o = g_audio.listenerOrientation;
      // The part of the offset that lies along the first column of the listener's orientation; its
      // sign picks the pan side.
      const f64 side = o.m[0][0] * d[0] + o.m[1][0] * d[1] + o.m[2][0] * d[2];
      const f64 span = minD + maxD;
      // With distances 2 and 10, a side offset of 3 gives a pan of 3/12 = 0.25. If both distances
      // are zero only the sign counts, which avoids a division by zero.
      p = span > 0.0 ? side / span : (side > 0.0 ? 1.0 : side < 0.0 ? -1.0 : 0.0);
      p = p < -1.0 ? -1.0 : p > 1.0 ? 1.0 : p;
    }
  }
  const f64 factor = (ch->flags & SoundFlag_Music) ? f64(g_audio.musicA) * g_audio.musicB : f64(g_audio.sfxVolume);
  HostSoundBuffer_SetVolume(ch->buffer, Sound_GetVolumeTableEntry(Audio_VolumeIndex(v * factor)));
  if (!flat) {
    // Pan reuses the volume table as an attenuation: -0.5 reads entry 5000 and gives -1000, 0.5
    // gives +1000, and the centre reads entry 10000, which is 0.
    const i32 pan = p < 0.0 ? Sound_GetVolumeTableEntry(Audio_VolumeIndex(p + 1.0))
                            : -Sound_GetVolumeTableEntry(Audio_VolumeIndex(1.0 - p));
    HostSoundBuffer_SetPan(ch->buffer, pan);
  }
  f32 pitch = params->pitch;
  if (!(pitch >= 0.5f)) pitch = 0.5f;  // NaN too
  if (pitch > 2.0f) pitch = 2.0f;
  // A fast sample at a high pitch plays at the fastest rate the device takes.
  u32 frequency = u32(f64(ch->header.samplesPerSecond) * pitch);
  if (frequency < kHostSoundMinFrequency) frequency = kHostSoundMinFrequency;
  if (frequency > kHostSoundMaxFrequency) frequency = kHostSoundMaxFrequency;
  HostSoundBuffer_SetFrequency(ch->buffer, frequency);
  params->volume = f32(v);
  params->pitch = pitch;
  params->pan = f32(p);
}

// Returns true once the stream has finished or failed, and false while it still runs. Otherwise it
// reads the play cursor and tops the ring up towards queueTarget.
bool Sound_ServiceStream(SoundChannel* ch) {
  if (ch->streamState == SoundStream_Finished || ch->streamState == SoundStream_Failed) return true;
  const i32 rate = g_audio.tickRate > 0 ? g_audio.tickRate : 1;
  // Frames played in one tick, 735 at 22050 per second and 30 ticks. Both this and the rate are
  // kept at 1 or more because they are used as divisors.
  i32 perTick = i32(ch->header.samplesPerSecond) / rate;
  if (perTick < 1) perTick = 1;
  u32 cursor = 0;
  if (HostSoundBuffer_GetCurrentPosition(ch->buffer, &cursor, nullptr) != HostSound_Ok) {
    ch->streamState = SoundStream_Failed;
    return true;
  }
  ch->playPosition = i32(cursor / BlockAlign(ch->header));
  // Silence is still being written while draining; the stream ends only after endTick has passed,
  // when the queued sound has played out.
  if (ch->streamState == SoundStream_Draining && g_currentTick > ch->endTick) {
    ch->streamState = SoundStream_Finished;
    return true;
  }
  const i32 ring = i32(ch->ringFrames);
  // Adding ring handles a write position that has wrapped: write 2000, play 80000 and ring 88200
  // leave 10200 frames queued.
  const i32 queued = (ch->writePosition - ch->playPosition + ring) % ring;
  if (ch->queueTarget > queued) {
    // Only whole ticks are added: 44100 - 10200 = 33900 missing frames make 46 fills of 735, and
    // the rest waits for a later call.
    for (i32 n = (ch->queueTarget - queued) / perTick; n > 0; --n) {
      Sound_FillStream(ch, perTick);
      if (ch->streamState == SoundStream_Failed) return true;
    }
  }
  return false;
}

// Writes the given number of frames at the write position, going round the ring as needed, from
// the file or as silence once draining. The buffer stays locked for the whole loop, and any lock
// or unlock failure marks the stream as failed.
void Sound_FillStream(SoundChannel* ch, i32 frames) {
  void* p1 = nullptr;
  void* p2 = nullptr;
  u32 n1 = 0, n2 = 0;
  if (HostSoundBuffer_Lock(ch->buffer, 0, 0, &p1, &n1, &p2, &n2, HostSoundLock_EntireBuffer) != HostSound_Ok) {
    ch->streamState = SoundStream_Failed;
    return;
  }
  const SoundFileHeader& h = ch->header;
  const u32 align = BlockAlign(h);
  u8* ring = static_cast<u8*>(p1);
  const i32 total = i32(h.frameCount);
  bool draining = ch->streamState == SoundStream_Draining;
  while (frames > 0) {
    // A chunk never crosses the end of the ring, so dst stays one continuous run.
    i32 chunk = i32(ch->ringFrames) - ch->writePosition;
    if (chunk > frames) chunk = frames;
    u8* dst = ring + size_t(ch->writePosition) * align;
    if (draining) {
      WriteSilence(dst, u32(chunk), h);
    } else {
      // Also stops at the end of the sample. While not draining, readPosition is below total, so
      // the chunk is at least one frame and the loop advances.
      if (chunk > total - ch->readPosition) chunk = total - ch->readPosition;
      const u32 got = ReadStreamFrames(ch, dst, u32(chunk));
      if (got < u32(chunk)) {
        // The file holds less than its header says: what is missing is the end.
        WriteSilence(dst + size_t(got) * align, u32(chunk) - got, h);
        ch->readPosition = total;
      } else {
        ch->readPosition += chunk;
      }
    }
    ch->writePosition += chunk;
    if (ch->writePosition >= i32(ch->ringFrames)) ch->writePosition = 0;
    frames -= chunk;
    if (!draining && ch->readPosition >= total) {
      // Repeating goes back to the first code and resets the decoder, whose predictor, step and
      // half-byte state belong to the end of the data. If the seek fails the sound drains instead.
      if ((ch->flags & SoundFlag_Repeat) && FS_Seek(ch->stream, kSoundFileHeaderSize, 0) == 0) {
        ch->readPosition = 0;
        Adpcm_Reset(&ch->adpcm, h.channels);
      } else {
        draining = true;
        // Four seconds is the length of the ring, so everything queued can be heard first: at tick
        // 1000 and 30 ticks per second, endTick is 1120. The sum is made in 64 bits and clamped to
        // i32.
        const i64 end = i64(g_currentTick) + 4 * i64(g_audio.tickRate);
        ch->endTick = end > INT32_MAX ? INT32_MAX : end < INT32_MIN ? INT32_MIN : i32(end);
      }
    }
  }
  if (HostSoundBuffer_Unlock(ch->buffer, p1, n1, p2, n2) != HostSound_Ok) {
    ch->streamState = SoundStream_Failed;
    return;
  }
  ch->streamState = draining ? SoundStream_Draining : SoundStream_Streaming;
}

// A stream counts as playing until its state is finished, which only servicing brings about. For
// held sounds the device's status decides.
bool Sound_IsPlaying(SoundChannel* ch) {
  if (!g_audio.available || !OwnsChannel(ch)) return false;
  if (IsStreamed(ch->header)) return ch->streamState != SoundStream_Finished;
  u32 status = 0;
  if (HostSoundBuffer_GetStatus(ch->buffer, &status) != HostSound_Ok) return false;
  // A lost looping buffer is restored and started again right here, so this query can change the
  // channel; a lost one-shot sound is treated as over.
  if (status & HostSoundStatus_BufferLost) {
    if (!(status & HostSoundStatus_Looping)) return false;
    return HostSoundBuffer_Restore(ch->buffer) == HostSound_Ok &&
           HostSoundBuffer_Play(ch->buffer, HostSoundPlay_Looping) == HostSound_Ok;
  }
  return (status & HostSoundStatus_Playing) != 0;
}

// Silences the buffer but keeps the channel in use; Sound_FreeChannel is still needed to return it
// to the pool.
void Sound_StopChannel(SoundChannel* ch) {
  if (!g_audio.available || !OwnsChannel(ch)) return;
  HostSoundBuffer_Stop(ch->buffer);
}

// Works without the available check, since the pool test is enough. A second call on the same
// freed channel does nothing, because its used flag has been cleared.
void Sound_FreeChannel(SoundChannel* ch) {
  if (!OwnsChannel(ch)) return;
  ReturnChannel(ch);
}

// Ticks are set from outside and not counted here. If they stand still, a draining stream never
// passes its endTick.
void Sound_SetCurrentTick(i32 tick) { g_currentTick = tick; }
i32 Sound_GetCurrentTick() { return g_currentTick; }
