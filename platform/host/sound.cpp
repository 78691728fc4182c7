/*
 * Mixes a fixed table of sound buffers in software and delivers the result either through an SDL
 * audio callback or on request into memory. Callers create a device, create or duplicate buffers
 * in it, fill them through Lock and start them with Play; MixLocked then sums the playing ones in
 * slices and converts the sum to the primary buffer's format. The device mutex guards the buffer
 * records and the shared sample data against the callback. The primary buffer carries no samples:
 * it stands for the output format.
 */
#include "platform/host/sound.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/host/mixer.h"

namespace {

// Frames shared by a buffer and its duplicates.
struct SoundData {
  // Changed under the device mutex while the device is in use; the bytes go when the last sharing
  // buffer drops them.
  u32 refs;
  u32 size;
  u8* bytes;
};

// Frames mixed per pass, which bounds the accumulator whatever length the output asks for.
constexpr u32 kMixSlice = 256;

// Read once by HostSound_Create and copied into the device, so a change applies to devices created
// afterwards.
HostSoundOutput g_output = HostSoundOutput::Device;

// Volume is in hundredths of a decibel, so dividing by 2000 gives the amplitude exponent: -2000
// (-20 dB) becomes 0.1 and -600 about 0.5. The minimum is treated as full silence instead of a
// very small gain.
f32 GainOf(i32 hundredthsDb) {
  if (hundredthsDb <= kHostSoundVolumeMin) return 0.0f;
  if (hundredthsDb >= 0) return 1.0f;
  return f32(std::pow(10.0, f64(hundredthsDb) / 2000.0));
}

// The derived fields must agree with the basic ones: 16-bit stereo at 22050 needs blockAlign 4 and
// bytesPerSecond 88200. The mixer relies on this when it turns bytes into frames and divides by
// blockAlign and the rate.
bool ValidFormat(const HostSoundFormat& f) {
  return f.formatTag == kHostSoundFormatPcm && (f.channels == 1 || f.channels == 2) &&
         (f.bitsPerSample == 8 || f.bitsPerSample == 16) &&
         f.blockAlign == f.channels * f.bitsPerSample / 8 && f.samplesPerSecond >= kHostSoundMinFrequency &&
         f.samplesPerSecond <= kHostSoundMaxFrequency && f.bytesPerSecond == f.blockAlign * f.samplesPerSecond;
}

// ALSA reports a missing card on standard error by itself; without a card the device is
// simply absent, so its messages are dropped.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
void SilenceAlsa() {
  const char* driver = SDL_GetCurrentAudioDriver();
  if (!driver || std::strcmp(driver, "alsa") != 0) return;
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so this never loads
  // ALSA itself. The handle still counts as a reference, which dlclose gives back.
  void* lib = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
  if (!lib) return;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(lib, "snd_lib_error_set_handler"))) set(QuietAlsa);
  dlclose(lib);
}

}  // namespace

// One slot of the device's table. Volume, pan, rate and position belong to the slot, while the
// samples may be shared with duplicates. A slot with used false is free, and the buffer calls
// reject it.
struct HostSoundBuffer {
  HostSoundDevice* device;
  bool used;
  bool primary;
  bool playing;
  bool looping;
  bool lost;
  bool lostWhileLooping;
  u32 flags;
  HostSoundFormat format;
  SoundData* data;
  // The upper 32 bits are the frame index and the lower 32 the fraction between two frames, so 1.5
  // frames is 0x180000000.
  u64 position;  // frames, 32.32 fixed point
  i32 volume;
  i32 pan;
  u32 frequency;  // 0: the format's rate
};

// Buffers live inside the device, so their addresses stay fixed while it exists and become invalid
// once it is released.
struct HostSoundDevice {
  std::mutex mutex;
  HostSoundOutput output;
  SDL_AudioDeviceID sdl = 0;
  bool sdlAudio = false;
  HostSoundFormat primaryFormat;
  HostSoundBuffer buffers[kHostSoundMaxBuffers];
  // Room for one slice of stereo; floats let several loud buffers add up beyond the 16-bit range
  // before the final clamp.
  f32 accum[kMixSlice * 2];
};

