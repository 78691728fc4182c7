// Loads arbitrary bytes as a sample file: it is refused with the format warning or loaded;
// a loaded sample plays, held or streamed, once and repeating, through a few ticks of the
// mix, and is unloaded again.
#include <cstdint>
#include <cstdio>

#include "core/error.h"
#include "fuzz/fuzz_hooks.h"
#include "core/file.h"
#include "core/memory.h"
#include "core/resource.h"
#include "platform/audio/audio.h"
#include "platform/audio/sound.h"
#include "platform/host/sound.h"
#include "platform/localfile.h"

namespace {

bool Setup() {
  Fuzz_InstallHooks();
  Mem_Init();
  FS_Init();
  LocalDevice_Register();
  Resource_Init();
  HostSound_SetOutput(HostSoundOutput::Memory);
  Audio_Init();
  return Sound_IsAvailable();
}

i16 g_mix[2 * 2048];

void PlayThrough(u32 bucket, u32 full, u32 flags) {
  SoundParams p;
  SoundParams_Reset(&p);
  p.maxDistance = 10.0;
  p.position[0] = 4096.0;
  p.startOffset = 0.01f;
  SoundChannel* ch = Sound_Play(bucket, full, flags, &p);
  if (!ch) return;
  for (int tick = 0; tick < 10; ++tick) {
    HostSound_Render(DSound_GetDevice(), g_mix, 2048);
    Sound_SetCurrentTick(Sound_GetCurrentTick() + 60);
    p.pitch = 0.3f * f32(tick);
    Sound_UpdateChannel(ch, &p);
    if (!Sound_IsPlaying(ch)) break;
  }
  Sound_FreeChannel(ch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  if (!ready) return 0;
  FILE* f = std::fopen("fuzz_sample.wav", "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    Sound_LoadSample("LOCAL:fuzz_sample.wav");
    char a[] = "fuzz_sample";
    char b[] = "fuzz_sample";
    const u32 bucket = Sound_HashName101(a);
    const u32 full = Sound_HashName(b);
    if (Sound_FindSample(bucket, full)) {
      PlayThrough(bucket, full, 0);
      PlayThrough(bucket, full, SoundFlag_Repeat | SoundFlag_Positional);
      Sound_UnloadSample("LOCAL:fuzz_sample.wav");
    }
  } catch (const Refused&) {
    if (Resource_IsLoaded("LOCAL:fuzz_sample.wav")) Resource_Remove("LOCAL:fuzz_sample.wav");
  }
  return 0;
}