namespace {

HostSoundFormat DefaultPrimaryFormat() {
  HostSoundFormat f{};
  f.formatTag = kHostSoundFormatPcm;
  f.channels = 2;
  f.samplesPerSecond = 22050;
  f.bitsPerSample = 16;
  f.blockAlign = 4;
  f.bytesPerSecond = 22050 * 4;
  return f;
}

// Both sample sizes come out on the 16-bit scale, so they can be mixed together.
f32 SampleAt(const HostSoundBuffer& b, u32 frame, u32 channel) {
  const u8* p = b.data->bytes + size_t(frame) * b.format.blockAlign;
  if (b.format.bitsPerSample == 16) {
    i16 v;
    std::memcpy(&v, p + channel * 2, 2);
    return f32(v);
  }
  // 8-bit samples are unsigned with silence at 128: 0 becomes -32768, 128 becomes 0 and 255
  // becomes 32512.
  return f32(i32(p[channel]) - 128) * 256.0f;
}

// Adds one buffer's next `frames` output frames into the accumulator.
void MixBuffer(HostSoundDevice* d, HostSoundBuffer& b, u32 frames) {
  const u32 total = b.data->size / b.format.blockAlign;
  if (total == 0) {
    b.playing = false;
    return;
  }
  const u32 outChannels = d->primaryFormat.channels;
  const u32 rate = b.frequency ? b.frequency : b.format.samplesPerSecond;
  // Source frames to advance per output frame. At an output rate of 22050, a 44100 buffer steps by
  // 2.0 and an 11025 one by 0.5. It is worked out anew on each call, so frequency and output
  // format changes take effect at the next slice.
  const u64 step = (u64(rate) << 32) / d->primaryFormat.samplesPerSecond;
  const u64 end = u64(total) << 32;
  f32 wl, wr;
  HostMixer_GetWaveGain(&wl, &wr);
  const f32 g = GainOf(b.volume);
  // Pan only ever attenuates the opposite side: a pan of 1000 leaves the right at full gain and
  // takes the left down 10 dB, to about 0.32.
  const f32 gl = g * wl * (b.pan > 0 ? GainOf(-b.pan) : 1.0f);
  const f32 gr = g * wr * (b.pan < 0 ? GainOf(b.pan) : 1.0f);
  for (u32 i = 0; i < frames; ++i) {
    // Tested before a frame is read, so a one-shot buffer that ends exactly with a slice still
    // counts as playing until the next mix. It then stops and rewinds to 0, ready to be played
    // again.
    if (b.position >= end) {
      if (!b.looping) {
        b.playing = false;
        b.position = 0;
        return;
      }
      // The remainder keeps the overshoot, so a loop does not drift: in a 100-frame buffer,
      // position 100.5 carries on at 0.5. It also copes with a step longer than the whole buffer.
      b.position %= end;
    }
    const u32 idx = u32(b.position >> 32);
    const f32 frac = f32(b.position & 0xFFFFFFFFu) * (1.0f / 4294967296.0f);
    u32 next = idx + 1;
    // The last frame has no successor: a loop blends into its first frame, a one-shot holds its
    // last value.
    if (next >= total) next = b.looping ? 0 : idx;
    f32 s[2] = {0.0f, 0.0f};
    for (u32 c = 0; c < b.format.channels; ++c) {
      const f32 a = SampleAt(b, idx, c);
      s[c] = frac == 0.0f ? a : a + (SampleAt(b, next, c) - a) * frac;
    }
    // Mono sources feed both sides, so pan works on them as well.
    if (b.format.channels == 1) s[1] = s[0];
    if (outChannels == 2) {
      d->accum[i * 2] += s[0] * gl;
      d->accum[i * 2 + 1] += s[1] * gr;
    } else {
      // A mono output takes the average of the two sides after their gains.
      d->accum[i] += (s[0] * gl + s[1] * gr) * 0.5f;
    }
    b.position += step;
  }
}

// Expects the caller to hold the device mutex, and `out` to have room for `frames` frames of the
// primary format. With nothing playing it still writes silence.
void MixLocked(HostSoundDevice* d, u8* out, u32 frames) {
  const HostSoundFormat& f = d->primaryFormat;
  while (frames > 0) {
    const u32 n = frames < kMixSlice ? frames : kMixSlice;
    std::memset(d->accum, 0, sizeof(d->accum));
    for (HostSoundBuffer& b : d->buffers)
      if (b.used && !b.primary && b.playing && !b.lost) MixBuffer(d, b, n);
    const u32 samples = n * f.channels;
    for (u32 i = 0; i < samples; ++i) {
      f32 v = std::nearbyint(d->accum[i]);
      // Clamped after the whole sum is formed, so only the total is limited and not each buffer;
      // the integer conversions below need this range.
      v = v < -32768.0f ? -32768.0f : v > 32767.0f ? 32767.0f : v;
      if (f.bitsPerSample == 16) {
        const i16 s = i16(v);
        std::memcpy(out + size_t(i) * 2, &s, 2);
      } else {
        // Returns to unsigned 8-bit: -32768 becomes 0, 0 becomes 128 and 32767 becomes 255.
        out[i] = u8((i32(v) >> 8) + 128);
      }
    }
    out += size_t(samples) * (f.bitsPerSample / 8);
    frames -= n;
  }
}

// Runs on SDL's audio thread. `len` is in bytes, hence the division by the frame size.
void SDLCALL AudioCallback(void* user, Uint8* stream, int len) {
  auto* d = static_cast<HostSoundDevice*>(user);
  std::lock_guard<std::mutex> lock(d->mutex);
  MixLocked(d, stream, u32(len) / d->primaryFormat.blockAlign);
}

// Opens (or reopens) the SDL device in the primary format; called without the device lock.
bool OpenSdlDevice(HostSoundDevice* d) {
  // Closing waits for a running callback, and the callback takes the device mutex; a caller
  // holding that mutex could deadlock here.
  if (d->sdl) SDL_CloseAudioDevice(d->sdl);
  d->sdl = 0;
  SDL_AudioSpec want{};
  want.freq = int(d->primaryFormat.samplesPerSecond);
  want.format = d->primaryFormat.bitsPerSample == 16 ? AUDIO_S16SYS : AUDIO_U8;
  want.channels = u8(d->primaryFormat.channels);
  want.samples = 512;
  want.callback = AudioCallback;
  want.userdata = d;
  SDL_AudioSpec have{};
  // Allowing no changes makes SDL convert to whatever the hardware uses, so the callback can
  // always write the primary format.
  d->sdl = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!d->sdl) return false;
  // SDL opens devices paused; without this the callback would never be called.
  SDL_PauseAudioDevice(d->sdl, 0);
  return true;
}

// Accepts null because the primary buffer has no data.
void DropData(SoundData* data) {
  if (!data || --data->refs) return;
  delete[] data->bytes;
  delete data;
}

HostSoundBuffer* FreeRecord(HostSoundDevice* d) {
  for (HostSoundBuffer& b : d->buffers)
    if (!b.used) return &b;
  return nullptr;
}

u32 BufferBytes(const HostSoundBuffer& b) { return b.data ? b.data->size : 0; }

}  // namespace

const char* HostSound_ResultName(i32 result) {
  switch (result) {
    case HostSound_Ok: return "DS_OK";
    case HostSoundErr_NoDriver: return "DSERR_NODRIVER";
    case HostSoundErr_InvalidParam: return "DSERR_INVALIDPARAM";
    case HostSoundErr_BufferLost: return "DSERR_BUFFERLOST";
    case HostSoundErr_OutOfMemory: return "DSERR_OUTOFMEMORY";
    case HostSoundErr_ControlUnavailable: return "DSERR_CONTROLUNAVAIL";
    case HostSoundErr_InvalidCall: return "DSERR_INVALIDCALL";
    case HostSoundErr_BadFormat: return "DSERR_BADFORMAT";
    default: return "DSERR_GENERIC";
  }
}

void HostSound_SetOutput(HostSoundOutput output) { g_output = output; }
HostSoundOutput HostSound_GetOutput() { return g_output; }

i32 HostSound_Create(HostSoundDevice** out) {
  if (!out) return HostSoundErr_InvalidParam;
  *out = nullptr;
  if (g_output == HostSoundOutput::None) return HostSoundErr_NoDriver;
  // The parentheses matter: they zero the buffer table first, so every slot starts out unused.
  auto* d = new (std::nothrow) HostSoundDevice();
  if (!d) return HostSoundErr_OutOfMemory;
  d->output = g_output;
  d->primaryFormat = DefaultPrimaryFormat();
  if (d->output == HostSoundOutput::Device) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      delete d;
      return HostSoundErr_NoDriver;
    }
    d->sdlAudio = true;
    // Must follow the subsystem start, as there is no current driver to ask about before it, and
    // precede the open, whose messages it is to stop.
    SilenceAlsa();
    if (!OpenSdlDevice(d)) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      delete d;
      return HostSoundErr_NoDriver;
    }
  }
  *out = d;
  return HostSound_Ok;
}

// The audio device is closed first, so the callback is finished before the samples and the device
// are freed. Buffers still in use are dropped with it, and their pointers must not be used
// afterwards.
void HostSound_Release(HostSoundDevice* d) {
  if (!d) return;
  if (d->sdl) SDL_CloseAudioDevice(d->sdl);
  if (d->sdlAudio) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  for (HostSoundBuffer& b : d->buffers)
    if (b.used) DropData(b.data);
  delete d;
}

// Only checks its arguments; the level is not stored and has no influence on mixing.
i32 HostSound_SetCooperativeLevel(HostSoundDevice* d, HostWindow*, u32 level) {
  if (!d || level < HostSoundLevel_Normal || level > HostSoundLevel_Exclusive) return HostSoundErr_InvalidParam;
  return HostSound_Ok;
}

i32 HostSound_GetCaps(HostSoundDevice* d, HostSoundCaps* out) {
  if (!d || !out) return HostSoundErr_InvalidParam;
  out->flags = HostSoundCaps_PrimaryMono | HostSoundCaps_PrimaryStereo | HostSoundCaps_Primary8Bit |
               HostSoundCaps_Primary16Bit;
  return HostSound_Ok;
}

i32 HostSound_CreateBuffer(HostSoundDevice* d, const HostSoundBufferDesc* desc, HostSoundBuffer** out) {
  if (!d || !desc || !out) return HostSoundErr_InvalidParam;
  *out = nullptr;
  std::lock_guard<std::mutex> lock(d->mutex);
  const bool primary = (desc->flags & HostSoundBuffer_Primary) != 0;
  if (primary) {
    // The primary buffer takes its format from the device, so a size or format from the caller is
    // an error, and a device can have just one such buffer in use.
    if (desc->bytes != 0 || desc->format) return HostSoundErr_InvalidParam;
    for (const HostSoundBuffer& b : d->buffers)
      if (b.used && b.primary) return HostSoundErr_InvalidCall;
  } else {
    if (!desc->format) return HostSoundErr_InvalidParam;
    if (!ValidFormat(*desc->format)) return HostSoundErr_BadFormat;
    if (desc->bytes < kHostSoundMinBufferBytes || desc->bytes > kHostSoundMaxBufferBytes)
      return HostSoundErr_InvalidParam;
  }
  HostSoundBuffer* b = FreeRecord(d);
  if (!b) return HostSoundErr_OutOfMemory;
  SoundData* data = nullptr;
  if (!primary) {
    data = new (std::nothrow) SoundData{1, desc->bytes, new (std::nothrow) u8[desc->bytes]};
    // Either allocation may have failed. Nothing has been written to the slot yet, so it simply
    // stays free.
    if (!data || !data->bytes) {
      delete data;
      return HostSoundErr_OutOfMemory;
    }
    // A new buffer holds silence, which is 0x80 in unsigned 8-bit and 0 in signed 16-bit.
    std::memset(data->bytes, desc->format->bitsPerSample == 8 ? 0x80 : 0, desc->bytes);
  }
  *b = HostSoundBuffer{};
  b->device = d;
  b->used = true;
  b->primary = primary;
  b->flags = desc->flags;
  b->format = primary ? d->primaryFormat : *desc->format;
  b->data = data;
  *out = b;
  return HostSound_Ok;
}

// The copy shares the original's samples, so writing through one is heard in both. It takes over
// the present volume, pan and frequency but starts stopped at frame 0, and from then on the two
// are controlled separately.
i32 HostSound_DuplicateBuffer(HostSoundDevice* d, HostSoundBuffer* original, HostSoundBuffer** out) {
  if (!d || !original || !out || original->device != d || !original->used || original->primary)
    return HostSoundErr_InvalidParam;
  *out = nullptr;
  std::lock_guard<std::mutex> lock(d->mutex);
  HostSoundBuffer* b = FreeRecord(d);
  if (!b) return HostSoundErr_OutOfMemory;
  *b = HostSoundBuffer{};
  b->device = d;
  b->used = true;
  b->flags = original->flags;
  b->format = original->format;
  b->data = original->data;
  ++b->data->refs;
  b->volume = original->volume;
  b->pan = original->pan;
  b->frequency = original->frequency;
  *out = b;
  return HostSound_Ok;
}

// Declares a local lock_guard, so the device mutex is held until the calling function returns. It
// also returns from that function by itself, which limits it to functions with an i32 result code.
#define BUFFER_LOCK(b)                                           \
  if (!(b) || !(b)->used) return HostSoundErr_InvalidParam;      \
  std::lock_guard<std::mutex> lock((b)->device->mutex)

// Clearing the slot makes it available to FreeRecord, which may hand the same address out again
// for another buffer. Samples shared with duplicates stay until the last of them is released.
void HostSoundBuffer_Release(HostSoundBuffer* b) {
  if (!b || !b->used) return;
  std::lock_guard<std::mutex> lock(b->device->mutex);
  DropData(b->data);
  HostSoundDevice* d = b->device;
  *b = HostSoundBuffer{};
  b->device = d;
}

i32 HostSoundBuffer_GetCaps(HostSoundBuffer* b, HostSoundBufferCaps* out) {
  BUFFER_LOCK(b);
  if (!out) return HostSoundErr_InvalidParam;
  out->flags = b->flags;
  out->bytes = BufferBytes(*b);
  return HostSound_Ok;
}

i32 HostSoundBuffer_GetFormat(HostSoundBuffer* b, HostSoundFormat* out) {
  BUFFER_LOCK(b);
  if (!out) return HostSoundErr_InvalidParam;
  *out = b->primary ? b->device->primaryFormat : b->format;
  return HostSound_Ok;
}

// Changes the output format of the whole device. Other buffers keep their own formats and
// positions, since these count source frames and are converted while mixing.
i32 HostSoundBuffer_SetFormat(HostSoundBuffer* b, const HostSoundFormat* format) {
  if (!b || !b->used || !format) return HostSoundErr_InvalidParam;
  if (!b->primary) return HostSoundErr_InvalidCall;
  if (!ValidFormat(*format)) return HostSoundErr_BadFormat;
  HostSoundDevice* d = b->device;
  const HostSoundFormat& old = d->primaryFormat;
  // Block size and byte rate need no comparison, because ValidFormat has already tied them to
  // these three fields. An unchanged format avoids closing and reopening the audio device.
  const bool same = old.channels == format->channels && old.bitsPerSample == format->bitsPerSample &&
                    old.samplesPerSecond == format->samplesPerSecond;
  if (same) return HostSound_Ok;
  if (d->output == HostSoundOutput::Device) {
    // Done before the mutex is taken, since closing waits for a callback that may itself need it.
    SDL_CloseAudioDevice(d->sdl);  // stops the callback before the format changes
    d->sdl = 0;
  }
  {
    std::lock_guard<std::mutex> lock(d->mutex);
    d->primaryFormat = *format;
    b->format = *format;
  }
  if (d->output == HostSoundOutput::Device && !OpenSdlDevice(d)) return HostSoundErr_BadFormat;
  return HostSound_Ok;
}

// Playback resumes at the current position and does not rewind. Calling it on a playing buffer
// merely updates the looping flag.
i32 HostSoundBuffer_Play(HostSoundBuffer* b, u32 flags) {
  BUFFER_LOCK(b);
  if (b->lost) return HostSoundErr_BufferLost;
  if (b->primary && !(flags & HostSoundPlay_Looping)) return HostSoundErr_InvalidParam;
  b->playing = true;
  b->looping = (flags & HostSoundPlay_Looping) != 0;
  return HostSound_Ok;
}

i32 HostSoundBuffer_Stop(HostSoundBuffer* b) {
  BUFFER_LOCK(b);
  b->playing = false;
  return HostSound_Ok;
}

// Volume is attenuation only: 0 is full level and positive values are refused. The buffer must
// have been created with the volume control flag.
i32 HostSoundBuffer_SetVolume(HostSoundBuffer* b, i32 volume) {
  BUFFER_LOCK(b);
  if (!(b->flags & HostSoundBuffer_CtrlVolume)) return HostSoundErr_ControlUnavailable;
  if (volume < kHostSoundVolumeMin || volume > 0) return HostSoundErr_InvalidParam;
  b->volume = volume;
  return HostSound_Ok;
}

i32 HostSoundBuffer_GetVolume(HostSoundBuffer* b, i32* out) {
  BUFFER_LOCK(b);
  if (!out) return HostSoundErr_InvalidParam;
  *out = b->volume;
  return HostSound_Ok;
}

i32 HostSoundBuffer_SetPan(HostSoundBuffer* b, i32 pan) {
  BUFFER_LOCK(b);
  if (!(b->flags & HostSoundBuffer_CtrlPan)) return HostSoundErr_ControlUnavailable;
  if (pan < kHostSoundPanLeft || pan > kHostSoundPanRight) return HostSoundErr_InvalidParam;
  b->pan = pan;
  return HostSound_Ok;
}

i32 HostSoundBuffer_GetPan(HostSoundBuffer* b, i32* out) {
  BUFFER_LOCK(b);
  if (!out) return HostSoundErr_InvalidParam;
  *out = b->pan;
  return HostSound_Ok;
}

// A frequency of 0 goes back to the format's own rate, which is also what GetFrequency reports
// then.
i32 HostSoundBuffer_SetFrequency(HostSoundBuffer* b, u32 frequency) {
  BUFFER_LOCK(b);
  if (!(b->flags & HostSoundBuffer_CtrlFrequency) || b->primary) return HostSoundErr_ControlUnavailable;
  if (frequency != 0 && (frequency < kHostSoundMinFrequency || frequency > kHostSoundMaxFrequency))
    return HostSoundErr_InvalidParam;
  b->frequency = frequency;
  return HostSound_Ok;
}

i32 HostSoundBuffer_GetFrequency(HostSoundBuffer* b, u32* out) {
  BUFFER_LOCK(b);
  if (!out) return HostSoundErr_InvalidParam;
  *out = b->frequency ? b->frequency : b->format.samplesPerSecond;
  return HostSound_Ok;
}

// Both cursors are the same value, because mixing reads the samples directly and no distance to a
// write point is modelled.
i32 HostSoundBuffer_GetCurrentPosition(HostSoundBuffer* b, u32* play, u32* write) {
  BUFFER_LOCK(b);
  if (b->primary) return HostSoundErr_InvalidCall;
  const u32 bytes = u32(b->position >> 32) * b->format.blockAlign;
  // After a slice the position may sit at or past the end until the next mix wraps or stops the
  // buffer; it is reported as 0 in that case.
  const u32 cursor = bytes < BufferBytes(*b) ? bytes : 0;
  if (play) *play = cursor;
  if (write) *write = cursor;
  return HostSound_Ok;
}

i32 HostSoundBuffer_SetCurrentPosition(HostSoundBuffer* b, u32 play) {
  BUFFER_LOCK(b);
  if (b->primary) return HostSoundErr_InvalidCall;
  if (play >= BufferBytes(*b)) return HostSoundErr_InvalidParam;
  // Rounds down to a whole frame and clears the fraction: with 4-byte frames, byte 10 selects
  // frame 2.
  b->position = u64(play / b->format.blockAlign) << 32;
  return HostSound_Ok;
}

i32 HostSoundBuffer_GetStatus(HostSoundBuffer* b, u32* status) {
  BUFFER_LOCK(b);
  if (!status) return HostSoundErr_InvalidParam;
  u32 s = 0;
  // A lost buffer is no longer playing, so its looping bit comes from the flag remembered at the
  // time of the loss.
  if (b->lost) {
    s = HostSoundStatus_BufferLost | (b->lostWhileLooping ? u32(HostSoundStatus_Looping) : 0u);
  } else if (b->playing) {
    s = HostSoundStatus_Playing | (b->looping ? u32(HostSoundStatus_Looping) : 0u);
  }
  *status = s;
  return HostSound_Ok;
}

// Hands out pointers straight into the sample memory, as one or two parts when the range runs past
// the end. With a size of 1000, offset 900 and 300 bytes, part 1 is the last 100 bytes and part 2
// the first 200.
i32 HostSoundBuffer_Lock(HostSoundBuffer* b, u32 offset, u32 bytes, void** part1, u32* bytes1, void** part2,
                         u32* bytes2, u32 flags) {
  BUFFER_LOCK(b);
  if (!part1 || !bytes1) return HostSoundErr_InvalidParam;
  if (b->primary) return HostSoundErr_InvalidCall;
  if (b->lost) return HostSoundErr_BufferLost;
  const u32 size = BufferBytes(*b);
  if (flags & HostSoundLock_EntireBuffer) {
    offset = 0;
    bytes = size;
  }
  if (offset >= size || bytes == 0 || bytes > size) return HostSoundErr_InvalidParam;
  // Comparing with the room left avoids adding offset and bytes, which could overflow.
  const u32 first = bytes < size - offset ? bytes : size - offset;
  *part1 = b->data->bytes + offset;
  *bytes1 = first;
  if (first < bytes && (!part2 || !bytes2)) return HostSoundErr_InvalidParam;
  if (part2) *part2 = first < bytes ? b->data->bytes : nullptr;
  if (bytes2) *bytes2 = bytes - first;
  return HostSound_Ok;
}

// There is nothing to copy back, as the caller wrote into the buffer itself; the call only checks
// that the parts lie within it.
i32 HostSoundBuffer_Unlock(HostSoundBuffer* b, void* part1, u32 bytes1, void* part2, u32 bytes2) {
  BUFFER_LOCK(b);
  if (b->primary || !b->data) return HostSoundErr_InvalidCall;
  auto inside = [&](void* p, u32 n) {
    if (!p) return n == 0;
    const u8* q = static_cast<const u8*>(p);
    // The length is checked against the size first, so the subtraction cannot wrap below zero. A
    // null part passes only with length 0, as Lock gives for a range in one piece.
    return q >= b->data->bytes && n <= b->data->size && size_t(q - b->data->bytes) <= b->data->size - n;
  };
  if (!inside(part1, bytes1) || !inside(part2, bytes2)) return HostSoundErr_InvalidParam;
  return HostSound_Ok;
}

// Clears the loss but does not restart playback; the samples and the position are left as they
// were.
i32 HostSoundBuffer_Restore(HostSoundBuffer* b) {
  BUFFER_LOCK(b);
  b->lost = false;
  b->lostWhileLooping = false;
  return HostSound_Ok;
}

// Pulls sound synchronously for a Memory device and returns 0 for any other output. Buffer
// positions advance by what was rendered, just as they do under the callback.
u32 HostSound_Render(HostSoundDevice* d, void* out, u32 frames) {
  if (!d || !out || d->output != HostSoundOutput::Memory) return 0;
  std::lock_guard<std::mutex> lock(d->mutex);
  MixLocked(d, static_cast<u8*>(out), frames);
  return frames;
}

void HostSound_LoseBuffers(HostSoundDevice* d) {
  if (!d) return;
  std::lock_guard<std::mutex> lock(d->mutex);
  for (HostSoundBuffer& b : d->buffers) {
    if (!b.used || b.primary) continue;
    b.lost = true;
    // Has to be taken before playing is cleared on the next line, or the looping state would be
    // gone.
    b.lostWhileLooping = b.playing && b.looping;
    b.playing = false;
  }
}

// Counts the primary buffer and each duplicate as one, whether playing, stopped or lost.
u32 HostSound_GetBufferCount(HostSoundDevice* d) {
  if (!d) return 0;
  std::lock_guard<std::mutex> lock(d->mutex);
  u32 n = 0;
  for (const HostSoundBuffer& b : d->buffers) n += b.used ? 1 : 0;
  return n;
}
